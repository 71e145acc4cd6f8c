// The stand-in file system refuses what it should, in its directory only, and
// passes the rest on.
#include "tests/support/nolink_fs/nolink_fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/backend/common/temp_dir.h"

namespace {

// The stand-in's settings for one test; unset again at its end.
class Settings {
public:
    explicit Settings(const nolink_fs::Settings& s)
    {
        for (const std::string& e : s.env()) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    ~Settings()
    {
        for (const char* name : {nolink_fs::kDirVar, nolink_fs::kCloseErrnoVar, nolink_fs::kLogVar}) {
            unsetenv(name);
        }
    }
};

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

// Each call in the stand-in's directory and beside it: refused there with the
// file system's errno, nothing moved; done as usual elsewhere.
TEST(NoLinkFs, RefusesNoReplaceRenameAndLinksInItsDirectoryOnly)
{
    TempDir fs;
    TempDir other;
    TempDir logDir;
    ASSERT_EQ(mkdir((fs / "sub").c_str(), 0755), 0);
    nolink_fs::Settings s;
    s.dir = fs.path();
    s.log = logDir / "refused";
    Settings set(s);
    struct Case {
        const char* call;
        std::function<int(const std::string& from, const std::string& to)> run;
        int refused;  // errno in the directory; 0: done there too
    } cases[] = {
        {"renameat2",
         [](const std::string& a, const std::string& b) {
             return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
         },
         EINVAL},
        {"link", [](const std::string& a, const std::string& b) { return link(a.c_str(), b.c_str()); }, EPERM},
        {"linkat",
         [](const std::string& a, const std::string& b) { return linkat(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0); },
         EPERM},
        {"rename", [](const std::string& a, const std::string& b) { return rename(a.c_str(), b.c_str()); }, 0},
    };
    std::string expectedLog;
    for (const Case& c : cases) {
        for (const TempDir* d : {&fs, &other}) {
            const std::string from = *d / "from";
            const std::string to = *d / "to";
            writeFile(from, "x");
            errno = 0;
            const int rc = c.run(from, to);
            if (d == &fs && c.refused) {
                EXPECT_EQ(rc, -1) << c.call;
                EXPECT_EQ(errno, c.refused) << c.call;
                EXPECT_FALSE(exists(to)) << c.call;
                expectedLog += std::string(c.call) + " " + to + "\n";
            } else {
                EXPECT_EQ(rc, 0) << c.call << " in " << *d / "";
                EXPECT_TRUE(exists(to)) << c.call;
            }
            std::remove(from.c_str());
            std::remove(to.c_str());
        }
        // A directory below the stand-in's is another file system.
        writeFile(fs / "sub/from", "x");
        EXPECT_EQ(c.run(fs / "sub/from", fs / "sub/to"), 0) << c.call << " below the directory";
        std::remove((fs / "sub/from").c_str());
        std::remove((fs / "sub/to").c_str());
    }
    EXPECT_EQ(readFile(s.log), expectedLog);
}

// With a lost write at the close, only a stream writing in the directory fails,
// after it was closed.
TEST(NoLinkFs, CloseFailureOfStreamsWritingInItsDirectory)
{
    TempDir fs;
    TempDir other;
    nolink_fs::Settings s;
    s.dir = fs.path();
    s.closeErrno = EIO;
    Settings set(s);
    struct Case {
        std::string path;
        const char* mode;
        bool fails;
    } cases[] = {
        {fs / "written", "w", true},
        {fs / "read", "r", false},
        {other / "written", "w", false},
    };
    writeFile(fs / "read", "x");
    for (const Case& c : cases) {
        FILE* f = fopen(c.path.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.path;
        const int fd = fileno(f);
        errno = 0;
        const int rc = fclose(f);
        EXPECT_EQ(rc, c.fails ? EOF : 0) << c.path;
        if (c.fails) {
            EXPECT_EQ(errno, EIO) << c.path;
        }
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed: " << c.path;
    }
}

// Without a directory named, nothing is refused.
TEST(NoLinkFs, WithoutADirectoryEverythingPasses)
{
    TempDir d;
    writeFile(d / "a", "x");
    EXPECT_EQ(renameat2(AT_FDCWD, (d / "a").c_str(), AT_FDCWD, (d / "b").c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(link((d / "b").c_str(), (d / "c").c_str()), 0);
}
