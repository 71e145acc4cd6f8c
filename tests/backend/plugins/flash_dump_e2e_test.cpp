// DebugGetDeviceFlashDump end to end: the real host and plugin against the emulated
// adapters, whose flashes hold pseudo-random images (a misplaced piece shows).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"

using namespace dump_test;

namespace {

const uint32_t MiB = 1u << 20;

// The emulated flash's {"random": seed} image: splitmix64 values, least
// significant byte first.
std::string flashImage(uint64_t seed, uint32_t size)
{
    std::string out(size, '\0');
    uint64_t x = seed;
    for (uint32_t a = 0; a < size; a += 8) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (uint32_t i = 0; i < 8 && a + i < size; ++i) {
            out[a + i] = static_cast<char>(z >> (8 * i));
        }
    }
    return out;
}

// Flash size of each accepted adapter of the description (its seed is its bus).
uint32_t flashSize(unsigned bus)
{
    switch (bus) {
        case 3: return 16 * MiB;
        case 6: return 4 * MiB;
        case 5:
        case 7:
        case 9: return 2 * MiB;
        default: return MiB;
    }
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool sameBytes(const std::string& a, const std::string& b) { return a.size() == b.size() && a == b; }

std::string flashParams(const DumpHost& host, const std::string& devUid) { return host.params(devUid); }

std::vector<int> progressOfPieces(uint32_t size)
{
    std::vector<int> out{0};
    for (uint32_t done = MiB; done <= size; done += MiB) {
        out.push_back(static_cast<int>(done * 100.0 / size));
    }
    out.push_back(100);  // the job's final line
    return out;
}

}  // namespace

// Every accepted type: the file holds the emulated flash byte for byte, under the
// flash dump's own name in the dump directory. (The 16 MiB Arvexa4 is copied by
// the job below.)
TEST(FlashDumpEndToEnd, CopiesTheFlashOfEveryAcceptedType)
{
    DumpHost host;
    const Json::Value module = host.core("GetApplicationModuleMetaData", "{\"module\":\"kivoDebug\"}");
    const Json::Value& methods = module["result"]["methods"];
    ASSERT_EQ(methods.size(), 2u) << module.toStyledString();
    EXPECT_EQ(methods[0].asString(), "DebugGetDeviceCrDump");
    EXPECT_EQ(methods[1].asString(), "DebugGetDeviceFlashDump");
    const Json::Value method =
        host.core("GetApplicationMethodMetaData", "{\"module\":\"kivoDebug\",\"method\":\"DebugGetDeviceFlashDump\"}");
    EXPECT_EQ(method["result"]["description"].asString(), "Reads all data blocks of the flash and dump into file.");
    EXPECT_EQ(method["result"]["input"].asString(), "devUid - device identifier, dumpDir - output directory");
    EXPECT_EQ(method["result"]["suppExecMode"].asInt(), 3);
    for (const Adapter& a : kAccepted) {
        if (flashSize(a.bus) == 16 * MiB) {
            continue;
        }
        const Json::Value answer = host.sync(flashParams(host, a.bdf), kFlashDump);
        ASSERT_TRUE(answer.isMember("result")) << a.name << ": " << answer.toStyledString();
        const std::string path = answer["result"]["dumpFilePath"].asString();
        std::string uid = a.bdf;
        for (char& c : uid) {
            c = c == ':' ? '-' : c;
        }
        EXPECT_TRUE(std::regex_match(
            baseName(path), std::regex("DebugGetDeviceFlashDump_" + uid + "_[0-9]{8}-[0-9]{6}\\.[0-9]{3}\\.dump")))
            << path;
        EXPECT_TRUE(sameBytes(readFile(path), flashImage(a.bus, flashSize(a.bus)))) << a.name;
        std::remove(path.c_str());
    }
    // A firmware that answers MGIR and is not secured changes nothing.
    const Json::Value answer = host.sync(flashParams(host, "0000:0f:00.0"), kFlashDump);
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(answer["result"]["dumpFilePath"].asString()), flashImage(15, MiB)));
}

// A 16 MiB job posts after each piece; while it runs a second flash dump of the
// identifier is refused as busy, and a device dump of it is not.
TEST(FlashDumpEndToEnd, JobProgressAndItsOwnBusyLock)
{
    DumpHost host;
    const std::string devUid = kAccepted[0].bdf;
    const std::string token = host.startJob(flashParams(host, devUid), kFlashDump);
    ASSERT_TRUE(vantrel_test::waitFor(
        [&] {
            const JobReport r = host.peekJob(token);
            return r.lines.size() >= 2;
        },
        std::chrono::milliseconds(120000)));
    const Json::Value busy = host.sync(flashParams(host, devUid), kFlashDump);
    EXPECT_EQ(busy["error"]["code"].asInt(), 12) << busy.toStyledString();
    EXPECT_EQ(busy["error"]["message"].asString(), "Cannot run command, another dump command is already running!");
    const Json::Value crDump = host.sync(flashParams(host, devUid));
    EXPECT_TRUE(crDump.isMember("result")) << crDump.toStyledString();
    const JobReport during = host.peekJob(token);
    EXPECT_NE(during.last()["status"].asString(), "Complete") << "the flash dump ended before the others ran";

    const JobReport report = host.waitJob(token);
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.progress(), progressOfPieces(16 * MiB));
    EXPECT_EQ(report.last()["status"].asString(), "Complete");
    const std::string path = report.last()["result"]["dumpFilePath"].asString();
    EXPECT_TRUE(sameBytes(readFile(path), flashImage(3, 16 * MiB)));

    // Smaller flashes: one post per piece, the last at 100.
    for (unsigned bus : {4u, 6u}) {
        const JobReport r = host.waitJob(host.startJob(flashParams(host, kAccepted[bus - 3].bdf), kFlashDump));
        EXPECT_EQ(r.progress(), progressOfPieces(flashSize(bus))) << "bus " << bus;
    }
}

