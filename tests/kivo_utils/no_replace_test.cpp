// A file takes its final name without replacing what stands there, on this
// file system and on the stand-in for those without a rename that refuses to
// replace (tests/support/nolink_fs), preloaded into this program.
#include "kivo_utils/kivo_no_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/backend/common/temp_dir.h"
#include "tests/support/nolink_fs/in_process.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Each file system, the name free and the name taken: named, the first name
// gone; or EEXIST with both files as they were; or, without links, nothing
// done and said so.
TEST(NameNoReplace, TakesAFreeNameOnlyOnEachFileSystem)
{
    const struct FileSystem {
        const char* name;
        bool standIn;
        nolink_fs::Mode mode;
        int renameErrno;
        bool links;
    } systems[] = {
        {"this one", false, nolink_fs::Mode::Neither, 0, true},
        {"links but no rename that refuses to replace", true, nolink_fs::Mode::LinkOnly, 0, true},
        {"links, without renameat2", true, nolink_fs::Mode::LinkOnly, ENOSYS, true},
        {"neither", true, nolink_fs::Mode::Neither, 0, false},
    };
    for (const FileSystem& f : systems) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        nolink_fs::Settings s;
        s.dir = f.standIn ? dir.path() : std::string("/nonexistent");
        s.mode = f.mode;
        s.renameErrno = f.renameErrno;
        nolink_fs::InProcess set(s);
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(taken ? "the name taken" : "the name free");
            writeFile(dir / "from", "copy");
            if (taken)
                writeFile(dir / "to", "there");
            const int rc = kivo_name_no_replace(fd, "from", fd, "to");
            if (!f.links) {
                EXPECT_EQ(rc, KIVO_NAME_NO_LINKS);
                EXPECT_TRUE(exists(dir / "from"));
                EXPECT_EQ(exists(dir / "to"), taken);
            } else if (taken) {
                EXPECT_EQ(rc, EEXIST);
                EXPECT_EQ(readFile(dir / "from"), "copy");
                EXPECT_EQ(readFile(dir / "to"), "there");
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_FALSE(exists(dir / "from"));
                EXPECT_EQ(readFile(dir / "to"), "copy");
            }
            ::unlink((dir / "from").c_str());
            ::unlink((dir / "to").c_str());
        }
        ::close(fd);
    }
}
