// DebugGetDeviceCrDump end to end: the real host and plugin against the emulated adapters.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/support/child_wait.h"
#include "tests/support/other_user.h"
#include "tests/support/own_tmp.h"

using namespace dump_test;

namespace {

std::string namePattern(const std::string& fileUid, const std::string& ext)
{
    return "DebugGetDeviceCrDump_" + fileUid + "_[0-9]{8}-[0-9]{6}\\.[0-9]{3}(_[0-9]+)?\\." + ext;
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string golden(const std::string& name)
{
    return readFile(std::string(VANTREL_DUMP_GOLDEN_DIR) + "/" + name);
}

// The adapter whose lock files no other test touches, and its gateway's lock file.
const char* const kLockBdf = "0000:6a:00.0";
const char* const kLockDir = "/tmp/selvark_lockfiles";
const char* const kLockFile = "/tmp/selvark_lockfiles/0000:6a:00.0_config";
// Another function and its gateway's lock file, for a peer's lock beside it.
const char* const kOtherBdf = "0000:6b:00.0";
const char* const kOtherLockFile = "/tmp/selvark_lockfiles/0000:6b:00.0_config";

// True when a process of the user nobody, in no group of root's, can open
// `path` for reading (and could then take its lock).
bool nobodyCanOpen(const char* path)
{
    return vantrel_test::openErrorAsNobody(path, O_RDONLY) == 0;
}

// A peer following the lock file's format: root's lock directory of mode
// 0777, the function's lock file (`file`) of `mode` made and held by the peer
// (this process: the host opens its own). Its descriptor, or -1.
int peerHoldsTheLock(mode_t mode, const char* file = kLockFile)
{
    if (::mkdir(kLockDir, 0777) != 0 || ::chmod(kLockDir, 0777) != 0) {
        return -1;
    }
    const int peer = ::open(file, O_RDONLY | O_CREAT | O_CLOEXEC, mode);
    if (peer >= 0 && (::fchmod(peer, mode) != 0 || ::flock(peer, LOCK_EX | LOCK_NB) != 0)) {
        ::close(peer);
        return -1;
    }
    return peer;
}

// The CR dump's answer while another process holds the lock file.
const std::string kHeldAnswer =
    std::string("Failed to open device: ") + kLockBdf + ": lock file is held by another process: " + kLockFile;

// The user nobody gives the file at `existing` the name `name` too; true when it could.
bool nobodyLinks(const char* existing, const char* name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        _exit(::link(existing, name) == 0 ? 0 : 1);
    }
    return vantrel_test::reapChild(pid, "the second name's maker", std::chrono::seconds(10)).exitedWith(0);
}

}  // namespace

// Report lines and progress for a few run modes and run counts; the archive holds
// the runs' XML files by bare name, in run order, and none stays behind.
TEST(CrDumpEndToEnd, JobReportsProgressAndArchivesTheRuns)
{
    struct Case {
        int runMode;
        int dumpCount;
        std::vector<int> progress;
    } cases[] = {
        {1, 1, {0, 33, 66, 100, 100}},
        {2, 3, {0, 11, 22, 33, 44, 55, 66, 77, 88, 100, 100}},
        {0, 2, {0, 25, 50, 75, 100, 100}},  // no dumper selected: each run still writes its file
        {-7, 1, {0, 50, 100, 100}},         // likewise for a negative mode
        {1, 0, {0, 100}},                   // no run: an empty archive
        {1, -3, {0, 100}},
    };
    DumpHost host;
    for (const auto& c : cases) {
        const std::string token =
            host.startJob(host.params(kAccepted[0].bdf, ",\"runMode\":" + std::to_string(c.runMode) +
                                                            ",\"dumpCount\":" + std::to_string(c.dumpCount)));
        JobReport report = host.waitJob(token);
        ASSERT_FALSE(report.lines.empty());
        EXPECT_EQ(report.progress(), c.progress) << "runMode " << c.runMode;
        EXPECT_EQ(report.lines.front()["extendedStr"].asString(), "Job is running.");
        for (size_t i = 1; i + 1 < report.lines.size(); ++i) {
            EXPECT_EQ(report.lines[i]["extendedStr"].asString(), "");
            EXPECT_TRUE(report.lines[i]["extendedObj"].isNull());
            EXPECT_EQ(report.lines[i]["status"].asString(), "Running");
        }
        const Json::Value& last = report.last();
        EXPECT_EQ(last["status"].asString(), "Complete");
        EXPECT_EQ(last["extendedStr"].asString(), "Operation complete.");
        const std::string archive = last["result"]["dumpFilePath"].asString();
        EXPECT_EQ(archive.substr(0, host.dumpDir().size() + 1), host.dumpDir() + "/");
        EXPECT_TRUE(std::regex_match(baseName(archive), std::regex(namePattern("0000-03-00.0", "tgz")))) << archive;

        const std::vector<std::string> members = archiveMembers(archive);
        ASSERT_EQ(members.size(), static_cast<size_t>(std::max(c.dumpCount, 0)));
        for (const std::string& m : members) {
            EXPECT_TRUE(std::regex_match(m, std::regex(namePattern("0000-03-00.0", "xml")))) << m;
        }
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));  // run order is time order
        EXPECT_EQ(listDir(host.dumpDir()), std::vector<std::string>{baseName(archive)});
        std::remove(archive.c_str());
    }
}

