// The backup of a large log file at start-up, through the real host: names
// planted where the copy is made or at the slot are neither written through
// nor waited on, and a host starting while another logs loses none of the
// other's lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/backend/host/log_lock_shim/log_lock_shim.h"
#include "tests/support/host_harness.h"
#include "tests/support/nolink_fs/nolink_fs.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/remove_until_gone.h"
#include "tests/support/scoped_threads.h"

using namespace vantrel_test;

namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anythingAt(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The lines of a text file that hold `text`.
size_t linesWith(const std::string& path, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : readLines(path))
        n += line.find(text) != std::string::npos;
    return n;
}

// The file system the log's directory is on: as it is, or the stand-in
// (tests/support/nolink_fs) for one without a rename that refuses to
// replace, and without links too in one mode.
struct FileSystem {
    const char* name;
    bool standIn;
    nolink_fs::Mode mode;
    int renameErrno;  // 0: EINVAL

    // The environment `env` of a host with `dir` on this file system: the
    // stand-in preloaded after what `env` preloads (the log lock shim, which
    // so sees each call before the stand-in refuses it).
    std::vector<std::string> onIt(const std::string& dir, std::vector<std::string> env) const
    {
        if (!standIn)
            return env;
        nolink_fs::Settings s;
        s.dir = dir;
        s.mode = mode;
        s.renameErrno = renameErrno;
        bool preloads = false;
        for (std::string& e : env)
            if (e.compare(0, 11, "LD_PRELOAD=") == 0) {
                e += ":" VANTREL_NOLINK_FS_LIBRARY;
                preloads = true;
            }
        if (!preloads) {
            env.push_back("LD_PRELOAD=" VANTREL_NOLINK_FS_LIBRARY);
#ifdef __SANITIZE_ADDRESS__
            env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
#endif
        }
        for (const std::string& e : s.env())
            env.push_back(e);
        return env;
    }
};

const FileSystem kFileSystems[] = {
    {"the test's own file system", false, nolink_fs::Mode::Neither, 0},
    {"neither a rename that refuses to replace nor links (FUSE FAT, sshfs)", true, nolink_fs::Mode::Neither, 0},
    {"links but no rename that refuses to replace (NFS)", true, nolink_fs::Mode::LinkOnly, 0},
    {"links, on a kernel without renameat2", true, nolink_fs::Mode::LinkOnly, ENOSYS},
};

// A host whose log file is larger than maxFileSize when it starts.
class LogBackupTest : public ::testing::Test {
protected:
    void SetUp() override { root.writeConfig({testPluginDir()}); }

    void writeProperties(long maxFileSize, int maxBackupIndex)
    {
        writeFile(root.file("vantrel_logging.properties"),
                  "level = DEBUG\nfilename = " + log + "\nmaxFileSize = " + std::to_string(maxFileSize) +
                      "\nmaxBackupIndex = " + std::to_string(maxBackupIndex) + "\n");
    }

    // A host starts with the log holding `old`, past maxFileSize; its bulk
    // copy is held until `meanwhile` ran; it answers one request and ends.
    void startHeldAtTheCopy(const std::string& old, const std::function<void()>& meanwhile)
    {
        startHeld(std::string(VANTREL_SHIM_HOLD_COPY "=") + log, old, meanwhile);
    }

    // The same, held where the shim's setting `hold` says, the log's
    // directory on the stand-in file system `fs`, if any.
    void startHeld(const std::string& hold, const std::string& old, const std::function<void()>& meanwhile,
                   const FileSystem* fs = nullptr)
    {
        ASSERT_TRUE(ownMeetingPlace());
        writeProperties(10, 1);
        writeFile(log, old);
        const std::string report = root.file("shim-report.txt");
        const std::string go = root.file("go");
        std::filesystem::remove(report);
        std::filesystem::remove(go);
        HostOptions held;
        held.extraEnv = withLogLockShim(
            {hold, std::string(VANTREL_SHIM_REPORT "=") + report, std::string(VANTREL_SHIM_GO "=") + go});
        if (fs)
            held.extraEnv = fs->onIt(root.path(), held.extraEnv);
        HostProcess host(root, held);
        ASSERT_TRUE(waitFor([&] { return !readLines(report).empty(); })) << "the host did not reach the hold";
        meanwhile();
        writeFile(go, "");
        EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
        host.closeInput();
        EXPECT_EQ(host.wait().code, 0);
    }

