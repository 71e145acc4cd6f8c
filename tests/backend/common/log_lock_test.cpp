// The lock the processes logging to one file share, met at the user's
// meeting point: a holder that ends in the middle of a line leaves the lock
// excluding and the next line on a line of its own; a meeting point that is
// not the user's own is never used, and the host logs without exclusion and
// says why and what to do; a meeting point removed is met again; a wait
// that runs out sleeps, says so, and is not given up for good; a host that
// cannot take the lock does not empty the log. Every test runs with a
// meeting place of its own (tests/support/own_meeting_place.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/log_meeting_point.h"
#include "backend/common/src/log_write_lock.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/whole_append.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/log_lock_probe.h"
#include "tests/backend/common/logger_fixture.h"
#include "tests/backend/common/stepped_child.h"
#include "tests/backend/common/temp_dir.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/time_bound.h"
#include "tests/support/remove_until_gone.h"

namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
const char* const kWithoutTheLock = "Log lines are written without the lock shared with other hosts writing this log: ";
const uid_t kOtherUser = 65534;
const char* const kPlace = "/run/vantrel";
const char* const kFile = "/run/vantrel/log-locks";

// In a child: the lock of the log file, taken with the log open for appending
// and reading.
struct HeldLock {
    int fd;
    vantrel_ifc::LogWriteLock lock;
};

HeldLock openTheLock(const std::string& log)
{
    HeldLock held;
    held.fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);  // as the logger opens it
    struct stat st;
    if (held.fd < 0 || ::fstat(held.fd, &st) != 0)
        _exit(2);
    held.lock = vantrel_ifc::openLogWriteLock(held.fd, st);
    return held;
}

HeldLock takeTheLock(const std::string& log)
{
    HeldLock held = openTheLock(log);
    if (!vantrel_ifc::lockLogWrite(held.lock))
        _exit(3);
    return held;
}

// Another process that holds the log's lock, gives it up and takes it again
// at each go: it says "held" or "free" once there.
void holdTheLock(const std::string& log, SteppedChild& self)
{
    HeldLock held = takeTheLock(log);
    for (;;) {
        self.sayAndWait("held");
        vantrel_ifc::unlockLogWrite(held.lock);
        self.sayAndWait("free");
        if (!vantrel_ifc::lockLogWrite(held.lock))
            _exit(3);
    }
}

void expectToHear(SteppedChild& child, const std::string& what, vantrel_test::Bound bound = std::chrono::seconds(10))
{
    std::string line;
    ASSERT_TRUE(child.hear(&line, bound)) << "waiting for \"" << what << "\"";
    ASSERT_EQ(line, what);
}

// The main thread of `pid` waits in a futex: the number of the system call
// it is in comes first in /proc/<pid>/syscall.
bool waitsInFutex(pid_t pid)
{
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
    return text.compare(0, 4, "202 ") == 0;  // futex on x86-64
}

// The address of the futex the main thread of `pid` waits in (the first
// argument of the call in /proc/<pid>/syscall); empty when it waits in none.
std::string futexWaitedIn(pid_t pid)
{
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
    if (text.compare(0, 4, "202 ") != 0)
        return std::string();
    return text.substr(4, text.find(' ', 4) - 4);
}

bool logHolds(const std::string& log, const std::string& text)
{
    return readFile(log).find(text) != std::string::npos;
}

void removeMeetingPlace()
{
    ::chmod("/run", 0755);
    vantrel_test::removeUntilGone(kPlace);
    vantrel_test::removeUntilGone("/run/elsewhere");
}

class IfcLogLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vantrel_test::ownMeetingPlace()) << "no namespaces of the test's own";
        removeMeetingPlace();
    }
    void TearDown() override { removeMeetingPlace(); }
};