// The XML file byte for byte, and every accepted adapter type dumped end to end.
TEST(CrDumpEndToEnd, DumpFileHoldsTheEmulatorsWords)
{
    DumpHost host;
    for (const Adapter& a : kAccepted) {
        Json::Value answer = host.sync(host.params(a.bdf));
        const std::string archive = answer["result"]["dumpFilePath"].asString();
        ASSERT_FALSE(archive.empty()) << a.name << ": " << answer.toStyledString();
        const std::vector<std::string> members = archiveMembers(archive);
        ASSERT_EQ(members.size(), 1u);
        const std::string xml = archiveMember(archive, members[0]);
        if (std::string(a.name) == "Arvexa4") {
            EXPECT_EQ(xml, golden("arvexa4_crspace.xml"));
        }
        EXPECT_NE(xml.find(std::string("<VrqaDump device=\"") + a.name + "\" version=\"1.0\">"), std::string::npos);
        std::vector<std::pair<unsigned, unsigned>> expected;
        for (unsigned addr : {0x0u, 0x4u, 0x8u, 0xcu, 0xf0000u, 0xf0004u, 0xf0008u}) {
            expected.emplace_back(addr, emulatedWord(a.bus, addr));
        }
        EXPECT_EQ(crWords(xml), expected) << a.name;
        std::remove(archive.c_str());
    }
}

TEST(CrDumpEndToEnd, EvenWordCountsWriteTwoWordsALineAndAnEmptyListNone)
{
    DumpHost host;
    host.writeList("Arvexa6", "0x0,2\n");
    host.writeList("Arvexa5", "# nothing to dump\n");
    const std::string two = host.sync(host.params(kAccepted[3].bdf))["result"]["dumpFilePath"].asString();
    const std::string xml = archiveMember(two, archiveMembers(two).at(0));
    char line[64];
    snprintf(line, sizeof(line), "\t\t00000000 %08x 00000004 %08x\n\t\t</data>\n", emulatedWord(6, 0),
             emulatedWord(6, 4));
    EXPECT_NE(xml.find(line), std::string::npos) << xml;
    const std::string none = host.sync(host.params(kAccepted[2].bdf))["result"]["dumpFilePath"].asString();
    const std::string empty = archiveMember(none, archiveMembers(none).at(0));
    EXPECT_NE(empty.find("\t\t<data  section=\"crspace\">\n\t\t</data>\n"), std::string::npos) << empty;
}

