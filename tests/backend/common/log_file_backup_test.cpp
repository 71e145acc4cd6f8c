// The copy of the log file into a backup slot: wherever it fails, the slot
// keeps its earlier backup and no piece of the copy is left beside it; a
// slot that is not this user's file is refused, saying what stands there;
// only this user's (or root's) files steer the ring.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/log_file_backup.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/temp_dir.h"

namespace {

const uid_t kOtherUser = 65534;

std::vector<std::string> namesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogFileBackup, WhereTheCopyFailsTheSlotKeepsItsEarlierBackup)
{
    struct Case {
        const char* name;
        size_t logSize;
        long long sizeAsked;  // -1: the log's size
        rlim_t room;          // file-size limit of the copy; RLIM_INFINITY: none
        int openFlags;        // of the log's descriptor
        bool copied;
    };
    const size_t kLarge = 300 * 1024;  // past every buffer of the copy
    const Case cases[] = {
        {"a whole copy takes the slot", kLarge, -1, RLIM_INFINITY, O_RDWR | O_APPEND, true},
        {"the write, in the middle of a large log", kLarge, -1, 100 * 1024, O_RDWR | O_APPEND, false},
        {"the close, flushing the rest", 4000, -1, 1000, O_RDWR | O_APPEND, false},
        {"the read, of a log shorter than asked", 4000, 5000, RLIM_INFINITY, O_RDWR | O_APPEND, false},
        {"the read, of a log open for writing only", 4000, -1, RLIM_INFINITY, O_WRONLY | O_APPEND, false},
    };
    const std::string earlier = "an earlier backup\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string log = dir / "vantrel.log";
        const std::string slot = log + ".2";
        std::string logText;
        for (size_t i = 0; logText.size() < c.logSize; ++i)
            logText += "line " + std::to_string(i) + "\n";
        logText.resize(c.logSize);
        writeFile(log, logText);
        writeFile(slot, earlier);
        ChildResult r = runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const int fd = ::open(log.c_str(), c.openFlags | O_CLOEXEC);
            limitFileSize(c.room);
            const long long size = c.sizeAsked < 0 ? static_cast<long long>(logText.size()) : c.sizeAsked;
            std::printf("%d\n", vantrel_ifc::copyToIndex(fd, log, slot, size) ? 1 : 0);
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, c.copied ? "1\n" : "0\n");
        EXPECT_TRUE(readFile(slot) == (c.copied ? logText : earlier)) << readFile(slot).size() << " bytes";
        EXPECT_TRUE(readFile(log) == logText);
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"vantrel.log", "vantrel.log.2"}));
    }
}

// The backup, and the copy it is made as, are no more open than the log: a
// log only its owner may read gives a backup only its owner may read.
TEST(LogFileBackup, TheBackupIsNoMoreOpenThanTheLog)
{
    const struct Case {
        mode_t log;
        mode_t backup;  // under the test's umask of 022
    } cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0400, 0400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        TempDir dir;
        const std::string log = dir / "vantrel.log";
        const std::string slot = log + ".1";
        writeFile(log, "a line\n");
        ASSERT_EQ(::chmod(log.c_str(), c.log), 0);
        ChildResult r = runInChild([&] {
            ::umask(022);
            const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
            vantrel_ifc::BackupCopy copy;
            std::string why;
            std::printf("%d ", copy.begin(fd, log, 7, &why) ? 1 : 0);
            std::printf("%d\n", copy.finish(7, slot, &why) ? 1 : 0);
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, "1 1\n") << "begun, finished";
        struct stat st;
        ASSERT_EQ(::stat(slot.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.backup);
        EXPECT_EQ(readFile(slot), "a line\n");
    }
}

// What a name beside the log is: made in `dir` at `name`, with the
// modification time `mtime` of its own (a link's too).
enum class Kind { OwnFile, OtherUsersFile, Directory, LinkToNewerFile, DanglingLink, Fifo };

void make(const TempDir& dir, const std::string& name, Kind kind, long mtime)
{
    const std::string path = dir / name;
    switch (kind) {
        case Kind::OwnFile:
        case Kind::OtherUsersFile: writeFile(path, "was " + name + "\n"); break;
        case Kind::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        case Kind::LinkToNewerFile: {
            const std::string target = dir / ("target-of-" + name);
            writeFile(target, "target\n");
            const struct timeval newest[2] = {{4000000000L, 0}, {4000000000L, 0}};
            ASSERT_EQ(::utimes(target.c_str(), newest), 0);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            break;
        }
        case Kind::DanglingLink: ASSERT_EQ(::symlink((dir / "nowhere").c_str(), path.c_str()), 0); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    }
    const struct timeval at[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), at), 0);
    if (kind == Kind::OtherUsersFile) {
        ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0);
    }
}