    HostRoot root;
    std::string log = root.logFile();  // another name before a start, for a log in a directory below
    const std::string slot = log + ".1";
    const std::string copying = root.file(".vantrel.log.1.copying");
    const std::string outside = root.file("elsewhere/target");
};

const uid_t kOtherUser = 65534;

// The names in `dir`.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LogBackupTest, PlantedNamesAreNeitherWrittenThroughNorWaitedOn)
{
    enum class Plant { LinkToFile, DanglingLink, Fifo, Directory };
    struct Case {
        const char* name;
        Plant plant;
        bool atSlot;    // planted at the slot itself, not where the copy is made
        bool backedUp;  // else the backup fails: the log is kept and appended
    };
    const Case cases[] = {
        {"a link where the copy is made, to a file elsewhere", Plant::LinkToFile, false, true},
        {"a dangling link where the copy is made", Plant::DanglingLink, false, true},
        {"a FIFO where the copy is made", Plant::Fifo, false, true},
        {"a directory where the copy is made", Plant::Directory, false, false},
        {"the slot a link to a file elsewhere", Plant::LinkToFile, true, false},
        {"the slot a directory", Plant::Directory, true, false},
    };
    const std::string oldLog = "an old line\n" + std::string(100, 'o') + "\n";
    const std::string earlier = "an earlier backup\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.file("elsewhere"));
        std::filesystem::remove_all(copying);
        std::filesystem::remove(slot);
        std::filesystem::create_directories(root.file("elsewhere"));
        writeProperties(10, 1);
        writeFile(log, oldLog);
        const std::string at = c.atSlot ? slot : copying;
        if (!c.atSlot)
            writeFile(slot, earlier);
        switch (c.plant) {
            case Plant::LinkToFile:
                writeFile(outside, "outside\n");
                std::filesystem::create_symlink(outside, at);
                break;
            case Plant::DanglingLink: std::filesystem::create_symlink(outside, at); break;
            case Plant::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Plant::Directory: std::filesystem::create_directory(at); break;
        }

        {
            HostProcess host(root);
            EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0);
        }

        if (c.plant == Plant::LinkToFile)
            EXPECT_EQ(contentOf(outside), "outside\n");
        else
            EXPECT_FALSE(anythingAt(outside));
        const std::string now = contentOf(log);
        EXPECT_NE(now.find("GetApplicationVersion"), std::string::npos) << "the host logs";
        if (c.backedUp) {
            EXPECT_TRUE(isRegularFile(slot));
            EXPECT_EQ(contentOf(slot), oldLog);
            EXPECT_EQ(now.find("an old line"), std::string::npos) << "the log was emptied";
            EXPECT_FALSE(anythingAt(copying));
        } else {
            EXPECT_EQ(now.substr(0, oldLog.size()), oldLog) << "the log was kept";
            if (!c.atSlot) {
                EXPECT_EQ(contentOf(slot), earlier);
            }
            EXPECT_NE(now.find("[WARN] The log was not backed up at this start and keeps its lines: "),
                      std::string::npos)
                << now;
        }
    }
}

// Root's own files in a start directory every user may write (sticky, as
// /tmp is), the log named "./vantrel.log" there; another user plants names
// beside it.
struct StickyStartDirectory {
    HostRoot root;
    std::string start = std::filesystem::canonical(root.path()).string() + "/start";

