// The copy of the log file into a backup slot: wherever it fails, the slot
// keeps its earlier backup and no piece of the copy is left beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
            std::printf("%d\n", vantrel_ifc::copyToIndex(fd, slot, size) ? 1 : 0);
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
            std::printf("%d ", copy.begin(fd, log, 7) ? 1 : 0);
            std::printf("%d\n", copy.finish(7, slot) ? 1 : 0);
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, "1 1\n") << "begun, finished";
        struct stat st;
        ASSERT_EQ(::stat(slot.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.backup);
        EXPECT_EQ(readFile(slot), "a line\n");
    }
}

}  // namespace
