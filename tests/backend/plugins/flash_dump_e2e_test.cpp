// DebugGetDeviceFlashDump end to end: the real host and plugin against the emulated
// adapters, whose flashes hold pseudo-random images (a misplaced piece shows).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/emulator_api.h"

using namespace dump_test;

namespace {

const uint32_t MiB = 1u << 20;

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

// The emulated adapters this program's hosts dump: the accepted ones and those below.
const char* const kFourByte32MiB = "0000:14:00.0";   // Arvexa6, 32 MiB flash, seed 20
const char* const kThreeByte32MiB = "0000:13:00.0";  // Arvexa4, 32 MiB flash
const char* const kRegisterPath = "0000:15:00.0";    // Arvexa5, 4 MiB owned by the firmware, seed 21
// An Arvexa4LX of a 1 MiB flash (seed 107) whose lock files no other test
// touches, and its gateway's lock file.
const char* const kLockBdf = "0000:6b:00.0";
const char* const kLockFile = "/tmp/selvark_lockfiles/0000:6b:00.0_config";

// The flash's gateway lock: bit 31 of CR word 0xf0400 (its model's stored word).
bool flashLockHeld(const char* bdf)
{
    uint32_t word = 0;
    EXPECT_EQ(vantrel_emulator_api()->peek(bdf, 2, 0xf0400, &word), 0) << bdf;
    return (word >> 31) != 0;
}

// Hosts share this program's emulated state (VANTREL_EMULATOR_STATE): after the
// last test no flash has seen a gateway command without the flash lock, and the
// state file goes.
class FlashLockCheck : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulated adapter preloaded"; }
    void TearDown() override
    {
        std::vector<std::string> bdfs = {kFourByte32MiB, kThreeByte32MiB, "0000:0e:00.0", "0000:0f:00.0", kLockBdf};
        for (const Adapter& a : kAccepted) {
            bdfs.push_back(a.bdf);
        }
        for (const std::string& bdf : bdfs) {
            vantrel_emulator_stats stats{};
            ASSERT_EQ(vantrel_emulator_api()->trace_stats(bdf.c_str(), &stats), 0) << bdf;
            EXPECT_EQ(stats.unlocked_flash_commands, 0u) << bdf;
        }
        std::remove(getenv("VANTREL_EMULATOR_STATE"));
    }
};
const ::testing::Environment* const kFlashLockCheck = ::testing::AddGlobalTestEnvironment(new FlashLockCheck);

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// A whole image's file name, "DebugGetDeviceFlashDump_<uid>_<time>.dump"; until
// the image is whole the file is that name and ".partial".
std::string dumpNamePattern(const std::string& devUid)
{
    std::string uid = devUid;
    for (char& c : uid) {
        c = c == ':' ? '-' : c;
    }
    return "DebugGetDeviceFlashDump_" + uid + "_[0-9]{8}-[0-9]{6}\\.[0-9]{3}\\.dump";
}

// What the error of a dump that stopped says about the pieces it wrote.
std::string keptIn(const std::string& partialPath)
{
    return " (partial dump kept in " + partialPath + ")";
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string flashParams(const DumpHost& host, const std::string& devUid)
{
    return host.params(devUid);
}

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
        const Json::Value answer = host.sync(flashParams(host, a.bdf), kFlashDump, flashDumpBound(flashSize(a.bus)));
        ASSERT_TRUE(answer.isMember("result")) << a.name << ": " << answer.toStyledString();
        const std::string path = answer["result"]["dumpFilePath"].asString();
        EXPECT_TRUE(std::regex_match(baseName(path), std::regex(dumpNamePattern(a.bdf)))) << path;
        EXPECT_TRUE(sameBytes(readFile(path), flashImage(a.bus, flashSize(a.bus)))) << a.name;
        // The whole image, under its final name only.
        EXPECT_EQ(listDir(host.dumpDir()), std::vector<std::string>{baseName(path)}) << a.name;
        std::remove(path.c_str());
    }
    // A firmware that answers MGIR and is not secured changes nothing.
    const Json::Value answer = host.sync(flashParams(host, "0000:0f:00.0"), kFlashDump, flashDumpBound(MiB));
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(answer["result"]["dumpFilePath"].asString()), flashImage(15, MiB)));
}