// Every refusal and failure, with what it leaves in the dump directory; asked
// twice, the second answer is the same failure, never a busy refusal.
TEST(FlashDumpEndToEnd, FailuresLeaveWhatTheyShould)
{
    enum Left { Nothing, EmptyFile, FirstMiB };
    struct Case {
        const char* devUid;
        int code;
        std::string message;  // a regular expression
        Left left;
    } cases[] = {
        {"0000:1f:00.0", 5, "failed to open device\\.", Nothing},
        {"0000:0d:00.0", 5, "Secure FW device is not supported\\.", Nothing},
        {"0000:0c:00.0", 6, "Failed to open flash\\. .+", EmptyFile},
        {kRefusedBdf, 5, "Unsupported device \\(0000:0a:00\\.0\\): Orrinth2", EmptyFile},
        {"0000:0e:00.0", 6, "Failed to read from flash: Flash read failed at address 0x100000 : MFE_TIMEOUT", FirstMiB},
    };
    DumpHost host;
    for (const Case& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Json::Value answer = host.sync(flashParams(host, c.devUid), kFlashDump);
            EXPECT_EQ(answer["error"]["code"].asInt(), c.code) << c.devUid << ": " << answer.toStyledString();
            EXPECT_TRUE(std::regex_match(answer["error"]["message"].asString(), std::regex(c.message)))
                << answer["error"]["message"].asString();
            EXPECT_EQ(answer["error"]["source"].asString(), "kivoDebug");
            const std::vector<std::string> files = listDir(host.dumpDir());
            if (c.left == Nothing) {
                EXPECT_TRUE(files.empty()) << c.devUid;
                continue;
            }
            ASSERT_EQ(files.size(), 1u) << c.devUid;
            const std::string path = host.dumpDir() + "/" + files[0];
            const std::string bytes = readFile(path);
            if (c.left == EmptyFile) {
                EXPECT_TRUE(bytes.empty()) << c.devUid;
            } else {
                EXPECT_TRUE(sameBytes(bytes, flashImage(14, MiB))) << "the pieces read before the failure";
            }
            std::remove(path.c_str());
        }
    }
}

// A file system that takes no more than 1.5 MiB (a file-size limit on the host):
// the write failure is reported, and what the system wrote stays.
TEST(FlashDumpEndToEnd, FullFileSystemIsTheWriteFailure)
{
    // The emulator's state is made first, by another process without the limit:
    // the host only attaches to it.
    TempDir state;
    const std::string stateEnv = "VANTREL_EMULATOR_STATE=" + state / "emulator.state";
    const std::string prepare = "env LD_PRELOAD=" VANTREL_EMULATOR_LIBRARY " VANTREL_EMULATOR=" VANTREL_DUMP_ADAPTERS
                                " " + stateEnv + " cat /sys/bus/pci/devices/0000:03:00.0/vendor >/dev/null";
    ASSERT_EQ(std::system(prepare.c_str()), 0);

    const rlim_t limit = 3 * MiB / 2;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = limit;
    // Inherited by the host: writes beyond the limit fail with EFBIG instead of a signal.
    struct sigaction ignore = {}, savedAction;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedAction);
    setrlimit(RLIMIT_FSIZE, &limited);
    std::unique_ptr<DumpHost> host(new DumpHost({stateEnv}));
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &savedAction, nullptr);

    const Json::Value answer = host->sync(flashParams(*host, kAccepted[0].bdf), kFlashDump);
    const std::vector<std::string> files = listDir(host->dumpDir());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = host->dumpDir() + "/" + files[0];
    EXPECT_EQ(answer["error"]["code"].asInt(), 4) << answer.toStyledString();
    EXPECT_EQ(answer["error"]["message"].asString(), "Failed to write to file " + path + ": File too large");
    EXPECT_TRUE(sameBytes(readFile(path), flashImage(3, 16 * MiB).substr(0, limit)));
    std::remove(path.c_str());

    // A flash that fits is dumped whole.
    const Json::Value fits = host->sync(flashParams(*host, kAccepted[1].bdf), kFlashDump);
    ASSERT_TRUE(fits.isMember("result")) << fits.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(fits["result"]["dumpFilePath"].asString()), flashImage(4, MiB)));
}