    StickyStartDirectory(int maxBackupIndex)
    {
        EXPECT_EQ(::mkdir(start.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(start.c_str(), 01777), 0);
        write("vantrel_core.ini",
              "[path]\ntmp_files = work\nlogging_properties = vantrel_logging.properties\n"
              "[plugin]\nsearch_path = \"" +
                  testPluginDir() + "\"\n");
        write("vantrel_logging.properties",
              "level = DEBUG\nfilename = ./vantrel.log\nmaxFileSize = 1000\n"
              "maxBackupIndex = " +
                  std::to_string(maxBackupIndex) + "\n");
    }
    std::string at(const std::string& name) const { return start + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        writeFile(at(name), text);
        EXPECT_EQ(::chmod(at(name).c_str(), 0644), 0);
    }
    void setTime(const std::string& name, time_t when) const
    {
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    void other(const std::string& name) const
    {
        EXPECT_EQ(::lchown(at(name).c_str(), kOtherUser, kOtherUser), 0) << name;
    }
    // Starts a host there, which answers one request and ends.
    void startAndEnd() const
    {
        HostOptions o;
        o.workingDir = start;
        o.setRootDirEnv = false;
        HostProcess host(root, o);
        EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1)
            << host.errorText();
        host.closeInput();
        EXPECT_EQ(host.wait().code, 0) << host.endText();
    }
};

// Another user's directories at every slot of the ring: no start empties
// the log, and each says which slot stands in the way and what to do.
TEST(StickyStartBackup, AnotherUsersDirectoriesAtTheSlotsKeepTheLogAndSaySo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's names need root to make";
    const StickyStartDirectory s(3);
    for (const char* slot : {"vantrel.log.1", "vantrel.log.2", "vantrel.log.3"}) {
        ASSERT_EQ(::mkdir(s.at(slot).c_str(), 0755), 0);
        s.other(slot);
    }
    const std::string old = "an old line\n" + std::string(1000, 'o') + "\n";
    s.write("vantrel.log", old);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        s.startAndEnd();
        const std::string now = contentOf(s.at("vantrel.log"));
        EXPECT_EQ(now.substr(0, old.size()), old) << "the log was emptied";
        EXPECT_EQ(
            linesWith(s.at("vantrel.log"),
                      "vantrel-core [WARN] The log was not backed up at this start and keeps its lines: its "
                      "backup slot ./vantrel.log.1 is a directory: remove it; the next host to start backs it up."),
            static_cast<size_t>(start + 1));
        EXPECT_TRUE(std::filesystem::is_empty(s.at("vantrel.log.1")));
    }
}

// Another user's vantrel.log.0 from 2099, the newest name beside the log:
// the backup goes to the slot after root's newest, and root's older .1 stays.
TEST(StickyStartBackup, AnotherUsersNewestNameDoesNotSteerTheRing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's names need root to make";
    const StickyStartDirectory s(3);
    s.write("vantrel.log.1", "root's earlier backup\n");
    s.setTime("vantrel.log.1", 1000);
    s.write("vantrel.log.0", "theirs\n");
    s.other("vantrel.log.0");
    s.setTime("vantrel.log.0", 4070908800);  // 2099
    const std::string old = "an old line\n" + std::string(1000, 'o') + "\n";
    s.write("vantrel.log", old);
    s.startAndEnd();
    EXPECT_EQ(contentOf(s.at("vantrel.log.1")), "root's earlier backup\n");
    EXPECT_EQ(contentOf(s.at("vantrel.log.2")), old);
    EXPECT_EQ(contentOf(s.at("vantrel.log.0")), "theirs\n");
    EXPECT_EQ(contentOf(s.at("vantrel.log")).find("an old line"), std::string::npos) << "the log was emptied";
}

// The meeting point is removed while a starting host copies the log (the
// copy held until then): the count of emptyings it read before the copy
// belongs to the table removed, so it cannot tell whether another host
// emptied the log meanwhile. It makes no backup, empties nothing and says why.
TEST_F(LogBackupTest, AMeetingPointRemovedDuringTheCopyMakesNoBackup)
{
    const std::string old = "an old line\n";
    startHeldAtTheCopy(old, [] { removeUntilGone("/run/vantrel"); });
    const std::string now = contentOf(log);
    EXPECT_EQ(now.substr(0, old.size()), old) << "the log was emptied";
    EXPECT_FALSE(anythingAt(slot));
    EXPECT_EQ(linesWith(log,
                        "vantrel-core [WARN] The log was not backed up at this start, so that no line another "
                        "host writes to it is lost: the place where the hosts writing it meet to take their lock "
                        "was removed or replaced while this host copied the log (a clean-up of /run, say), so "
                        "this host cannot tell whether another host emptied the log meanwhile; the next host to "
                        "start backs it up."),
              1u)
        << now;
}

// The log emptied during a start's bulk copy (by another host's backup, or a
// clean-up): its lines are backed up or gone, so the start makes no backup
// and has nothing to warn of.
TEST_F(LogBackupTest, ALogEmptiedDuringTheCopyMakesNoBackupAndNoWarning)
{
    startHeldAtTheCopy("an old line\n", [this] { EXPECT_EQ(::truncate(log.c_str(), 0), 0); });
    EXPECT_FALSE(anythingAt(slot));
    EXPECT_EQ(linesWith(log, "[WARN]"), 0u) << contentOf(log);
}