// A 16 MiB job posts after each piece; while it runs a second flash dump of the
// identifier is refused as busy, and a device dump of it is not. The adapter
// holds the job past its first piece until the others have run.
TEST(FlashDumpEndToEnd, JobProgressAndItsOwnBusyLock)
{
    DumpHost host;
    const std::string devUid = kAccepted[0].bdf;
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_EQ(emu->hold_arm(devUid.c_str(), 1), 0);
    const std::string token = host.startJob(flashParams(host, devUid), kFlashDump);
    ASSERT_TRUE(holdPastFirstPiece(host, token, devUid.c_str())) << "the job was not held past its first piece";
    const Json::Value busy = host.sync(flashParams(host, devUid), kFlashDump);
    EXPECT_EQ(busy["error"]["code"].asInt(), 12) << busy.toStyledString();
    EXPECT_EQ(busy["error"]["message"].asString(), "Cannot run command, another dump command is already running!");
    const Json::Value crDump = host.sync(flashParams(host, devUid));
    EXPECT_TRUE(crDump.isMember("result")) << crDump.toStyledString();
    const JobReport during = host.peekJob(token);
    EXPECT_NE(during.last()["status"].asString(), "Complete") << "the flash dump ended before the others ran";
    ASSERT_EQ(emu->hold_release(devUid.c_str()), 0);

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

// Every refusal and failure, with what it leaves in the dump directory: once the
// file is made, it keeps its partial name and the error names it. Asked twice,
// the second answer is the same failure, never a busy refusal.
TEST(FlashDumpEndToEnd, FailuresLeaveWhatTheyShould)
{
    enum Left { Nothing, EmptyFile, FirstMiB };
    struct Case {
        const char* devUid;
        int code;
        std::string message;  // a regular expression
        Left left;
    } cases[] = {
        {"0000:1f:00.0", 5, "failed to open device\\. No such device", Nothing},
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
            EXPECT_EQ(answer["error"]["source"].asString(), "kivoDebug");
            std::string message = answer["error"]["message"].asString();
            const std::vector<std::string> files = listDir(host.dumpDir());
            if (c.left == Nothing) {
                EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
                EXPECT_TRUE(files.empty()) << c.devUid;
                continue;
            }
            ASSERT_EQ(files.size(), 1u) << c.devUid;
            EXPECT_TRUE(std::regex_match(files[0], std::regex(dumpNamePattern(c.devUid) + "\\.partial"))) << files[0];
            const std::string path = host.dumpDir() + "/" + files[0];
            EXPECT_TRUE(endsWith(message, keptIn(path))) << message;
            message.resize(message.size() - std::min(message.size(), keptIn(path).size()));
            EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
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

// A device that does not open answers the fixed text with the reason after
// it, and the module's log tells which name failed and why, the name on one
// line however it is written.
TEST(FlashDumpEndToEnd, OpenFailureIsLoggedWithItsReason)
{
    const struct {
        const char* devUid;  // as JSON text, and so as the log line writes it
        const char* reason;
    } cases[] = {
        {"0000:77:00.0", "No such device"},
        {"0000:99:00.0", "No such device"},
        {"pciconf-77:00.0", "No such device"},
        {"0000:18:00.0", "Operation not supported"},
        {"0000:19:00.0", "Permission denied"},
        {"0000:03:00.0\\u0000x", "Invalid argument"},  // names no device, though its start does
        {"77:00.0\\n2026-01-01 00:00:00.000 kivoDebug [ERROR] forged", "Invalid argument"},
    };
    DumpHost host;
    for (const auto& c : cases) {
        const Json::Value answer = host.sync(flashParams(host, c.devUid), kFlashDump);
        EXPECT_EQ(answer["error"]["code"].asInt(), 5) << c.devUid;
        EXPECT_EQ(answer["error"]["message"].asString(), std::string("failed to open device. ") + c.reason) << c.devUid;
    }
    const std::string log = host.root().readLog();
    for (const auto& c : cases) {
        const std::string line =
            std::string(" kivoDebug [ERROR] Failed to open device: ") + c.devUid + ": " + c.reason + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("\n2026-01-01 00:00:00.000 kivoDebug"), std::string::npos) << log;
    EXPECT_TRUE(listDir(host.dumpDir()).empty());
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
                                " " +
                                stateEnv + " cat /sys/bus/pci/devices/0000:03:00.0/vendor >/dev/null";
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

    const Json::Value answer = host->sync(flashParams(*host, kAccepted[0].bdf), kFlashDump, flashDumpBound(16 * MiB));
    const std::vector<std::string> files = listDir(host->dumpDir());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = host->dumpDir() + "/" + files[0];
    EXPECT_EQ(answer["error"]["code"].asInt(), 4) << answer.toStyledString();
    EXPECT_EQ(answer["error"]["message"].asString(), "Failed to write to file " + path + ": File too large");
    EXPECT_TRUE(sameBytes(readFile(path), flashImage(3, 16 * MiB).substr(0, limit)));
    std::remove(path.c_str());

    // A flash that fits is dumped whole.
    const Json::Value fits = host->sync(flashParams(*host, kAccepted[1].bdf), kFlashDump, flashDumpBound(MiB));
    ASSERT_TRUE(fits.isMember("result")) << fits.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(fits["result"]["dumpFilePath"].asString()), flashImage(4, MiB)));
}

// The flash registers served by the firmware (an adapter whose firmware owns the
// flash): the same file as through the gateway.
TEST(FlashDumpEndToEnd, CopiesAFlashTheFirmwareOwns)
{
    DumpHost host;
    const Json::Value answer = host.sync(flashParams(host, kRegisterPath), kFlashDump, flashDumpBound(4 * MiB));
    ASSERT_TRUE(answer.isMember("result")) << answer.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(answer["result"]["dumpFilePath"].asString()), flashImage(21, 4 * MiB)));
}