// Each error code of the command, with its text, as the response's error object.
TEST(CrDumpEndToEnd, ErrorTable)
{
    DumpHost host;
    ::chmod(host.dumpDir().c_str(), 0755);
    vantrel_test::writeFile(host.root().file("plain"), "x");
    host.writeList("Arvexa6DX", "0x0\n");
    ::unlink((host.databaseDir() + "/Arvexa6LX.csv").c_str());
    struct Case {
        std::string params;
        int code;
        std::string message;
    } cases[] = {
        {"[1]", 2, "Failed to parse JSON input"},
        {host.params(kRefusedBdf), 5, "Unsupported device (0000:0a:00.0): Orrinth2"},
        {"{\"devUid\":\"0000:03:00.0\",\"dumpDir\":\"" + host.root().file("nodir") + "\"}", 9,
         "Failed to Open directory: " + host.root().file("nodir") + ", directory does not exist"},
        {"{\"devUid\":\"0000:03:00.0\",\"dumpDir\":\"" + host.root().file("plain") + "\"}", 9,
         "Failed to Open directory: " + host.root().file("plain") + ", err: Not a directory"},
        {"{\"devUid\":\"0000:03:00.0\",\"createDir\":true,\"dumpDir\":\"" + host.root().file("a/b") + "\"}", 10,
         "Failed to create directory: " + host.root().file("a/b") + "."},
        {host.params(kFailingBdf), 1, "Got an error while trying to get dump: Cr read (0x00000000) failed: "},
        {host.params(kAccepted[5].bdf), 1,
         "Got an error while trying to get dump: CSV File has bad format, line : 0x0"},
        {host.params(kAccepted[6].bdf), 1,
         "Got an error while trying to get dump: Failed to open csv file : '" + host.databaseDir() + "/Arvexa6LX.csv'"},
        // Why a device does not open, whatever form its name takes: no such
        // function, a function outside the family, one whose identity cannot be read.
        {host.params("0000:77:00.0"), 6, "Failed to open device: 0000:77:00.0: No such device"},
        {host.params("77:00.0"), 6, "Failed to open device: 77:00.0: No such device"},
        {host.params("pciconf-0000:77:00.0"), 6, "Failed to open device: pciconf-0000:77:00.0: No such device"},
        {host.params("/sys/bus/pci/devices/0000:77:00.0/config"), 6,
         "Failed to open device: /sys/bus/pci/devices/0000:77:00.0/config: No such device"},
        {host.params("/proc/bus/pci/77/00.0"), 6, "Failed to open device: /proc/bus/pci/77/00.0: No such device"},
        {host.params("0000:18:00.0"), 6, "Failed to open device: 0000:18:00.0: Operation not supported"},
        {host.params("0000:19:00.0"), 6, "Failed to open device: 0000:19:00.0: Permission denied"},
        // A word that times out says so, whatever errno held before.
        {host.params("0000:12:00.0"), 1,
         "Got an error while trying to get dump: Cr read (0x00000000) failed: Connection timed out(110)"},
        // The text before the NUL names a device; the whole text names none.
        {host.params("0000:03:00.0\\u0000x"), 6, "Failed to open device: 0000:03:00.0: Invalid argument"},
    };
    for (const auto& c : cases) {
        Json::Value answer = host.sync(c.params);
        const Json::Value& error = answer["error"];
        EXPECT_EQ(error["code"].asInt(), c.code) << c.params << "\n" << answer.toStyledString();
        EXPECT_EQ(error["source"].asString(), "kivoDebug") << c.params;
        // Messages ending in ": " carry the system's reason after them.
        const std::string message = error["message"].asString();
        if (c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(message.substr(0, c.message.size()), c.message);
            EXPECT_GT(message.size(), c.message.size());
            EXPECT_EQ(message.find("Success"), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    // Nothing half-done stays: no XML of the refused or failed runs, no archive.
    EXPECT_TRUE(listDir(host.dumpDir()).empty());
}

// The host's lock files are root's alone: a new one is created for root only,
// one left open to others is made so before use, and no other user can open
// either to take its lock. A lock another root process keeps taken fails the
// dump with code 6 naming that lock file, and the dump runs once it is free.
TEST(CrDumpEndToEnd, LockFilesAreRootsAlone)
{
    struct RemoveLockFile {
        ~RemoveLockFile() { ::unlink(kLockFile); }
    } removeLockFile;
    ::mkdir("/tmp/selvark_lockfiles", 0755);
    ::unlink(kLockFile);
    DumpHost host;
    const auto dumped = [&host] {
        const Json::Value answer = host.sync(host.params(kLockBdf));
        const std::string archive = answer["result"]["dumpFilePath"].asString();
        if (archive.empty()) {
            ADD_FAILURE() << answer.toStyledString();
            return false;
        }
        std::remove(archive.c_str());
        return true;
    };
    struct stat st {};

    ASSERT_TRUE(dumped());
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(nobodyCanOpen(kLockFile));

    ASSERT_EQ(::unlink(kLockFile), 0);
    const int planted = ::open(kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(::fchmod(planted, 0666), 0);
    ::close(planted);
    ASSERT_TRUE(nobodyCanOpen(kLockFile));
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(dumped());
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_EQ(st.st_ino, inode);  // the same file, narrowed
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(nobodyCanOpen(kLockFile));

    const int holder = ::open(kLockFile, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Json::Value error = host.sync(host.params(kLockBdf))["error"];
    EXPECT_EQ(error["code"].asInt(), 6) << error.toStyledString();
    EXPECT_EQ(error["message"].asString(), kHeldAnswer);
    ::flock(holder, LOCK_UN);
    ::close(holder);
    EXPECT_TRUE(dumped());
    EXPECT_TRUE(listDir(host.dumpDir()).empty());
}

// A peer that follows the lock file's format keeps its lock files in a
// directory open to all (root's, mode 0777): the host makes it sticky, keeping
// its other bits, and takes the same lock file, so a dump while the peer holds
// the function's lock does not answer success but names that lock, and runs
// once it is free. A function that is not there gets no lock file.
TEST(CrDumpEndToEnd, PeerLockInADirectoryOpenToAll)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    const int peer = peerHoldsTheLock(0777);  // as the format makes it
    ASSERT_GE(peer, 0);
    DumpHost host;
    const Json::Value held = host.sync(host.params(kLockBdf));
    ::flock(peer, LOCK_UN);
    ::close(peer);
    EXPECT_EQ(held["error"]["code"].asInt(), 6) << held.toStyledString();
    EXPECT_EQ(held["error"]["message"].asString(), kHeldAnswer);
    struct stat st {};
    ASSERT_EQ(::lstat(kLockDir, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const Json::Value free = host.sync(host.params(kLockBdf));
    EXPECT_FALSE(free["result"]["dumpFilePath"].asString().empty()) << free.toStyledString();
    EXPECT_EQ(host.sync(host.params("0000:77:00.0"))["error"]["code"].asInt(), 6);
    EXPECT_EQ(listDir(kLockDir), std::vector<std::string>{baseName(kLockFile)});
}

// Another user's thing where the lock files go: the dump fails naming the
// path, what is wrong with it and what to do, and makes nothing in their
// directory.
TEST(CrDumpEndToEnd, LockPlacesOfAnotherUserRefuseTheDump)
{
    if (!lockPlacesOfAnotherUserRefuse(kCrDump, kLockBdf, kLockFile, 6,
                                       std::string("Failed to open device: ") + kLockBdf + ": ")) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// Where no lock file can be made for a reason no other user controls (a
// read-only /tmp), the dump goes on without one after the warning.
TEST(CrDumpEndToEnd, ReadOnlyTmpDumpsWithTheWarning)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    ASSERT_TRUE(tmp.readOnlyButTmpdir()) << strerror(errno);
    DumpHost host;
    const Json::Value answer = host.sync(host.params(kLockBdf));
    EXPECT_FALSE(answer["result"]["dumpFilePath"].asString().empty()) << answer.toStyledString();
    const std::string warning =
        std::string("Warrning: Failed to create lockfile: ") + kLockFile + " (parallel access not supported)\n";
    EXPECT_NE(host.process().errorText().find(warning), std::string::npos) << host.process().errorText();
    EXPECT_NE(::access(kLockDir, F_OK), 0);
}

// /tmp's inodes used up by another user: the dump of a function not opened
// before fails naming what could not be made and what to do, never goes on
// without its lock.
TEST(CrDumpEndToEnd, FullTmpRefusesTheDump)
{
    if (!fullTmpRefusesTheDump(kCrDump, kLockBdf, kLockFile, 6,
                               std::string("Failed to open device: ") + kLockBdf + ": ")) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// Another user making and removing things at the lock file's or the lock
// directory's name while the host dumps again and again.
TEST(CrDumpEndToEnd, NamesChangedByAnotherUserLeaveNoDumpUnlocked)
{
    if (!flippedLockNamesLeaveNoDumpUnlocked(kCrDump, kLockBdf, kLockFile, 300)) {
        GTEST_SKIP() << "no private /tmp here";
    }
}

// A peer's lock file in its directory of the format's mode (0777, the file
// 0755), the peer holding it, on a /tmp gone read-only: neither can be
// narrowed, and the lock file is still taken, so the dump does not answer
// success but names the held lock; once it is free the dump runs under it.
TEST(CrDumpEndToEnd, ReadOnlyTmpStillTakesAPeersLock)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    const int peer = peerHoldsTheLock(0755);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(tmp.readOnlyButTmpdir()) << strerror(errno);
    DumpHost host;
    const Json::Value held = host.sync(host.params(kLockBdf));
    ::flock(peer, LOCK_UN);
    EXPECT_EQ(held["error"]["code"].asInt(), 6) << held.toStyledString();
    EXPECT_EQ(held["error"]["message"].asString(), kHeldAnswer);

    const Json::Value free = host.sync(host.params(kLockBdf));
    ::close(peer);
    EXPECT_FALSE(free["result"]["dumpFilePath"].asString().empty()) << free.toStyledString();
    const std::string errors = host.process().errorText();
    EXPECT_EQ(errors.find("Warrning"), std::string::npos) << errors;
    EXPECT_NE(errors.find(std::string("Note: device lock file is left open to others: ") + kLockFile +
                          ": Read-only file system"),
              std::string::npos)
        << errors;
    struct stat st {};
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A peer's lock file of the format's mode (0777) to which another user gave a
// second name while the peer holds it: the refusal sends the user to that
// other name, not to the lock file. Done as it says, the dump still meets the
// peer's lock, and runs under that same file once the peer lets it go.
TEST(CrDumpEndToEnd, SecondNameOfAPeersLockIsWhatGoes)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    const int peer = peerHoldsTheLock(0777);
    ASSERT_GE(peer, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(peer, &before), 0);
    ASSERT_TRUE(nobodyLinks(kLockFile, "/tmp/their-name"));
    DumpHost host;

    const std::string refused = host.sync(host.params(kLockBdf))["error"]["message"].asString();
    EXPECT_EQ(refused, std::string("Failed to open device: ") + kLockBdf +
                           ": device lock file has a second name: " + kLockFile +
                           ": another name of it was made by someone else; remove that other name (find /tmp -xdev "
                           "-samefile " +
                           kLockFile + "), not the lock file a peer may hold");
    vantrel_test::Program find;
    find.argv = {"/usr/bin/find", "/tmp", "-xdev", "-samefile", kLockFile};
    find.separateErrors = true;
    std::vector<std::string> names;
    std::istringstream found(vantrel_test::runProgram(find).output);
    for (std::string name; std::getline(found, name);) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{kLockFile, "/tmp/their-name"}));
    ASSERT_EQ(::unlink("/tmp/their-name"), 0);  // the other name, as advised

    const Json::Value held = host.sync(host.params(kLockBdf));
    ::flock(peer, LOCK_UN);
    ::close(peer);
    EXPECT_EQ(held["error"]["message"].asString(), kHeldAnswer);
    const Json::Value free = host.sync(host.params(kLockBdf));
    EXPECT_FALSE(free["result"]["dumpFilePath"].asString().empty()) << free.toStyledString();
    struct stat after {};
    ASSERT_EQ(::lstat(kLockFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Another user's hard link, at the lock file's name of a function not opened
// yet, to a peer's held lock file of another function (0777, as the format
// makes it): that other name is the peer's lock, and the refusal says it must
// stay. Done as it says (the name this dump needs removed), the peer still
// excludes the dumps of its function, and this function's dump runs under a
// lock file of its own.
TEST(CrDumpEndToEnd, SecondNameThatIsAnotherFunctionsLockFileStays)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    const int peer = peerHoldsTheLock(0777, kOtherLockFile);
    ASSERT_GE(peer, 0);
    struct stat peers {};
    ASSERT_EQ(::fstat(peer, &peers), 0);
    ASSERT_TRUE(nobodyLinks(kOtherLockFile, kLockFile));
    DumpHost host;

    const Json::Value refused = host.sync(host.params(kLockBdf))["error"];
    EXPECT_EQ(refused["code"].asInt(), 6) << refused.toStyledString();
    EXPECT_EQ(refused["message"].asString(),
              std::string("Failed to open device: ") + kLockBdf + ": device lock file has a second name: " + kLockFile +
                  ": its other name is the lock file of another function, " + kOtherLockFile +
                  ", which a peer may hold: that name must stay; remove the name this access needs, " + kLockFile +
                  ", once no tool works on this function (the next device access makes it anew)");
    ASSERT_EQ(::unlink(kLockFile), 0);  // as advised

    const Json::Value held = host.sync(host.params(kOtherBdf))["error"];
    EXPECT_EQ(held["code"].asInt(), 6) << held.toStyledString();
    EXPECT_EQ(held["message"].asString(), std::string("Failed to open device: ") + kOtherBdf +
                                              ": lock file is held by another process: " + kOtherLockFile);
    const Json::Value own = host.sync(host.params(kLockBdf));
    EXPECT_FALSE(own["result"]["dumpFilePath"].asString().empty()) << own.toStyledString();
    struct stat made {};
    ASSERT_EQ(::lstat(kLockFile, &made), 0);
    EXPECT_NE(made.st_ino, peers.st_ino);

    ::flock(peer, LOCK_UN);
    ::close(peer);
    const Json::Value free = host.sync(host.params(kOtherBdf));
    EXPECT_FALSE(free["result"]["dumpFilePath"].asString().empty()) << free.toStyledString();
    struct stat after {};
    ASSERT_EQ(::lstat(kOtherLockFile, &after), 0);
    EXPECT_EQ(after.st_ino, peers.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
}

// A process holding a write lease on the lock file (root may take one on a
// file of its own) keeps every other open of it out: the dump is refused with
// that error and what to do, and runs once the lease is given up.
TEST(CrDumpEndToEnd, LeaseOnTheLockFileIsTheRefusal)
{
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    DumpHost host;  // before SIGIO is ignored here: the host keeps its own
    ASSERT_EQ(::mkdir(kLockDir, 0755), 0);
    const int holder = ::open(kLockFile, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    // The lease's break is told to its holder with SIGIO, which would end this process.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &saved), 0);
    const bool leased = ::fcntl(holder, F_SETLEASE, F_WRLCK) == 0;
    const int leaseErr = errno;
    Json::Value refused;
    if (leased) {
        refused = host.sync(host.params(kLockBdf))["error"];
        ::fcntl(holder, F_SETLEASE, F_UNLCK);
    }
    ::close(holder);
    ::sigaction(SIGIO, &saved, nullptr);
    ASSERT_TRUE(leased) << strerror(leaseErr);
    EXPECT_EQ(refused["code"].asInt(), 6) << refused.toStyledString();
    EXPECT_EQ(refused["message"].asString(),
              std::string("Failed to open device: ") + kLockBdf + ": device lock file cannot be opened: " + kLockFile +
                  ": Resource temporarily unavailable: a process holds a lease on it (fcntl F_SETLEASE), which keeps "
                  "this open out: end that process or have it give the lease up (lsof " +
                  kLockFile + " shows it), then try again");

    const Json::Value free = host.sync(host.params(kLockBdf));
    EXPECT_FALSE(free["result"]["dumpFilePath"].asString().empty()) << free.toStyledString();
}

// Standard output carries the responses only: the device libraries' complaints
// about failing requests go to standard error and to the host's log, and a whole
// run of such requests reads back as one JSON line per request.
TEST(CrDumpEndToEnd, StandardOutputCarriesOneJsonLinePerRequest)
{
    DumpHost host;
    const std::vector<std::string> requests = {
        host.params("0000:10:00.0"),  // "FATAL - Can't find device id."
        host.params("0000:11:00.0"),  // "FATAL - crspace read (0xf0014) failed: ..."
        host.params("lid-zz"),        // "-E- ibvsmad : ..."
        host.params(kFailingBdf),    host.params("0000:12:00.0"), host.params(kRefusedBdf),
        host.params("0000:77:00.0"), "{\"devUid\": 7}",           "not json",
    };
    vantrel_test::HostProcess& p = host.process();
    for (const std::string& r : requests) {
        p.send("kivoDebug DebugGetDeviceCrDump 1 " + r);
    }
    p.closeInput();
    std::vector<std::string> lines;
    std::string line;
    while (p.readLine(line, std::chrono::milliseconds(60000))) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), requests.size());
    for (const std::string& l : lines) {
        const Json::Value parsed = vantrel_test::parseJson(l);
        EXPECT_TRUE(parsed.isObject() && parsed.isMember("error")) << l;
    }
    EXPECT_TRUE(p.wait().exited);
    const std::string log = host.root().readLog();
    for (const char* text : {"FATAL - Can't find device id.", "FATAL - crspace read (0xf0014) failed", "-E- ibvsmad"}) {
        EXPECT_NE(p.errorText().find(text), std::string::npos) << text << "\n" << p.errorText();
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
}

// The device libraries have one way out for their diagnostics: standard error
// and the host's log at ERROR, from the device layer's refusals to the firmware
// mailbox's traces (KIVO_DEBUG); standard output keeps the answers alone.
TEST(CrDumpEndToEnd, LibraryDiagnosticsReachTheLogAtError)
{
    DumpHost host({"KIVO_DEBUG=1"});
    const struct {
        const char* method;
        const char* devUid;
        const char* text;
    } cases[] = {
        {kCrDump, kUnknownBdf, "FATAL - Can't find device id."},
        {kFlashDump, "0000:0d:00.0", "Taking semaphore..."},  // the secured-firmware query
    };
    for (const auto& c : cases) {
        const Json::Value answer = host.sync(host.params(c.devUid), c.method);
        EXPECT_TRUE(answer.isMember("result") || answer.isMember("error")) << answer.toStyledString();
    }
    vantrel_test::HostProcess& p = host.process();
    p.closeInput();
    std::string extra;
    EXPECT_FALSE(p.readLine(extra)) << "standard output carries more than the answers: " << extra;
    EXPECT_TRUE(p.wait().exited);
    const std::string log = host.root().readLog();
    for (const auto& c : cases) {
        EXPECT_NE(p.errorText().find(c.text), std::string::npos) << c.text << "\n" << p.errorText();
        const size_t at = log.find(c.text);
        ASSERT_NE(at, std::string::npos) << c.text;
        const size_t start = log.rfind('\n', at) + 1;  // npos + 1: the first line
        EXPECT_NE(log.substr(start, at - start).find(" [ERROR] "), std::string::npos) << log.substr(start, at - start);
    }
}

// Polls of a running dump, which posts lines fast, always read whole lines.
TEST(CrDumpEndToEnd, PollsOfARunningDumpReadWholeLines)
{
    DumpHost host;
    const std::string token = host.startJob(host.params(kAccepted[0].bdf, ",\"dumpCount\":1000"));
    int polls = 0;
    for (; polls < 1000; ++polls) {
        Json::Value answer = host.core("GetApplicationJobStatus", "{\"jobToken\":\"" + token + "\"}");
        ASSERT_TRUE(answer["result"].isArray()) << "poll " << polls << ": " << answer.toStyledString();
        ASSERT_EQ(answer["result"].size(), 1u);
        if (answer["result"][0]["status"].asString() != "Running") {
            break;
        }
    }
    if (polls == 1000) {
        host.waitJob(token);
    }
}

TEST(CrDumpEndToEnd, DeviceInRecoveryModeGetsTheCrSpaceDump)
{
    DumpHost host;
    Json::Value answer = host.sync(host.params(kRecoveryBdf, ",\"runMode\":3"));
    const std::string archive = answer["result"]["dumpFilePath"].asString();
    ASSERT_FALSE(archive.empty()) << answer.toStyledString();
    const std::string xml = archiveMember(archive, archiveMembers(archive).at(0));
    EXPECT_NE(xml.find("<udump name=\"CrSpace\" version=\"1.0\">"), std::string::npos) << xml;
}

// The archive step fails: code 4 naming the file it was at, the XML files stay
// and no archive does, whole or partial. A stand-in tar that fails gives its
// reason; one whose archive is whole but whose final name was taken meanwhile
// leaves that other file as it was.
TEST(CrDumpEndToEnd, FailingArchiverKeepsTheXmlFiles)
{
    const std::string archive = namePattern("0000-03-00.0", "tgz");
    const struct Case {
        const char* name;
        const char* tarBody;
        std::string message;  // a pattern; {dir} is the dump directory
        bool nameTaken;
    } cases[] = {
        {"tar fails", "echo 'tar: stand-in refuses' >&2\nexit 2\n",
         "Failed to write to file {dir}/" + archive + "\\.partial: tar exited with status 2: tar: stand-in refuses",
         false},
        {"final name taken",
         "out=$(readlink /proc/$$/fd/1)\necho other > \"${out%.partial}\"\nPATH=\"${PATH#*:}\" exec tar \"$@\"\n",
         "Failed to rename file {dir}/(" + archive + ")\\.partial to {dir}/\\1: File exists", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        writeStandInTar(bin.path(), c.tarBody);
        std::unique_ptr<DumpHost> host = hostWithTarIn(bin.path());
        const Json::Value error = host->sync(host->params(kAccepted[0].bdf, ",\"dumpCount\":2"))["error"];
        EXPECT_EQ(error["code"].asInt(), 4) << error.toStyledString();
        const std::regex expected(std::regex_replace(c.message, std::regex("\\{dir\\}"), host->dumpDir()));
        EXPECT_TRUE(std::regex_match(error["message"].asString(), expected)) << error["message"].asString();
        size_t xml = 0, others = 0;
        for (const std::string& f : listDir(host->dumpDir())) {
            if (std::regex_match(f, std::regex(namePattern("0000-03-00.0", "xml")))) {
                ++xml;
            } else {
                ++others;
                EXPECT_TRUE(std::regex_match(f, std::regex(archive))) << f;
                EXPECT_EQ(readFile(host->dumpDir() + "/" + f), "other\n") << f;
            }
        }
        EXPECT_EQ(xml, 2u);
        EXPECT_EQ(others, c.nameTaken ? 1u : 0u);
    }
}

// An archive that does not fit on the dump directory's file system: the answer
// names the archive and gives tar's exit and the reason gzip printed. The file
// system is a tmpfs over the dump directory (in a mount namespace of this
// program's own, which the host shares) just large enough for the XML file.
TEST(CrDumpEndToEnd, ArchiveThatDoesNotFitSaysWhy)
{
    const bool ownMounts = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownMounts) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    DumpHost host;
    const Json::Value whole = host.sync(host.params(kAccepted[0].bdf));
    const std::string archive = whole["result"]["dumpFilePath"].asString();
    ASSERT_FALSE(archive.empty()) << whole.toStyledString();
    const size_t xmlBytes = archiveMember(archive, archiveMembers(archive).at(0)).size();
    std::remove(archive.c_str());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const std::string size = "size=" + std::to_string((xmlBytes + page - 1) / page * page) + ",mode=0755";
    ASSERT_EQ(mount("vantrel-test", host.dumpDir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()), 0);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{host.dumpDir()};

    const Json::Value error = host.sync(host.params(kAccepted[0].bdf))["error"];
    EXPECT_EQ(error["code"].asInt(), 4) << error.toStyledString();
    const std::regex message("Failed to write to file " + host.dumpDir() + "/" + namePattern("0000-03-00.0", "tgz") +
                             "\\.partial: tar exited with status 2: gzip: stdout: No space left on device");
    EXPECT_TRUE(std::regex_match(error["message"].asString(), message)) << error["message"].asString();
}

// A long dump: a second dump of the same identifier text is refused at once, another
// text for the same device is not; a cancellation ends it within the run it is in.
TEST(CrDumpEndToEnd, LongDumpIsExclusiveAndCancelledWithinItsRun)
{
    DumpHost host;
    const int runs = 1000000;  // at work until the cancellation, however late it comes
    const std::string token = host.startJob(host.params(kAccepted[0].bdf, ",\"dumpCount\":" + std::to_string(runs)));
    ASSERT_TRUE(host.waitForLines(token, 3));

    Json::Value busy = host.sync(host.params(kAccepted[0].bdf));
    EXPECT_EQ(busy["error"]["code"].asInt(), 12);
    EXPECT_EQ(busy["error"]["message"].asString(), "Cannot run command, another dump command is already running!");
    Json::Value otherText = host.sync(host.params("03:00.0"));
    EXPECT_TRUE(otherText["result"].isMember("dumpFilePath")) << otherText.toStyledString();

    Json::Value cancel = host.core("SetApplicationTerminateJob", "{\"jobToken\":\"" + token + "\"}");
    EXPECT_EQ(cancel["result"].asString(), "Success") << cancel.toStyledString();
    const size_t xmlAtCancel = listDir(host.dumpDir()).size();
    JobReport report = host.waitJob(token);
    EXPECT_EQ(report.last()["status"].asString(), "Terminated");
    EXPECT_EQ(report.last()["extendedStr"].asString(), "Operation Aborted.");
    ASSERT_GE(report.lines.size(), 2u);
    EXPECT_LT(report.lines[report.lines.size() - 2]["progress"].asInt(), 100);
    // What a failure in that run leaves: the finished runs' XML files, no archive.
    const std::vector<std::string> left = listDir(host.dumpDir());
    EXPECT_LE(left.size(), xmlAtCancel + 1);
    for (const std::string& f : left) {
        if (f.find("0000-03-00.0") != std::string::npos) {
            EXPECT_EQ(f.substr(f.size() - 4), ".xml") << f;
        }
    }
    // The busy lock went with the job.
    EXPECT_TRUE(host.sync(host.params(kAccepted[0].bdf))["result"].isMember("dumpFilePath"));
}