// The log's directory is renamed away during a start's bulk copy and another
// user's directory put at its name (as a member of a group that may write
// the directory above could do): the backup lands beside the log it
// empties, and nothing is made in the other directory.
TEST_F(LogBackupTest, ABackupLandsBesideTheLogWhateverIsRenamedDuringTheCopy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's directory needs root to make";
    const std::string logs = root.file("logs");
    const std::string moved = root.file("moved");
    ASSERT_TRUE(std::filesystem::create_directory(logs));
    log = logs + "/vantrel.log";
    const std::string old = "an old line\n";
    startHeldAtTheCopy(old, [&] {
        ASSERT_EQ(::rename(logs.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
        ASSERT_EQ(::chown(logs.c_str(), kOtherUser, kOtherUser), 0);
    });
    EXPECT_EQ(namesIn(logs), std::vector<std::string>()) << "the other user's directory got a file";
    EXPECT_EQ(contentOf(moved + "/vantrel.log.1"), old);
    const std::string now = contentOf(moved + "/vantrel.log");
    EXPECT_EQ(now.find("an old line"), std::string::npos) << "the log was emptied";
    EXPECT_NE(now.find("GetApplicationVersion"), std::string::npos) << "the host logs";
    EXPECT_EQ(now.find("[WARN]"), std::string::npos) << now;
    EXPECT_EQ(namesIn(moved), (std::vector<std::string>{"vantrel.log", "vantrel.log.1"}));
}

// Another user's file is planted at the free slot after the backup looked at
// it, right before the copy is named and takes the slot: the planted file
// stays as it was, the copy goes nowhere else, and the log keeps its lines
// and says why. So on each file system: where no rename refuses to replace,
// the slot is taken by a link, or, without links either, by making it anew.
TEST_F(LogBackupTest, ANamePlantedAtTheFreeSlotAfterTheLookIsNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to make";
    const std::string old = "an old line\n";
    for (const FileSystem& fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        std::filesystem::remove(slot);
        struct stat planted;
        startHeld(
            std::string(VANTREL_SHIM_HOLD_NAMING "=") + ".vantrel.log.1.copying", old,
            [&] {
                ASSERT_FALSE(anythingAt(slot)) << "the slot was free when looked at";
                writeFile(slot, "planted\n");
                ASSERT_EQ(::chown(slot.c_str(), kOtherUser, kOtherUser), 0);
                ASSERT_EQ(::lstat(slot.c_str(), &planted), 0);
            },
            &fs);
        struct stat now;
        ASSERT_EQ(::lstat(slot.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, planted.st_ino) << "the planted file was replaced";
        EXPECT_EQ(now.st_uid, kOtherUser);
        EXPECT_EQ(contentOf(slot), "planted\n");
        EXPECT_FALSE(anythingAt(copying)) << "the copy was left at its hidden name";
        const std::string text = contentOf(log);
        EXPECT_EQ(text.substr(0, old.size()), old) << "the log was emptied";
        EXPECT_EQ(linesWith(log,
                            "vantrel-core [WARN] The log was not backed up at this start and keeps its lines: its "
                            "backup slot " +
                                slot +
                                " cannot be replaced (File exists): remove what stands there; the next host to "
                                "start backs it up."),
                  1u)
            << text;
        for (const std::string& name : namesIn(root.path()))
            EXPECT_TRUE(name.find("vantrel.log") != 0 || name == "vantrel.log" || name == "vantrel.log.1") << name;
    }
}

// Three starts, each with the log past maxFileSize, on each file system: the
// backups go .1, .2, then .1 again (replacing this user's own earlier
// backup), each holding the lines of the start before, and every line of
// the three hosts is in one file once. Nothing is left under a hidden name.
TEST_F(LogBackupTest, ThreeStartsBackTheLogUpInRingOrderOnEveryFileSystem)
{
    const std::string refused = root.file("refused-calls.txt");
    for (const FileSystem& fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        for (const std::string& name : namesIn(root.path()))
            if (name.find("vantrel.log") != std::string::npos)
                std::filesystem::remove(root.file(name));
        std::filesystem::remove(refused);
        writeProperties(10, 2);
        writeFile(log, "the first line\n");
        for (int start = 1; start <= 3; ++start) {
            HostOptions o;
            o.extraEnv = fs.onIt(root.path(), {std::string(nolink_fs::kLogVar) + "=" + refused});
            HostProcess host(root, o);
            const std::string tag = "start" + std::to_string(start);
            EXPECT_NE(host.request("testEcho Echo 1 {\"tag\":\"" + tag + "\"}").find(tag), std::string::npos);
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0);
        }
        const std::string second = log + ".2";
        const struct {
            const char* tag;
            const std::string& in;
        } expected[] = {{"start1", second}, {"start2", slot}, {"start3", log}};
        for (const auto& e : expected) {
            const std::string line = std::string("params: {\"tag\":\"") + e.tag + "\"}";
            EXPECT_EQ(linesWith(e.in, line), 1u) << e.tag << " in " << e.in << ":\n" << contentOf(e.in);
            EXPECT_EQ(linesWith(log, line) + linesWith(slot, line) + linesWith(second, line), 1u) << e.tag;
        }
        EXPECT_EQ(
            linesWith(log, "the first line") + linesWith(slot, "the first line") + linesWith(second, "the first line"),
            0u)
            << "the first backup, in .1, was replaced by the third";
        for (const std::string& file : {log, slot, second})
            EXPECT_EQ(linesWith(file, "[WARN]"), 0u) << file << ":\n" << contentOf(file);
        for (const std::string& name : namesIn(root.path()))
            EXPECT_TRUE(name.find("vantrel.log") == std::string::npos || name == "vantrel.log" ||
                        name == "vantrel.log.1" || name == "vantrel.log.2")
                << name;
        EXPECT_EQ(fs.standIn, anythingAt(refused)) << "the stand-in refused calls of the backups";
    }
}

// A write of the copy lost at its close, on each stand-in file system: no
// backup, and nothing left of the copy, neither at its hidden name nor in the
// slot the copy was written into where links are refused; the log keeps its
// lines and says why.
TEST_F(LogBackupTest, ACopyLostAtItsCloseLeavesNothingOnAStandIn)
{
    const std::string old = "an old line\n";
    for (const FileSystem& fs : kFileSystems) {
        if (!fs.standIn)
            continue;
        SCOPED_TRACE(fs.name);
        std::filesystem::remove(slot);
        writeProperties(10, 1);
        writeFile(log, old);
        {
            HostOptions o;
            o.extraEnv = fs.onIt(root.path(), {std::string(nolink_fs::kCloseErrnoVar) + "=" + std::to_string(EIO)});
            HostProcess host(root, o);
            EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0);
        }
        const std::string text = contentOf(log);
        EXPECT_EQ(text.substr(0, old.size()), old) << "the log was emptied";
        EXPECT_EQ(linesWith(log,
                            "vantrel-core [WARN] The log was not backed up at this start and keeps its lines: "
                            "its backup " +
                                slot +
                                " cannot be written (Input/output error): make room on the log's file "
                                "system, or mend what the error names; the next host to start backs it up."),
                  1u)
            << text;
        for (const std::string& name : namesIn(root.path()))
            EXPECT_TRUE(name.find("vantrel.log") == std::string::npos || name == "vantrel.log") << name;
    }
}

// The log's directory renamed away, or the log's name taken by another file,
// after the host opened the log and before its backup opens the directory
// (held there): no backup is made anywhere, and the log the host opened keeps
// its lines and says why.
TEST_F(LogBackupTest, ALogNoLongerAtItsNameIsNotBackedUpAndSaysWhy)
{
    const std::string logs = root.file("logs");
    const std::string moved = root.file("moved");
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::string opened;  // the log the host opened, where it is then
        std::string why;
    };
    const Case cases[] = {
        {"the log's directory renamed away", [&] { ASSERT_EQ(::rename(logs.c_str(), moved.c_str()), 0); },
         moved + "/vantrel.log",
         "the log's directory " + logs + "/ cannot be opened (No such file or directory): mend what the error names"},
        {"another file at the log's name",
         [&] {
             ASSERT_EQ(::rename((logs + "/vantrel.log").c_str(), (logs + "/vantrel.log.moved").c_str()), 0);
             writeFile(logs + "/vantrel.log", "another file\n");
         },
         logs + "/vantrel.log.moved",
         "its name " + logs +
             "/vantrel.log no longer leads to the log this host opened (renamed or removed since, by a clean-up, "
             "say)"},
    };
    const std::string old = "an old line\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(logs);
        std::filesystem::remove_all(moved);
        ASSERT_TRUE(std::filesystem::create_directory(logs));
        log = logs + "/vantrel.log";
        startHeld(std::string(VANTREL_SHIM_HOLD_OPEN_DIR "=") + logs, old, c.meanwhile);
        const std::string text = contentOf(c.opened);
        EXPECT_EQ(text.substr(0, old.size()), old) << "the log was emptied";
        EXPECT_NE(text.find("GetApplicationVersion"), std::string::npos) << "the host logs";
        EXPECT_EQ(linesWith(c.opened,
                            "vantrel-core [WARN] The log was not backed up at this start and keeps its "
                            "lines: " +
                                c.why + "; the next host to start backs it up."),
                  1u)
            << text;
        for (const std::string& dir : {logs, moved}) {
            if (!anythingAt(dir))
                continue;
            for (const std::string& name : namesIn(dir))
                EXPECT_TRUE(name == "vantrel.log" || name == "vantrel.log.moved") << "a backup " << name;
        }
    }
}

