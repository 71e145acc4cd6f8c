// The lock the processes logging to one file share: a holder that ends in
// the middle of a line leaves the lock excluding and the next line on a line
// of its own; a segment at the user's key that is not the user's own is
// never used, and the host logs without exclusion and says so.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/log_write_lock.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/whole_append.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/log_lock_probe.h"
#include "tests/backend/common/logger_fixture.h"
#include "tests/backend/common/temp_dir.h"

namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
const char* const kWithoutTheLock = "Log lines are written without the lock shared with other hosts writing this log: ";

// In a child: the lock of the log file, taken with the log open for appending
// and reading.
struct HeldLock {
    int fd;
    vantrel_ifc::LogWriteLock lock;
};

HeldLock takeTheLock(const std::string& log)
{
    HeldLock held;
    held.fd = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);  // as the logger opens it
    struct stat st;
    if (held.fd < 0 || ::fstat(held.fd, &st) != 0)
        _exit(2);
    held.lock = vantrel_ifc::openLogWriteLock(held.fd, st);
    vantrel_ifc::lockLogWrite(held.lock);
    return held;
}

// A process ends holding the lock in the middle of a line. The next taker
// gets the lock and holds it (another process cannot take it meanwhile),
// ends the piece, and gives it up whole (others may take it after); the
// line of the next host starts a line of its own, and nothing says lines go
// without the lock. Without a robust mutex, or without making it consistent
// again, a step of this fails, within the lock's bound.
TEST(IfcLogLock, AHolderThatEndsInALineLeavesTheLockExcludingAndTheLineEnded)
{
    const LogInTempDir files;
    writeFile(files.log, "");
    ChildResult died = runInChild([&] {
        HeldLock held = takeTheLock(files.log);
        (void)vantrel_ifc::appendWhole(held.fd, "a piece of a line");
        _exit(0);  // holding the lock
    });
    EXPECT_CHILD_OK(died);

    ChildResult next = runInChild([&] {
        const LogLockProbe probe(files.log);
        HeldLock held = takeTheLock(files.log);
        std::printf("others may lock while held %d\n", probe.othersMayLock() ? 1 : 0);
        (void)vantrel_ifc::appendWhole(held.fd, "the next taker's line\n");
        vantrel_ifc::unlockLogWrite(held.lock);
        std::printf("others may lock after %d\n", probe.othersMayLockSoon() ? 1 : 0);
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
    EXPECT_EQ(got[0], "a piece of a line");
    EXPECT_EQ(got[1], "the next taker's line");
    EXPECT_TRUE(std::regex_match(got[2], std::regex(kStamp + R"(m        \[INFO\] the next host's line)"))) << got[2];
    const LogLockProbe probe(files.log);
    EXPECT_TRUE(probe.othersMayLockSoon()) << "the lock is free and whole at the end";
}

// A user of this run's own (no account), whose segment the tests may squat
// and remove: the segment every host of the suite shares (root's) is never
// touched, nor that of a run beside this one.
const uid_t kUser = 40000 + static_cast<uid_t>(::getpid() % 20000);
const uid_t kOtherUser = 65534;

// Removes the segment at the test user's key, before and after.
struct UserSegmentRemoved {
    UserSegmentRemoved() { remove(); }
    ~UserSegmentRemoved() { remove(); }
    static void remove()
    {
        const int id = ::shmget(vantrel_ifc::logWriteLockKey(kUser), 0, 0);
        if (id >= 0)
            ::shmctl(id, IPC_RMID, nullptr);
    }
};

// The id of the segment at the test user's key; -1 when none.
int userSegment()
{
    return ::shmget(vantrel_ifc::logWriteLockKey(kUser), 0, 0);
}

// In a child running as `uid`: a segment at the test user's key, with `mode`
// and `size`, then `after` with its id.
void makeSegmentAs(uid_t uid, mode_t mode, size_t size, void (*after)(int) = nullptr)
{
    ChildResult r = runInChild([&] {
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            _exit(2);
        const int id = ::shmget(vantrel_ifc::logWriteLockKey(kUser), size, IPC_CREAT | IPC_EXCL | mode);
        if (id < 0)
            _exit(3);
        if (after)
            after(id);
    });
    EXPECT_CHILD_OK(r);
}

// The log of a host running as the test user: its lines, after one line.
std::vector<std::string> logAsTheUser(const TempDir& dir)
{
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    EXPECT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    ChildResult r = runInChild([&] {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            _exit(2);
        MLogger::initializeLogging(props);
        MLogger::getInstance("m").info("a line");
    });
    EXPECT_CHILD_OK(r);
    return lines(readFile(log));
}

TEST(IfcLogLock, ASegmentThatIsNotTheUsersOwnIsNeverUsed)
{
    const struct Case {
        const char* name;
        uid_t maker;
        mode_t mode;
        void (*after)(int);
        const char* why;
    } cases[] = {
        {"another user's, for the owner alone", kOtherUser, 0600, nullptr, "its shared memory is another user's"},
        {"another user's, open to all", kOtherUser, 0666, nullptr, "its shared memory is another user's"},
        {"made by another user and handed to the user", 0, 0600,
         [](int id) {
             struct shmid_ds ds;
             if (::shmctl(id, IPC_STAT, &ds) != 0)
                 _exit(4);
             ds.shm_perm.uid = kUser;
             if (::shmctl(id, IPC_SET, &ds) != 0)
                 _exit(5);
         },
         "its shared memory is another user's"},
        {"the user's own, open to others", kUser, 0644, nullptr, "its shared memory is open to other users"},
        {"the user's own, of another kind", kUser, 0600, nullptr, "its shared memory is of another kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserSegmentRemoved removed;
        makeSegmentAs(c.maker, c.mode, 4096, c.after);
        TempDir dir;
        const std::vector<std::string> got = logAsTheUser(dir);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(std::regex_match(
            got[0], std::regex(kStamp + R"(vantrel-core \[WARN\] )" + kWithoutTheLock + c.why + R"(\.)")))
            << got[0];
        EXPECT_TRUE(std::regex_match(got[1], std::regex(kStamp + R"(m        \[INFO\] a line)"))) << got[1];
    }
}

// Two logs may share a slot of the table. A holder that ends in the middle of
// a line of one leaves its piece to the next writer of that log, also when
// the next taker of the slot writes the other one: that taker leaves a mark,
// and the first writer of the dead holder's log ends the piece.
TEST(IfcLogLock, APieceLeftInALogThatSharesItsSlotIsEndedByThatLogsNextWriter)
{
    const UserSegmentRemoved removed;
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    auto asTheUser = [] {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            _exit(2);
    };

    // Holding the log's lock, it tries the lock of one new file after another
    // until one is refused: that file's log shares the slot. It then leaves a
    // piece in the log and ends, holding the lock.
    ChildResult died = runInChild([&] {
        asTheUser();
        writeFile(log, "");
        HeldLock held = takeTheLock(log);
        for (int i = 0; i < 4096; ++i) {
            const std::string other = dir / ("other-" + std::to_string(i) + ".log");
            writeFile(other, "");
            HeldLock tried;
            tried.fd = ::open(other.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            struct stat st;
            if (tried.fd < 0 || ::fstat(tried.fd, &st) != 0)
                _exit(3);
            tried.lock = vantrel_ifc::openLogWriteLock(tried.fd, st);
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
        asTheUser();
        HeldLock held = takeTheLock(other);
        (void)vantrel_ifc::appendWhole(held.fd, "the other log's line\n");
        vantrel_ifc::unlockLogWrite(held.lock);
    });
    EXPECT_CHILD_OK(otherLog);
    EXPECT_EQ(readFile(other), "the other log's line\n") << "the piece is not this log's to end";

    ChildResult host = runInChild([&] {
        asTheUser();
        MLogger::initializeLogging(props);
        MLogger::getInstance("m").info("the next host's line");
    });
    EXPECT_CHILD_OK(host);
    const std::vector<std::string> got = lines(readFile(log));
    ASSERT_EQ(got.size(), 2u) << readFile(log);
    EXPECT_EQ(got[0], "a piece of a line");
    EXPECT_TRUE(std::regex_match(got[1], std::regex(kStamp + R"(m        \[INFO\] the next host's line)"))) << got[1];
}

// A segment whose maker ended before making it ready is made afresh by the
// next host, which then logs with the lock, saying nothing of it.
TEST(IfcLogLock, ASegmentLeftHalfMadeIsMadeAfresh)
{
    const UserSegmentRemoved removed;
    TempDir first;
    ASSERT_EQ(logAsTheUser(first).size(), 1u) << "the user's own segment, made by the host";
    struct shmid_ds ds;
    ASSERT_EQ(::shmctl(userSegment(), IPC_STAT, &ds), 0);
    const size_t size = ds.shm_segsz;
    UserSegmentRemoved::remove();
    makeSegmentAs(kUser, 0600, size);  // its maker ends: it stays zero
    const int halfMade = userSegment();
    ASSERT_GE(halfMade, 0);

    TempDir dir;
    const std::vector<std::string> got = logAsTheUser(dir);
    ASSERT_EQ(got.size(), 1u) << got[0];
    EXPECT_TRUE(std::regex_match(got[0], std::regex(kStamp + R"(m        \[INFO\] a line)"))) << got[0];
    EXPECT_NE(userSegment(), halfMade) << "made afresh";
}

}  // namespace
