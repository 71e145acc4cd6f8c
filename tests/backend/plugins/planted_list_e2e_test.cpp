// The register list chooses which CR addresses a root dump reads. A root host
// started in a sticky directory open to all, with root's own configuration
// and an absolute search_path, reads its lists from
// <start>/plugins/kivoDebug/database/: when another user made that tree and
// put an Arvexa4.csv in it, the CR dump fails naming the list and why, and the
// emulated adapter saw no read of the words the list names. The same list
// made by root is dumped, and the trace shows those reads: the trace tells.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "tests/backend/plugins/dump_host.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace dump_test;

namespace {

const uid_t kOtherUser = 65534;
const char* const kPlantedList = "0x10,4\n";

// The emulator's trace lines of the adapter `bdf` that read the CR word at
// `address` in the dump's address space (6), by any access path.
size_t readsOf(const std::string& trace, const std::string& bdf, unsigned address)
{
    char word[48];
    std::snprintf(word, sizeof word, " space=6 addr=0x%08x ", address);
    size_t n = 0;
    for (const std::string& line : vantrel_test::readLines(trace)) {
        const bool read = line.find("_read space=") != std::string::npos;
        if (read && line.compare(0, bdf.size() + 1, bdf + " ") == 0 && line.find(word) != std::string::npos)
            ++n;
    }
    return n;
}

struct StickyDumpStart {
    vantrel_test::HostRoot root;
    std::string real = fs::canonical(root.path()).string();
    std::string start = real + "/start";
    std::string database = start + "/plugins/kivoDebug/database";
    std::string trace = real + "/trace.txt";
    std::string adapters = real + "/adapters.json";

    // `planted`: the database tree and the list are another user's.
    explicit StickyDumpStart(bool planted)
    {
        EXPECT_EQ(::mkdir(start.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(start.c_str(), 01777), 0);
        // The plugin from a root directory of its own, named absolutely.
        fs::create_directories(real + "/plugins/kivoDebug");
        fs::create_symlink(VANTREL_KIVO_DEBUG_PLUGIN, real + "/plugins/kivoDebug/kivoDebug.so");
        fs::create_directories(real + "/dumps");
        vantrel_test::writeFile(start + "/vantrel_core.ini",
                                "[path]\ntmp_files = work\nlogging_properties = vantrel_logging.properties\n"
                                "[plugin]\nsearch_path = " +
                                    real + "/plugins\n");
        vantrel_test::writeFile(start + "/vantrel_logging.properties", "level = DEBUG\nfilename = vantrel.log\n");
        for (const std::string& dir : {start + "/plugins", start + "/plugins/kivoDebug", database}) {
            EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
            if (planted) {
                EXPECT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0) << dir;
            }
        }
        const std::string list = database + "/Arvexa4.csv";
        vantrel_test::writeFile(list, kPlantedList);
        EXPECT_EQ(::chmod(list.c_str(), 0644), 0);
        if (planted) {
            EXPECT_EQ(::chown(list.c_str(), kOtherUser, kOtherUser), 0);
        }
        // The tests' adapters, with every access traced to a file.
        Json::Value description;
        std::ifstream in(VANTREL_DUMP_ADAPTERS);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &description, &errors)) << errors;
        description["trace"] = trace;
        vantrel_test::writeFile(adapters, Json::writeString(Json::StreamWriterBuilder(), description));
    }

    vantrel_test::HostOptions options() const
    {
        vantrel_test::HostOptions o = emulatedHostOptions({"VANTREL_EMULATOR=" + adapters});
        o.workingDir = start;
        o.setRootDirEnv = false;
        return o;
    }
};

TEST(PlantedRegisterList, IsRefusedNamingItAndNoWordIsRead)
{
    if (geteuid() != 0) {
        std::cout << "skipped without root: another user's files need root to make\n";
        return;
    }
    const Adapter& arvexa4 = kAccepted[0];
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "another user's list" : "root's list");
        StickyDumpStart s(planted);
        vantrel_test::HostProcess host(s.root, s.options());
        const Json::Value answer = vantrel_test::parseJson(host.request(
            "kivoDebug DebugGetDeviceCrDump 1 " + dumpParams(s.real + "/dumps", arvexa4.bdf), dumpRunsBound(1)));
        host.closeInput();
        EXPECT_EQ(host.wait().code, 0) << host.errorText();
        if (planted) {
            EXPECT_EQ(answer["error"]["code"].asInt(), 1) << answer.toStyledString();
            EXPECT_EQ(answer["error"]["source"].asString(), "kivoDebug");
            EXPECT_EQ(answer["error"]["message"].asString(),
                      "Got an error while trying to get dump: Failed to open csv file : '" + s.database +
                          "/Arvexa4.csv': register list directory is owned by another user: " + s.start + "/plugins");
            EXPECT_TRUE(fs::is_empty(s.real + "/dumps"));
        } else {
            EXPECT_TRUE(answer["result"].isMember("dumpFilePath")) << answer.toStyledString();
        }
        for (unsigned address = 0x10; address <= 0x1c; address += 4) {
            const size_t reads = readsOf(s.trace, arvexa4.bdf, address);
            if (planted) {
                EXPECT_EQ(reads, 0u) << std::hex << address;
            } else {
                EXPECT_GE(reads, 1u) << std::hex << address;
            }
        }
    }
}

}  // namespace