// A process ends holding the lock, in the middle of a line or after a whole
// one. The next taker gets the lock and holds it (another process cannot
// take it meanwhile), ends a piece (and only a piece) with a line feed, and
// gives it up whole (others may take it after); the line of the next host
// starts a line of its own, and nothing says lines go without the lock.
TEST_F(IfcLogLock, AHolderThatEndsLeavesTheLockExcludingAndAPieceEnded)
{
    const struct Case {
        const char* left;
        const char* firstLine;
    } cases[] = {{"a piece of a line", "a piece of a line"}, {"a whole line\n", "a whole line"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        const LogInTempDir files;
        writeFile(files.log, "");
        ChildResult died = runInChild([&] {
            HeldLock held = takeTheLock(files.log);
            (void)vantrel_ifc::appendWhole(held.fd, c.left, std::strlen(c.left), true);
            _exit(0);  // holding the lock
        });
        EXPECT_CHILD_OK(died);

        ChildResult next = runInChild([&] {
            const LogLockProbe probe(files.log);
            HeldLock held = takeTheLock(files.log);
            std::printf("others may lock while held %d\n", probe.othersMayLock() ? 1 : 0);
            (void)vantrel_ifc::appendWhole(held.fd, "the next taker's line\n");
            vantrel_ifc::unlockLogWrite(held.lock);
            std::printf("others may lock after %d\n", probe.othersMayLock() ? 1 : 0);
            const char* warning = vantrel_ifc::takeLogWriteWarning(held.lock);
            std::printf("warning: %s\n", warning ? warning : "none");
        });
        EXPECT_CHILD_OK(next);
        EXPECT_EQ(next.output, "others may lock while held 0\nothers may lock after 1\nwarning: none\n");

        ChildResult host = runInChild([&] {
            MLogger::initializeLogging(files.props);
            MLogger::getInstance("m").info("the next host's line");
        });
        EXPECT_CHILD_OK(host);
        const std::vector<std::string> got = lines(readFile(files.log));
        ASSERT_EQ(got.size(), 3u) << readFile(files.log);
        EXPECT_EQ(got[0], c.firstLine);
        EXPECT_EQ(got[1], "the next taker's line");
        EXPECT_TRUE(std::regex_match(got[2], std::regex(kStamp + R"(m        \[INFO\] the next host's line)")))
            << got[2];
        const LogLockProbe probe(files.log);
        EXPECT_TRUE(probe.othersMayLock()) << "the lock is free and whole at the end";
    }
}

std::string modeOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%s %o uid %u",
                  S_ISDIR(st.st_mode)   ? "dir"
                  : S_ISREG(st.st_mode) ? "file"
                                        : "other",
                  st.st_mode & 07777, static_cast<unsigned>(st.st_uid));
    return text;
}

// The log of one line of a host running as `uid`, in a directory of that user's.
std::vector<std::string> logAs(uid_t uid)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    EXPECT_EQ(::chown(dir.path().c_str(), uid, uid), 0);
    ChildResult r = runInChild([&] {
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            _exit(2);
        MLogger::initializeLogging(props);
        MLogger::getInstance("m").info("a line");
    });
    EXPECT_CHILD_OK(r);
    return lines(readFile(log));
}

// Root's hosts meet in /run/vantrel, another user's in that user's runtime
// directory; each makes the place when missing, its own and closed to others,
// and says nothing of it. A user without a runtime directory logs without
// exclusion and says so.
TEST_F(IfcLogLock, HostsMeetInAPlaceOfTheirUsersOwn)
{
    ASSERT_EQ(logAs(0).size(), 1u);
    EXPECT_EQ(modeOf(kPlace), "dir 700 uid 0");
    EXPECT_EQ(modeOf(kFile), "file 600 uid 0");
    struct stat st;
    ASSERT_EQ(::stat(kFile, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(vantrel_ifc::LogLockTable)));

    const uid_t user = 40000 + static_cast<uid_t>(::getpid() % 20000);
    const std::string runtime = "/run/user/" + std::to_string(user);
    boost::filesystem::remove_all(runtime);
    const std::vector<std::string> without = logAs(user);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        without[0],
        std::regex(kStamp + R"(vantrel-core \[WARN\] )" + kWithoutTheLock +
                   "directory above the log lock directory does not exist: " + runtime +
                   ", so the hosts of this user cannot meet at " + runtime + "/vantrel to take it: " + runtime +
                   " is made for this user by their login session and is there only while "
                   "they are logged in, or always once lingering is on for them \\(loginctl "
                   "enable-linger " +
                   std::to_string(user) +
                   "\\): start the host from a login session of this user, or turn "
                   "lingering on\\.")))
        << without[0];

    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chown(runtime.c_str(), user, user), 0);
    EXPECT_EQ(logAs(user).size(), 1u);
    EXPECT_EQ(modeOf(runtime + "/vantrel"), "dir 700 uid " + std::to_string(user));
    EXPECT_EQ(modeOf(runtime + "/vantrel/log-locks"), "file 600 uid " + std::to_string(user));
    boost::filesystem::remove_all(runtime);
}

void makeByAHost()
{
    ASSERT_EQ(logAs(0).size(), 1u);
}

// The meeting point's file made by a host, then one field of its header
// changed, the rest as made: each is checked on its own.
void madeWithHeaderField(size_t offset, uint32_t value)
{
    makeByAHost();
    const int fd = ::open(kFile, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)), static_cast<ssize_t>(sizeof value));
    ::close(fd);
}