// A flash above 16 MiB: a device with 4-byte addresses copies all of it; one that
// sends only 3 address bytes reaches just the bottom 16 MiB, so its flash is
// refused at opening with the reason, and no image of repeated halves is made.
TEST(FlashDumpEndToEnd, FlashesAboveSixteenMebibytes)
{
    DumpHost host;
    const Json::Value four = host.sync(flashParams(host, kFourByte32MiB), kFlashDump, flashDumpBound(32 * MiB));
    ASSERT_TRUE(four.isMember("result")) << four.toStyledString();
    const std::string path = four["result"]["dumpFilePath"].asString();
    EXPECT_TRUE(sameBytes(readFile(path), flashImage(20, 32 * MiB)));
    std::remove(path.c_str());

    const Json::Value three = host.sync(flashParams(host, kThreeByte32MiB), kFlashDump);
    EXPECT_EQ(three["error"]["code"].asInt(), 6) << three.toStyledString();
    EXPECT_EQ(three["error"]["message"].asString(),
              std::string("Failed to open flash. Can not open the flash of device ") + kThreeByte32MiB +
                  ": The flash is 32 MiB, but this device sends only 3-byte flash addresses, which reach 16 MiB; it "
                  "has no 4-byte addressing." +
                  keptIn(host.dumpDir() + "/" + listDir(host.dumpDir()).at(0)));
    const std::vector<std::string> files = listDir(host.dumpDir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(readFile(host.dumpDir() + "/" + files[0]).empty());
    EXPECT_TRUE(endsWith(files[0], ".dump.partial")) << files[0];
    EXPECT_FALSE(flashLockHeld(kThreeByte32MiB));
}

// A flash dump ended by SetApplicationTerminateJob between two pieces: the
// pieces written so far stay, whole, under the partial name only; the flash
// lock and the busy lock are free, and the next dump of the identifier copies
// the whole flash.
TEST(FlashDumpEndToEnd, CancelledDumpLeavesWholePiecesAndFreesItsLocks)
{
    DumpHost host;
    const std::string devUid = kAccepted[0].bdf;
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_EQ(emu->hold_arm(devUid.c_str(), 1), 0);
    const std::string token = host.startJob(flashParams(host, devUid), kFlashDump);
    ASSERT_TRUE(holdPastFirstPiece(host, token, devUid.c_str())) << "the job was not held past its first piece";
    const Json::Value cancel = host.core("SetApplicationTerminateJob", "{\"jobToken\":\"" + token + "\"}");
    EXPECT_EQ(cancel["result"].asString(), "Success") << cancel.toStyledString();
    ASSERT_EQ(emu->hold_release(devUid.c_str()), 0);
    const JobReport report = host.waitJob(token);
    ASSERT_FALSE(report.lines.empty());
    EXPECT_EQ(report.last()["status"].asString(), "Terminated") << report.last().toStyledString();
    EXPECT_EQ(report.last()["extendedStr"].asString(), "Operation Aborted.");

    const std::vector<std::string> files = listDir(host.dumpDir());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(dumpNamePattern(devUid) + "\\.partial"))) << files[0];
    const std::string left = readFile(host.dumpDir() + "/" + files[0]);
    EXPECT_EQ(left.size() % MiB, 0u) << left.size();
    EXPECT_GE(left.size(), MiB);
    EXPECT_LT(left.size(), 16 * MiB);
    EXPECT_TRUE(sameBytes(left, flashImage(3, 16 * MiB).substr(0, left.size())));
    std::remove((host.dumpDir() + "/" + files[0]).c_str());
    EXPECT_FALSE(flashLockHeld(devUid.c_str()));

    const Json::Value again = host.sync(flashParams(host, devUid), kFlashDump, flashDumpBound(16 * MiB));
    ASSERT_TRUE(again.isMember("result")) << again.toStyledString();
    EXPECT_TRUE(sameBytes(readFile(again["result"]["dumpFilePath"].asString()), flashImage(3, 16 * MiB)));
    EXPECT_EQ(listDir(host.dumpDir()), std::vector<std::string>{baseName(again["result"]["dumpFilePath"].asString())});
}

