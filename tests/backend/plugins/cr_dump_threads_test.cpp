// Two dumps of two adapters on two job threads at the same time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/backend/plugins/dump_host.h"

using namespace dump_test;

// Starts four dump jobs on one host before waiting for the first, then checks that two finish with
// their own adapter's data and two fail with their own error text.
TEST(CrDumpThreads, TwoAdaptersAtOnceEachGetTheirOwnWords)
{
    DumpHost host;
    // A failing list for one of them, so error texts meet as well as data.
    host.writeList("Arvexa6DX", "0x0,4\nbad\n");
    const int runs = 30;
    const Adapter& a = kAccepted[0];
    const Adapter& b = kAccepted[3];
    const std::string more = ",\"dumpCount\":" + std::to_string(runs);
    // Waiting here before starting the rest would run the jobs one after another, and nothing
    // could mix.
    const std::string ta = host.startJob(host.params(a.bdf, more));
    const std::string tb = host.startJob(host.params(b.bdf, more));
    const std::string tc = host.startJob(host.params(kAccepted[5].bdf, more));
    const std::string tf = host.startJob(host.params(kFailingBdf, more));
    for (const auto& [token, adapter] : {std::make_pair(ta, a), std::make_pair(tb, b)}) {
        JobReport r = host.waitJob(token);
        ASSERT_EQ(r.last()["status"].asString(), "Complete") << r.last().toStyledString();
        const std::string archive = r.last()["result"]["dumpFilePath"].asString();
        const std::vector<std::string> members = archiveMembers(archive);
        // One member per run, so 30 for a dumpCount of 30.
        ASSERT_EQ(members.size(), static_cast<size_t>(runs));
        const std::string xml = archiveMember(archive, members.back());
        char line[64];
        // The expected word is computed from the adapter's bus as well as the address, so it ties
        // the dump to its adapter. The text takes 20 characters plus the terminator, well within
        // 64.
        snprintf(line, sizeof(line), "\t\t000f0008 %08x\n", emulatedWord(adapter.bus, 0xf0008));
        EXPECT_NE(xml.find(line), std::string::npos) << adapter.name << "\n" << xml;
    }
    JobReport c = host.waitJob(tc);
    EXPECT_EQ(c.last()["error"]["message"].asString(),
              "Got an error while trying to get dump: CSV File has bad format, line : bad");
    JobReport f = host.waitJob(tf);
    // rfind from position 0 matches only at the start, so the text after the prefix may vary.
    EXPECT_EQ(f.last()["error"]["message"].asString().rfind(
                  "Got an error while trying to get dump: Cr read (0x00000000) failed: ", 0),
              0u)
        << f.last().toStyledString();
}