TEST_F(IfcLogLock, AMeetingPointThatIsNotTheUsersOwnIsNeverUsed)
{
    const std::string placeAgain = ": remove it; the next host makes it anew, this user's, mode 0700";
    const std::string fileAgain = ": remove it; the next host makes it anew";
    const struct Case {
        const char* name;
        void (*plant)();
        std::string why;
    } cases[] = {
        {"the place made by another user",
         [] {
             ASSERT_EQ(::mkdir(kPlace, 0700), 0);
             ASSERT_EQ(::chown(kPlace, kOtherUser, kOtherUser), 0);
         },
         "log lock directory is owned by another user: /run/vantrel" + placeAgain},
        {"the place open to others",
         [] {
             ASSERT_EQ(::mkdir(kPlace, 0700), 0);
             ASSERT_EQ(::chmod(kPlace, 0755), 0);
         },
         "/run/vantrel is open to other users" + placeAgain},
        {"the place writable by others",
         [] {
             ASSERT_EQ(::mkdir(kPlace, 0700), 0);
             ASSERT_EQ(::chmod(kPlace, 01777), 0);
         },
         "log lock directory is writable by group or others: /run/vantrel" + placeAgain},
        {"the place a link to a directory of root's",
         [] {
             ASSERT_EQ(::mkdir("/run/elsewhere", 0700), 0);
             ASSERT_EQ(::symlink("/run/elsewhere", kPlace), 0);
         },
         "log lock directory is reached through a link: /run/vantrel" + placeAgain},
        {"the place a file", [] { writeFile(kPlace, ""); },
         "log lock directory is not a directory: /run/vantrel" + placeAgain},
        {"a directory above writable by others", [] { ASSERT_EQ(::chmod("/run", 01777), 0); },
         "directory above the log lock directory is writable by group or others: /run, so the hosts of this user "
         "cannot meet at /run/vantrel to take it: make every directory above it root's or this user's, writable by "
         "no one else"},
        {"the file made whole, then handed to another user",
         [] {
             makeByAHost();
             ASSERT_EQ(::chown(kFile, kOtherUser, kOtherUser), 0);
         },
         "/run/vantrel/log-locks is another user's (uid 65534)" + fileAgain},
        {"the file open to others",
         [] {
             makeByAHost();
             ASSERT_EQ(::chmod(kFile, 0644), 0);
         },
         "/run/vantrel/log-locks is open to other users" + fileAgain},
        {"the file with a second name",
         [] {
             makeByAHost();
             ASSERT_EQ(::link(kFile, "/run/vantrel/second"), 0);
         },
         "/run/vantrel/log-locks has a second name" + fileAgain},
        {"the file a link to a file made whole",
         [] {
             makeByAHost();
             ASSERT_EQ(::mkdir("/run/elsewhere", 0700), 0);
             ASSERT_EQ(::rename(kFile, "/run/elsewhere/log-locks"), 0);
             ASSERT_EQ(::symlink("/run/elsewhere/log-locks", kFile), 0);
         },
         "/run/vantrel/log-locks is a symbolic link" + fileAgain},
        {"the file of another size",
         [] {
             ASSERT_EQ(::mkdir(kPlace, 0700), 0);
             writeFile(kFile, std::string(4096, '\0'));
             ASSERT_EQ(::chmod(kFile, 0600), 0);
         },
         "/run/vantrel/log-locks is of another kind" + fileAgain},
        {"the file of the size, not made by a host",
         [] {
             ASSERT_EQ(::mkdir(kPlace, 0700), 0);
             writeFile(kFile, std::string(sizeof(vantrel_ifc::LogLockTable), '\0'));
             ASSERT_EQ(::chmod(kFile, 0600), 0);
         },
         "/run/vantrel/log-locks is of another kind" + fileAgain},
        {"the file made by a host, another magic",
         [] { madeWithHeaderField(offsetof(vantrel_ifc::LogLockTable, magic), 0x676f6c76); },
         "/run/vantrel/log-locks is of another kind" + fileAgain},
        {"the file made by a host, another version",
         [] { madeWithHeaderField(offsetof(vantrel_ifc::LogLockTable, version), 1); },
         "/run/vantrel/log-locks is of another kind" + fileAgain},
        {"the file made by a host, another number of slots",
         [] { madeWithHeaderField(offsetof(vantrel_ifc::LogLockTable, slots), 128); },
         "/run/vantrel/log-locks is of another kind" + fileAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeMeetingPlace();
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> got = logAs(0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].substr(got[0].find(" vantrel-core ") + 1),
                  std::string("vantrel-core [WARN] ") + kWithoutTheLock + c.why + ".");
        EXPECT_TRUE(std::regex_match(got[1], std::regex(kStamp + R"(m        \[INFO\] a line)"))) << got[1];
    }
}