// Another user's names, however new, and names that are no file of this
// user's, never set the index: no backup of this user's is overwritten out
// of the ring's order because of them.
TEST(LogFileBackup, OnlyThisUsersFilesSetTheBackupIndex)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    struct Entry {
        const char* suffix;
        Kind kind;
        long mtime;
    };
    const struct Case {
        const char* name;
        std::vector<Entry> entries;
        int index;
    } cases[] = {
        {"this user's newest", {{".1", Kind::OwnFile, 1000}, {".2", Kind::OwnFile, 2000}}, 2},
        {"another user's .0 from 2099", {{".1", Kind::OwnFile, 1000}, {".0", Kind::OtherUsersFile, 4070000000L}}, 1},
        {"another user's newer slot", {{".1", Kind::OwnFile, 1000}, {".3", Kind::OtherUsersFile, 3000}}, 1},
        {"a newer directory", {{".2", Kind::OwnFile, 1000}, {".3", Kind::Directory, 3000}}, 2},
        {"a link to a newer file", {{".1", Kind::OwnFile, 1000}, {".3", Kind::LinkToNewerFile, 900}}, 1},
        {"a newer dangling link", {{".1", Kind::OwnFile, 1000}, {".3", Kind::DanglingLink, 3000}}, 1},
        {"a newer FIFO", {{".1", Kind::OwnFile, 1000}, {".3", Kind::Fifo, 3000}}, 1},
        {"nothing of this user's", {{".2", Kind::OtherUsersFile, 1000}, {".3", Kind::Directory, 2000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "vantrel.log", "the log\n");
        for (const Entry& e : c.entries)
            make(dir, std::string("vantrel.log") + e.suffix, e.kind, e.mtime);
        const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        EXPECT_EQ(vantrel_ifc::getCurrentBackupIndex(dirFd, "vantrel.log"), c.index);
        ::close(dirFd);
    }
}

// A slot that is anything but a regular file of this user's takes no
// backup: it stays as it was, nothing is left beside it, and the reason
// names the slot, what stands there and what to do.
TEST(LogFileBackup, ASlotThatIsNotThisUsersFileIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    const struct Case {
        const char* name;
        Kind kind;
        const char* what;  // "" when the slot takes the backup
    } cases[] = {
        {"this user's earlier backup", Kind::OwnFile, ""},
        {"a directory", Kind::Directory, "is a directory"},
        {"another user's file", Kind::OtherUsersFile, "is a file of another user (uid 65534)"},
        {"a link to a file", Kind::LinkToNewerFile, "is a symbolic link"},
        {"a dangling link", Kind::DanglingLink, "is a symbolic link"},
        {"a FIFO", Kind::Fifo, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string log = dir / "vantrel.log";
        const std::string slot = log + ".1";
        writeFile(log, "a line\n");
        make(dir, "vantrel.log.1", c.kind, 1000);
        std::vector<std::string> before = namesIn(dir);
        struct stat was;
        ASSERT_EQ(::lstat(slot.c_str(), &was), 0);
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        vantrel_ifc::BackupCopy copy;
        std::string why;
        ASSERT_TRUE(copy.begin(fd, log, 7, &why)) << why;
        const bool copied = copy.finish(7, slot, &why);
        ::close(fd);
        struct stat now;
        ASSERT_EQ(::lstat(slot.c_str(), &now), 0);
        if (*c.what == '\0') {
            EXPECT_TRUE(copied) << why;
            EXPECT_EQ(readFile(slot), "a line\n");
            continue;
        }
        EXPECT_FALSE(copied);
        EXPECT_EQ(why, "its backup slot " + slot + " " + c.what + ": remove it");
        EXPECT_EQ(now.st_ino, was.st_ino) << "the slot stays as it was";
        EXPECT_EQ(namesIn(dir), before) << "nothing is left beside it";
        if (c.kind == Kind::OtherUsersFile) {
            EXPECT_EQ(readFile(slot), "was vantrel.log.1\n");
        }
        if (c.kind == Kind::LinkToNewerFile) {
            EXPECT_EQ(readFile(dir / "target-of-vantrel.log.1"), "target\n");
        }
    }
}

}  // namespace
