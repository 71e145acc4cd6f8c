// Full-mode device dumps end to end with their flow-steering section: the host, the
// plugin and the emulated flow-steering model of every accepted adapter type.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/backend/plugins/dump_host.h"
#include "udump/udump_exception.h"
#include "udump/udump_xml.h"

using namespace dump_test;

namespace {

// (type, count) of each record of a flow-steering stream.
std::vector<std::pair<int, uint32_t>> records(const std::vector<uint8_t>& d, size_t steSize)
{
    // Each record is a type byte, a 4-byte count in the machine's byte order, then count entries
    // whose size depends on the type.
    std::vector<std::pair<int, uint32_t>> out;
    // Indexed by record type; types 1 and 2 both take the caller's steSize, the one size that
    // varies between adapters.
    const size_t sizes[] = {0, steSize, steSize, 32, 356, 788, 4};
    for (size_t at = 0; at + 5 <= d.size();) {
        uint32_t n = 0;
        std::memcpy(&n, &d[at + 1], 4);
        out.emplace_back(d[at], n);
        // With steSize 116, a first record of type 1 and count 8 moves on by 5 + 928 to offset
        // 933; with 128 it would be 1029, so a wrong size misreads the records that follow. An
        // unlisted type counts as size 0 and skips just its header.
        at += 5 + size_t(n) * sizes[d[at] < 7 ? d[at] : 0];
    }
    return out;
}

// The flow-steering stream of one dump file: the section's one data element.
std::vector<uint8_t> fsStream(const std::string& xml)
{
    udump::UDumpXml doc;
    try {
        doc.loadFromString(xml);
        const auto sets = doc.getValidInputs("Fsdump");
        if (sets.size() != 1) {
            ADD_FAILURE() << sets.size() << " flow-steering data elements";
            // The empty stream yields no records, so the caller's comparison fails as well, and
            // its loop goes on to the next adapter.
            return {};
        }
        udump::InputStrings inputs(sets[0].begin(), sets[0].end());
        return doc.getData("Fsdump", inputs);
    } catch (const udump::UDumpException& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

using Records = std::vector<std::pair<int, uint32_t>>;

// Picks the steSize the tests pass to records(): 128 for these two names, 116 for the others.
bool arvexa6dxLayouts(const Adapter& a)
{
    return std::string(a.name) == "Arvexa6DX" || std::string(a.name) == "Arvexa6LX";
}

}  // namespace

TEST(FsDumpEndToEnd, FullModeDumpHoldsTheFlowSteeringSectionOfEveryAcceptedType)
{
    DumpHost host;
    for (const Adapter& a : kAccepted) {
        Json::Value answer = host.sync(host.params(a.bdf, ",\"runMode\":3"));
        const std::string archive = answer["result"]["dumpFilePath"].asString();
        // Stops here because the next line needs an archive to open.
        ASSERT_FALSE(archive.empty()) << a.name << ": " << answer.toStyledString();
        const std::string xml = archiveMember(archive, archiveMembers(archive).at(0));
        EXPECT_NE(xml.find("<udump name=\"Fsdump\" version=\"1.0\">"), std::string::npos) << a.name;
        EXPECT_EQ((Records{{1, 8}, {2, 2}, {3, 1}, {4, 1}, {5, 1}}),
                  records(fsStream(xml), arvexa6dxLayouts(a) ? 128 : 116))
            << a.name;
        std::remove(archive.c_str());
    }
}

TEST(FsDumpEndToEnd, TwoDevicesAtOnce)
{
    DumpHost host;
    const Adapter& a4 = kAccepted[0];
    const Adapter* a6 = nullptr;
    for (const Adapter& a : kAccepted) {
        if (arvexa6dxLayouts(a)) {
            // There is no break, so the last matching adapter is the one used.
            a6 = &a;
        }
    }
    ASSERT_NE(nullptr, a6);
    const std::string first = host.startJob(host.params(a4.bdf, ",\"runMode\":3,\"dumpCount\":2"));
    // Both jobs are started before either is waited for, so that the two dumps can overlap.
    const std::string second = host.startJob(host.params(a6->bdf, ",\"runMode\":3,\"dumpCount\":2"));
    for (const auto& job : {std::make_pair(first, &a4), std::make_pair(second, a6)}) {
        const JobReport report = host.waitJob(job.first);
        // Checked first because last() is read from these lines.
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ("Operation complete.", report.last()["extendedStr"].asString()) << job.second->name;
        const std::string archive = report.last()["result"]["dumpFilePath"].asString();
        const std::vector<std::string> members = archiveMembers(archive);
        // A dumpCount of 2 puts two files in the one archive, and each must hold the full set of
        // records.
        ASSERT_EQ(2u, members.size());
        for (const std::string& m : members) {
            EXPECT_EQ((Records{{1, 8}, {2, 2}, {3, 1}, {4, 1}, {5, 1}}),
                      records(fsStream(archiveMember(archive, m)), arvexa6dxLayouts(*job.second) ? 128 : 116));
        }
    }
}