// A host that logs without the lock (its meeting point is another user's)
// cuts back no line that does not fit on a full disk: another host's line
// may follow its piece. The piece stays, with the WARN line before it.
TEST_F(IfcLogLock, WithoutTheLockALineThatDoesNotFitIsNotCutBack)
{
    ASSERT_EQ(::mkdir(kPlace, 0700), 0);
    ASSERT_EQ(::chown(kPlace, kOtherUser, kOtherUser), 0);
    const LogInTempDir files;
    ChildResult host = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        MLogger::initializeLogging(files.props);
        limitFileSize(static_cast<rlim_t>(fileSize(files.log)) + 10);
        MLogger::getInstance("m").info("a line longer than the room left");
    });
    EXPECT_CHILD_OK(host);
    const std::string text = readFile(files.log);
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 2u) << text;
    EXPECT_NE(got[0].find(kWithoutTheLock), std::string::npos) << got[0];
    EXPECT_EQ(got[1].size(), 10u) << "the piece of the line that fit stays: " << got[1];
}

// Two logs may share a slot of the table. A holder that ends in the middle of
// a line of one leaves its piece to the next writer of that log, also when
// the next taker of the slot writes the other one: that taker leaves a mark,
// and the first writer of the dead holder's log ends the piece.
TEST_F(IfcLogLock, APieceLeftInALogThatSharesItsSlotIsEndedByThatLogsNextWriter)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");

    // Holding the log's lock, it tries the lock of one new file after another
    // until one is refused: that file's log shares the slot. It then leaves a
    // piece in the log and ends, holding the lock.
    ChildResult died = runInChild([&] {
        writeFile(log, "");
        HeldLock held = takeTheLock(log);
        for (int i = 0; i < 4096; ++i) {
            const std::string other = dir / ("other-" + std::to_string(i) + ".log");
            writeFile(other, "");
            HeldLock tried = openTheLock(other);
            if (!vantrel_ifc::tryLockLogWrite(tried.lock)) {
                std::printf("%s", other.c_str());
                std::fflush(stdout);
                (void)vantrel_ifc::appendWhole(held.fd, "a piece of a line");
                _exit(0);  // holding the lock of both logs' slot
            }
            vantrel_ifc::unlockLogWrite(tried.lock);
            ::close(tried.fd);  // the file stays, so that the next one is a new inode
        }
        _exit(4);  // no log shares the slot
    });
    EXPECT_CHILD_OK(died);
    const std::string other = died.output;
    ASSERT_FALSE(other.empty());

    ChildResult otherLog = runInChild([&] {
        HeldLock held = takeTheLock(other);
        (void)vantrel_ifc::appendWhole(held.fd, "the other log's line\n");
        vantrel_ifc::unlockLogWrite(held.lock);
    });
    EXPECT_CHILD_OK(otherLog);
    EXPECT_EQ(readFile(other), "the other log's line\n") << "the piece is not this log's to end";

    ChildResult host = runInChild([&] {
        MLogger::initializeLogging(props);
        MLogger::getInstance("m").info("the next host's line");
    });
    EXPECT_CHILD_OK(host);
    const std::vector<std::string> got = lines(readFile(log));
    ASSERT_EQ(got.size(), 2u) << readFile(log);
    EXPECT_EQ(got[0], "a piece of a line");
    EXPECT_TRUE(std::regex_match(got[1], std::regex(kStamp + R"(m        \[INFO\] the next host's line)"))) << got[1];
}