// Requests whose dump file cannot be made. A NUL would cut a name or path to
// another one: both dump commands refuse a dumpDir holding one (code 6). A
// directory where no file can be created is code 11. Nothing is created in the
// dump directory.
TEST(FlashDumpEndToEnd, DumpFilesThatCannotBeMade)
{
    DumpHost host;
    const std::string bdf = kAccepted[1].bdf;
    const std::string nulDir = "{\"devUid\":\"" + bdf + "\",\"dumpDir\":\"" + host.dumpDir() + "\\u0000x\"}";
    struct Case {
        const char* method;
        std::string params;
        int code;
        std::string message;  // a regular expression
    } cases[] = {
        {kFlashDump, nulDir, 6, "Invalid dumpDir: a path holds no NUL character\\."},
        {kCrDump, nulDir, 6, "Invalid dumpDir: a path holds no NUL character\\."},
        {kFlashDump, host.params(bdf + "\\u0000x"), 5, "failed to open device\\. Invalid argument"},
        {kFlashDump, "{\"devUid\":\"" + bdf + "\",\"dumpDir\":\"/proc\"}", 11,
         "Failed to open file /proc/DebugGetDeviceFlashDump_0000-04-00\\.0_[0-9.-]+\\.dump\\.partial: No such file or "
         "directory"},
    };
    for (const Case& c : cases) {
        const Json::Value answer = host.sync(c.params, c.method);
        EXPECT_EQ(answer["error"]["code"].asInt(), c.code) << c.method << " " << c.params << "\n"
                                                           << answer.toStyledString();
        EXPECT_TRUE(std::regex_match(answer["error"]["message"].asString(), std::regex(c.message)))
            << c.method << ": " << answer["error"]["message"].asString();
        EXPECT_TRUE(listDir(host.dumpDir()).empty()) << c.method;
    }
}

// Another user's thing where the lock files go: the dump fails naming the
// path, what is wrong with it and what to do, and makes nothing in their
// directory nor in the dump directory.
TEST(FlashDumpEndToEnd, LockPlacesOfAnotherUserRefuseTheDump)
{
    if (!lockPlacesOfAnotherUserRefuse(kFlashDump, kLockBdf, kLockFile, 5, "failed to open device. ")) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// /tmp's inodes used up by another user: the flash dump of a function not
// opened before fails naming what could not be made and what to do.
TEST(FlashDumpEndToEnd, FullTmpRefusesTheDump)
{
    if (!fullTmpRefusesTheDump(kFlashDump, kLockBdf, kLockFile, 5, "failed to open device. ")) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// Another user making and removing things at the lock file's or the lock
// directory's name while the host dumps the flash again and again.
TEST(FlashDumpEndToEnd, NamesChangedByAnotherUserLeaveNoDumpUnlocked)
{
    if (!flippedLockNamesLeaveNoDumpUnlocked(kFlashDump, kLockBdf, kLockFile, 20)) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// A lock file of the device that another process keeps taken fails the open
// of the flash with code 6 naming that file, not the hardware; the empty
// partial file stays, as for any failed open. Once the lock is free the flash
// is copied.
TEST(FlashDumpEndToEnd, HeldLockFileIsNamed)
{
    DumpHost host;
    const auto dumped = [&host] {
        const Json::Value answer = host.sync(flashParams(host, kLockBdf), kFlashDump, flashDumpBound(MiB));
        const std::string image = answer["result"]["dumpFilePath"].asString();
        if (image.empty()) {
            ADD_FAILURE() << answer.toStyledString();
            return false;
        }
        EXPECT_TRUE(sameBytes(readFile(image), flashImage(107, MiB)));
        std::remove(image.c_str());
        return true;
    };
    ASSERT_TRUE(dumped());  // the host made its lock file

    const int holder = ::open(kLockFile, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0) << kLockFile;
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Json::Value error = host.sync(flashParams(host, kLockBdf), kFlashDump, flashDumpBound(MiB))["error"];
    ::flock(holder, LOCK_UN);
    ::close(holder);
    EXPECT_EQ(error["code"].asInt(), 6) << error.toStyledString();
    const std::vector<std::string> files = listDir(host.dumpDir());
    ASSERT_EQ(files.size(), 1u);
    const std::string partial = host.dumpDir() + "/" + files[0];
    EXPECT_EQ(error["message"].asString(), std::string("Failed to open flash. lock file is held by another process: ") +
                                               kLockFile + keptIn(partial));
    EXPECT_EQ(readFile(partial), "");
    std::remove(partial.c_str());

    EXPECT_TRUE(dumped());
    EXPECT_TRUE(listDir(host.dumpDir()).empty());
}