// Host B starts with the log past maxFileSize and is held right before it
// empties the log after the backup (a stand-in for ftruncate), until host A's
// line reaches the log or A waits for the lock. The lock is given up only
// after the log is emptied: A waits, and its line lands in the emptied log.
// Given up before, A's line would reach the log before it is emptied and be
// in neither file.
TEST_F(LogBackupTest, TheLogIsEmptiedBeforeTheLockIsGivenUp)
{
    ASSERT_TRUE(ownMeetingPlace());  // B holds the lock while paused: no other test's host waits for it
    writeProperties(10, 1);
    HostProcess a(root);
    EXPECT_EQ(parseJson(a.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    const std::string report = root.file("shim-report.txt");
    HostOptions held;
    held.extraEnv = withLogLockShim({std::string(VANTREL_SHIM_TRUNCATE_LOG "=") + log,
                                     std::string(VANTREL_SHIM_WATCH_PID "=") + std::to_string(a.pid()),
                                     std::string(VANTREL_SHIM_REPORT "=") + report});
    HostProcess b(root, held);
    ASSERT_TRUE(waitFor([&] { return !readLines(report).empty(); })) << "the host did not back the log up";
    // The request ends by its bound; a host ended fails the test.
    ScopedThreads requestToA;
    requestToA.start([&] {
        EXPECT_NE(a.request("testEcho Echo 1 {\"tag\":\"while-emptied\"}").find("while-emptied"), std::string::npos);
    });
    EXPECT_EQ(parseJson(b.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    requestToA.joinAll();
    for (HostProcess* host : {&a, &b}) {
        host->closeInput();
        EXPECT_EQ(host->wait().code, 0);
    }
    const std::vector<std::string> said = readLines(report);
    EXPECT_EQ(said, (std::vector<std::string>{"paused", "the other host waits"}));
    EXPECT_EQ(linesWith(log, "\"tag\":\"while-emptied\"") + linesWith(slot, "\"tag\":\"while-emptied\""), 1u)
        << "the line of the other host is in the backup or the emptied log";
}

// Host A logs request after request while host B starts, again and again,
// each time finding the log past maxFileSize: every line A wrote is in one
// backup or in the log, once.
TEST_F(LogBackupTest, AHostStartingWhileAnotherLogsLosesNoneOfItsLines)
{
    const long kMaxFileSize = 200000;
    const int kStarts = 5;
    writeProperties(kMaxFileSize, 20);
    HostProcess a(root);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    ScopedThreads driver([&] { stop = true; });
    driver.start([&] {
        const std::string pad(200, 'p');
        for (int i = 0; !stop; ++i) {
            a.request("testEcho Echo 1 {\"tag\":\"a" + std::to_string(i) + "\",\"pad\":\"" + pad + "\"}");
            answered = i + 1;
        }
    });
    for (int start = 0; start < kStarts && !HasFailure(); ++start) {
        const auto logSize = [&] {
            struct stat st;
            return ::stat(log.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
        };
        // Past the limit, with a copy long enough for A to log meanwhile.
        ASSERT_TRUE(waitFor([&] { return logSize() > 2 * kMaxFileSize; }));
        HostProcess b(root);
        EXPECT_EQ(parseJson(b.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
        b.closeInput();
        EXPECT_EQ(b.wait().code, 0);
    }
    stop = true;
    driver.joinAll();
    a.closeInput();
    EXPECT_EQ(a.wait().code, 0);

    std::vector<std::string> files = {log};
    for (int n = 1; n <= kStarts; ++n) {
        files.push_back(log + "." + std::to_string(n));
        EXPECT_TRUE(isRegularFile(files.back())) << "each start backs the log up: " << files.back();
    }
    std::map<int, int> seen;
    const std::regex tag(R"re(params: \{"tag":"a(\d+)")re");
    for (const std::string& file : files)
        for (const std::string& line : readLines(file)) {
            std::smatch m;
            if (std::regex_search(line, m, tag))
                ++seen[std::stoi(m[1])];
        }
    ASSERT_GT(answered.load(), 0);
    for (int i = 0; i < answered.load(); ++i)
        EXPECT_EQ(seen[i], 1) << "the line of request a" << i;
}

}  // namespace