// A host logs, the meeting point is removed, and on the host's first line of
// a later second it meets again at a new one, which it makes: a process that
// holds the new one's lock makes the host's next line wait for it.
TEST_F(IfcLogLock, AMeetingPointRemovedIsMetAgain)
{
    const LogInTempDir files;
    SteppedChild host([&](SteppedChild& self) {
        MLogger::initializeLogging(files.props);
        MLogger& l = MLogger::getInstance("m");
        l.info("before");
        self.sayAndWait("logged");
        const time_t removedIn = ::time(nullptr);
        while (::time(nullptr) == removedIn)
            ::usleep(20000);
        l.info("met again");
        self.sayAndWait("logged");
        l.info("waits for the new one's holder");
        self.say("logged");
    });
    expectToHear(host, "logged");
    struct stat old;
    ASSERT_EQ(::stat(kFile, &old), 0);
    removeMeetingPlace();
    host.go();
    expectToHear(host, "logged");
    struct stat made;
    ASSERT_EQ(::stat(kFile, &made), 0) << "the host made the meeting point again";

    SteppedChild holder([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(holder, "held");
    host.go();
    ASSERT_TRUE(vantrel_test::waitFor(
        [&] { return waitsInFutex(host.pid()) || logHolds(files.log, "waits for the new one's holder"); }));
    EXPECT_FALSE(logHolds(files.log, "waits for the new one's holder")) << "the line did not wait for the lock";
    holder.go();
    expectToHear(host, "logged");
    EXPECT_TRUE(logHolds(files.log, "waits for the new one's holder"));
}

long long cpuMilliseconds()
{
    struct rusage use;
    ::getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000LL + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

// Another process holds the lock past the bound. Four threads of a host log
// a line each: they sleep (a few milliseconds of CPU in all), their lines
// are written once the bound ran out, and one WARN line says why and what
// to do. Once the holder gave the lock up and a line took it, the next line
// waits for the lock again.
TEST_F(IfcLogLock, AWaitThatRunsOutSleepsSaysSoAndIsTriedAgain)
{
    const LogInTempDir files;
    writeFile(files.log, "");
    SteppedChild holder([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(holder, "held");

    SteppedChild host([&](SteppedChild& self) {
        MLogger::initializeLogging(files.props);
        MLogger& l = MLogger::getInstance("m");
        const long long before = cpuMilliseconds();
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&l, i] { l.info("thread %d", i); });
        for (std::thread& t : threads)
            t.join();
        self.sayAndWait("cpu " + std::to_string(cpuMilliseconds() - before));
        l.info("took the lock again");
        self.sayAndWait("logged");
        l.info("waits again");
        self.say("logged");
    });
    std::string cpu;
    ASSERT_TRUE(host.hear(&cpu, vantrel_test::Bound(vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10)))
        << "the lines were not written within the lock's bound";
    ASSERT_EQ(cpu.compare(0, 4, "cpu "), 0) << cpu;
    EXPECT_LT(std::stoll(cpu.substr(4)), 300) << "milliseconds of CPU the four waits took";
    const std::vector<std::string> got = lines(readFile(files.log));
    ASSERT_EQ(got.size(), 5u) << readFile(files.log);
    std::vector<std::string> warnings;
    for (const std::string& line : got)
        if (line.find(" vantrel-core [WARN] ") != std::string::npos)
            warnings.push_back(line.substr(line.find(" vantrel-core ") + 1));
    ASSERT_EQ(warnings.size(), 1u) << readFile(files.log);
    EXPECT_EQ(warnings[0],
              std::string("vantrel-core [WARN] ") + kWithoutTheLock +
                  "another host held it for longer than a line waits (10 s), stopped while it wrote (by SIGSTOP or a "
                  "debugger, say); lines go on without it until they get it again: let that host go on, or end it.");

    holder.go();
    expectToHear(holder, "free");
    host.go();
    expectToHear(host, "logged");
    holder.go();
    expectToHear(holder, "held");
    host.go();
    ASSERT_TRUE(vantrel_test::waitFor([&] { return waitsInFutex(host.pid()) || logHolds(files.log, "waits again"); }));
    EXPECT_FALSE(logHolds(files.log, "waits again")) << "after the lock was taken again, a line waits for it";
    holder.go();
    expectToHear(host, "logged");
    EXPECT_EQ(lines(readFile(files.log)).size(), 7u) << readFile(files.log);
}

// A host starting with its log past maxFileSize while another process holds
// the lock past the bound makes no backup and empties nothing: the log keeps
// every line, and two WARN lines say why.
TEST_F(IfcLogLock, AHostThatCannotTakeTheLockMakesNoBackup)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\nmaxFileSize = 10\n");
    const std::string old = "an old line\nanother old line\n";
    writeFile(log, old);
    SteppedChild holder([&](SteppedChild& self) { holdTheLock(log, self); });
    expectToHear(holder, "held");
    ChildResult host = runInChild([&] {
        MLogger::initializeLogging(props);
        MLogger::getInstance("m").info("a line");
    });
    EXPECT_CHILD_OK(host);
    const std::string text = readFile(log);
    EXPECT_EQ(text.substr(0, old.size()), old) << "the log was emptied";
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 5u) << text;
    EXPECT_NE(got[2].find(kWithoutTheLock), std::string::npos) << got[2];
    EXPECT_EQ(got[3].substr(got[3].find(" vantrel-core ") + 1),
              "vantrel-core [WARN] The log was not backed up at this start, so that no line another host writes to "
              "it is lost: this host could not take the lock shared with the other hosts writing it (the line before "
              "says why, and what to do); the next host to start with the lock backs it up.");
    EXPECT_TRUE(std::regex_match(got[4], std::regex(kStamp + R"(m        \[INFO\] a line)"))) << got[4];
    EXPECT_FALSE(boost::filesystem::exists(log + ".1"));
    EXPECT_FALSE(boost::filesystem::exists(dir / ".vantrel.log.1.copying"));
}

// A host whose wait for the lock ran out writes without it, and says so in
// the table first. A host starting meanwhile with the log past maxFileSize
// takes the lock once free, sees that write within the bound and empties
// nothing: the unlocked writer's next line may land at any moment. And while
// a holder empties the log, a line of a host whose wait ran out waits for
// the lock rather than write into the emptying.
TEST_F(IfcLogLock, AHostWritingWithoutTheLockKeepsTheLogFromBeingEmptied)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\nmaxFileSize = 10\n");
    const std::string old = "an old line\n";
    writeFile(log, old);
    SteppedChild holder([&](SteppedChild& self) { holdTheLock(log, self); });
    expectToHear(holder, "held");
    SteppedChild writer([&](SteppedChild& self) {
        MLogger::initializeLogging(props);
        MLogger& l = MLogger::getInstance("w");
        l.info("after the wait ran out");
        self.sayAndWait("logged");
        l.info("while the starting host waits");
        self.sayAndWait("logged");
        l.info("while the log is emptied");
        self.say("logged");
    });
    // Its own start finds the log past maxFileSize too: it waits the bound
    // for the lock, then its line.
    const vantrel_test::Bound twoWaits =
        vantrel_test::Bound(2 * vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10);
    expectToHear(writer, "logged", twoWaits);

    SteppedChild starting([&](SteppedChild& self) {
        MLogger::initializeLogging(props);
        self.say("started");
    });
    ASSERT_TRUE(vantrel_test::waitFor([&] { return waitsInFutex(starting.pid()); })) << "it waits for the lock";
    writer.go();
    expectToHear(writer, "logged");
    holder.go();
    expectToHear(holder, "free");
    expectToHear(starting, "started");
    const std::string text = readFile(log);
    EXPECT_EQ(text.substr(0, old.size()), old) << "the log was emptied";
    EXPECT_FALSE(boost::filesystem::exists(log + ".1"));
    EXPECT_NE(text.find("vantrel-core [WARN] The log was not backed up at this start, so that no line another host "
                        "writes to it is lost: another host wrote to it without the lock within the last 10 s, its "
                        "wait for the lock having run out (its line \"Log lines are written without the lock shared "
                        "with other hosts writing this log\" says why, and what to do); the next host to start while "
                        "every host has the lock backs it up.\n"),
              std::string::npos)
        << text;
    for (const char* line : {"after the wait ran out", "while the starting host waits"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    SteppedChild emptying([&](SteppedChild& self) {
        HeldLock held = takeTheLock(log);
        (void)vantrel_ifc::beginEmptying(held.lock);
        self.sayAndWait("emptying");
        vantrel_ifc::endEmptying(held.lock);
        vantrel_ifc::unlockLogWrite(held.lock);
        self.say("done");
    });
    expectToHear(emptying, "emptying");
    writer.go();
    ASSERT_TRUE(
        vantrel_test::waitFor([&] { return waitsInFutex(writer.pid()) || logHolds(log, "while the log is emptied"); }));
    EXPECT_FALSE(logHolds(log, "while the log is emptied")) << "written into the emptying";
    emptying.go();
    expectToHear(emptying, "done");
    expectToHear(writer, "logged");
    EXPECT_TRUE(logHolds(log, "while the log is emptied"));
}

// When a host last wrote a line of the log without the lock, as the
// meeting point's table holds it in the log's slot (0: never). The slot is
// the one whose holder named the log.
int64_t unlockedWriteOf(const std::string& log)
{
    struct stat st;
    const int fd = ::open(kFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::stat(log.c_str(), &st) != 0)
        return -1;
    int64_t at = -1;
    for (size_t i = 0; i < vantrel_ifc::kLogLockSlots && at < 0; ++i) {
        vantrel_ifc::LogLockSlot slot;
        const off_t offset = static_cast<off_t>(offsetof(vantrel_ifc::LogLockTable, slot) + i * sizeof slot);
        if (::pread(fd, &slot, sizeof slot, offset) == static_cast<ssize_t>(sizeof slot) &&
            slot.dev.load() == static_cast<uint64_t>(st.st_dev) && slot.ino.load() == static_cast<uint64_t>(st.st_ino))
            at = slot.unlockedAt.load();
    }
    ::close(fd);
    return at;
}

// The holder empties the log with no look at the table to come (right
// before the emptying itself; a host of an earlier version marks its whole
// backup's end so): a line whose wait runs out marks the table and waits
// again, however many of its waits run out, and lands after the emptying.
TEST_F(IfcLogLock, ALineWaitsOutAnEmptyingWithNoLookToCome)
{
    const LogInTempDir files;
    writeFile(files.log, "an old line\n");
    SteppedChild emptying([&](SteppedChild& self) {
        HeldLock held = takeTheLock(files.log);
        (void)vantrel_ifc::beginEmptying(held.lock);
        (void)vantrel_ifc::emptyingNow(held.lock);
        self.sayAndWait("emptying");
        (void)!::ftruncate(held.fd, 0);
        vantrel_ifc::endEmptying(held.lock);
        vantrel_ifc::unlockLogWrite(held.lock);
        self.say("emptied");
    });
    expectToHear(emptying, "emptying");
    SteppedChild writer([&](SteppedChild& self) {
        MLogger::initializeLogging(files.props);
        MLogger::getInstance("w").info("after the emptying");
        self.say("logged");
    });
    const vantrel_test::Bound aWait = vantrel_test::Bound(vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10);
    int64_t first = 0;
    ASSERT_TRUE(vantrel_test::waitFor([&] { return (first = unlockedWriteOf(files.log)) > 0; }, aWait))
        << "the first wait that ran out is not marked";
    ASSERT_TRUE(vantrel_test::waitFor([&] { return unlockedWriteOf(files.log) != first; }, aWait))
        << "the line did not wait again";
    EXPECT_EQ(readFile(files.log), "an old line\n") << "written into the emptying";
    emptying.go();
    expectToHear(emptying, "emptied");
    expectToHear(writer, "logged");
    const std::string text = readFile(files.log);
    EXPECT_EQ(text.find("an old line"), std::string::npos) << text;
    EXPECT_NE(text.find("after the emptying"), std::string::npos) << text;
}

// A line waits for the lock of the meeting point it met at; meanwhile that
// one is removed and another host holds the lock of the new one. Once the
// line has the old one's lock, it finds the meeting point moved and waits
// for the new one's holder instead of writing.
TEST_F(IfcLogLock, ALineThatWaitedLooksAtTheMeetingPointAgain)
{
    const LogInTempDir files;
    writeFile(files.log, "");
    SteppedChild first([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(first, "held");
    SteppedChild host([&](SteppedChild& self) {
        MLogger::initializeLogging(files.props);
        self.sayAndWait("started");
        MLogger::getInstance("m").info("written once it holds the lock of the meeting point there now");
        self.say("logged");
    });
    expectToHear(host, "started");
    host.go();
    ASSERT_TRUE(vantrel_test::waitFor([&] { return !futexWaitedIn(host.pid()).empty(); }));
    const std::string oldOne = futexWaitedIn(host.pid());

    removeMeetingPlace();
    SteppedChild second([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(second, "held");
    first.go();
    expectToHear(first, "free");
    const auto waitsForTheNewOne = [&] {
        const std::string at = futexWaitedIn(host.pid());
        return !at.empty() && at != oldOne;
    };
    ASSERT_TRUE(vantrel_test::waitFor([&] { return waitsForTheNewOne() || logHolds(files.log, "written once"); }));
    EXPECT_FALSE(logHolds(files.log, "written once")) << "written while the new meeting point's lock was held";
    second.go();
    expectToHear(host, "logged");
    EXPECT_TRUE(logHolds(files.log, "written once"));
}

// A line waits for the lock of the meeting point it met at, held by a
// process stopped there, and its wait runs out; meanwhile that meeting point
// was removed and another process holds the lock of the new one. The line
// moves to the new one, only tries its lock and goes without it: marked in
// the new one's table, so that a backup ending under that lock keeps the log.
TEST_F(IfcLogLock, ALineWhoseWaitRanOutAtARemovedMeetingPointIsMarkedAtTheNewOne)
{
    const LogInTempDir files;
    writeFile(files.log, "");
    SteppedChild first([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(first, "held");
    SteppedChild line([&](SteppedChild& self) {
        HeldLock opened = openTheLock(files.log);
        self.sayAndWait("met");
        self.say(vantrel_ifc::lockLogWrite(opened.lock) ? "held" : "without the lock");
        self.waitForGo();
    });
    expectToHear(line, "met");
    removeMeetingPlace();
    SteppedChild second([&](SteppedChild& self) { holdTheLock(files.log, self); });
    expectToHear(second, "held");
    ASSERT_EQ(unlockedWriteOf(files.log), 0);
    line.go();
    expectToHear(line, "without the lock",
                 vantrel_test::Bound(vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10));
    EXPECT_GT(unlockedWriteOf(files.log), 0) << "the line is not marked in the table of the meeting point there now";
}

// A thread of the process: the log's lock of its own, and what it did with it.
struct LockThread {
    HeldLock opened;
    std::atomic<bool> held{false};
    std::atomic<bool> end{false};
    std::atomic<pid_t> tid{0};
};

// Takes the lock and ends holding it once told to, as a job ended inside
// its line does.
void* endHoldingTheLock(void* arg)
{
    LockThread& t = *static_cast<LockThread*>(arg);
    t.held = vantrel_ifc::lockLogWrite(t.opened.lock);
    while (!t.end)
        ::usleep(1000);
    pthread_exit(nullptr);
}

void* waitForTheLock(void* arg)
{
    LockThread& t = *static_cast<LockThread*>(arg);
    t.tid = static_cast<pid_t>(::gettid());
    t.held = vantrel_ifc::lockLogWrite(t.opened.lock);
    if (t.held)
        (void)vantrel_ifc::appendWhole(t.opened.fd, "the waiter's line\n");
    vantrel_ifc::unlockLogWrite(t.opened.lock);
    return nullptr;
}

// A thread of a host ends holding the log's lock (a job ended inside its
// line) while another thread of the host waits for it: the waiter gets the
// lock, as from a holder that died, and nothing says lines go without it.
// Under ThreadSanitizer, any report it makes of the handover fails the
// child's exit.
TEST_F(IfcLogLock, AThreadThatEndsHoldingTheLockLeavesItToAThreadThatWaits)
{
    const LogInTempDir files;
    writeFile(files.log, "");
    ChildResult r = runInChild([&] {
        loadUnwinder();
        LockThread ending, waiting;
        ending.opened = openTheLock(files.log);
        waiting.opened = openTheLock(files.log);
        pthread_t endingThread, waitingThread;
        if (pthread_create(&endingThread, nullptr, endHoldingTheLock, &ending) != 0)
            _exit(4);
        const bool held = vantrel_test::waitFor([&] { return ending.held.load(); });
        if (pthread_create(&waitingThread, nullptr, waitForTheLock, &waiting) != 0)
            _exit(4);
        const bool waited = vantrel_test::waitFor([&] { return waiting.tid != 0 && waitsInFutex(waiting.tid); });
        ending.end = true;
        pthread_join(endingThread, nullptr);
        pthread_join(waitingThread, nullptr);
        const char* warning = vantrel_ifc::takeLogWriteWarning(waiting.opened.lock);
        std::printf("held %d, waited %d, the waiter took it %d, warning: %s\n", held ? 1 : 0, waited ? 1 : 0,
                    waiting.held ? 1 : 0, warning ? warning : "none");
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "held 1, waited 1, the waiter took it 1, warning: none\n");
    EXPECT_EQ(readFile(files.log), "the waiter's line\n");
}

// The ring changes while a starting host waits for the lock (a backup
// written meanwhile): the slot is picked under the lock, after it.
TEST_F(IfcLogLock, TheSlotIsPickedUnderTheLock)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\nmaxFileSize = 10\nmaxBackupIndex = 3\n");
    const std::string old = "an old line\nanother old line\n";
    writeFile(log, old);
    writeFile(log + ".1", "backup 1\n");
    const struct timeval longAgo[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimes((log + ".1").c_str(), longAgo), 0);
    SteppedChild holder([&](SteppedChild& self) { holdTheLock(log, self); });
    expectToHear(holder, "held");
    SteppedChild starting([&](SteppedChild& self) {
        MLogger::initializeLogging(props);
        self.say("started");
    });
    ASSERT_TRUE(vantrel_test::waitFor([&] { return waitsInFutex(starting.pid()); })) << "it waits for the lock";
    writeFile(log + ".2", "backup 2, written while it waited\n");
    holder.go();
    expectToHear(holder, "free");
    expectToHear(starting, "started");
    EXPECT_EQ(readFile(log + ".1"), "backup 1\n");
    EXPECT_EQ(readFile(log + ".2"), "backup 2, written while it waited\n");
    EXPECT_EQ(readFile(log + ".3"), old);
    EXPECT_EQ(readFile(log), "");
}

}  // namespace
