// The stand-in file system refuses what it should, in its directory only, and
// passes the rest on.
#include "tests/support/nolink_fs/nolink_fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/backend/common/temp_dir.h"
#include "tests/support/nolink_fs/in_process.h"

namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

// Each call in the stand-in's directory and beside it, in each mode: refused
// there with the file system's errno, nothing moved; done as usual elsewhere.
TEST(NoLinkFs, RefusesNoReplaceRenameAndLinksInItsDirectoryOnly)
{
    enum Call { Renameat2, Link, Linkat, Rename };
    const struct Mode {
        const char* name;
        nolink_fs::Mode mode;
        int renameErrno;          // the setting
        int refused[Rename + 1];  // errno of each call in the directory; 0: done there too
    } modes[] = {
        {"neither", nolink_fs::Mode::Neither, 0, {EINVAL, EPERM, EPERM, 0}},
        {"link-only", nolink_fs::Mode::LinkOnly, 0, {EINVAL, 0, 0, 0}},
        {"link-only on a kernel without renameat2", nolink_fs::Mode::LinkOnly, ENOSYS, {ENOSYS, 0, 0, 0}},
        {"neither, without renameat2", nolink_fs::Mode::Neither, ENOSYS, {ENOSYS, EPERM, EPERM, 0}},
    };
    const struct {
        Call call;
        const char* name;
        std::function<int(const std::string& from, const std::string& to)> run;
    } calls[] = {
        {Renameat2, "renameat2",
         [](const std::string& a, const std::string& b) {
             return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
         }},
        {Link, "link", [](const std::string& a, const std::string& b) { return link(a.c_str(), b.c_str()); }},
        {Linkat, "linkat",
         [](const std::string& a, const std::string& b) {
             return linkat(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 0);
         }},
        {Rename, "rename", [](const std::string& a, const std::string& b) { return rename(a.c_str(), b.c_str()); }},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        TempDir fs;
        TempDir other;
        TempDir logDir;
        ASSERT_EQ(mkdir((fs / "sub").c_str(), 0755), 0);
        nolink_fs::Settings s;
        s.dir = fs.path();
        s.mode = m.mode;
        s.renameErrno = m.renameErrno;
        s.log = logDir / "refused";
        nolink_fs::InProcess set(s);
        std::string expectedLog;
        for (const auto& c : calls) {
            const int refused = m.refused[c.call];
            for (const TempDir* d : {&fs, &other}) {
                const std::string from = *d / "from";
                const std::string to = *d / "to";
                writeFile(from, "x");
                errno = 0;
                const int rc = c.run(from, to);
                if (d == &fs && refused) {
                    EXPECT_EQ(rc, -1) << c.name;
                    EXPECT_EQ(errno, refused) << c.name;
                    EXPECT_FALSE(exists(to)) << c.name;
                    EXPECT_TRUE(exists(from)) << c.name;
                    expectedLog += std::string(c.name) + " " + to + "\n";
                } else {
                    EXPECT_EQ(rc, 0) << c.name << " in " << *d / "";
                    EXPECT_EQ(readFile(to), "x") << c.name;
                }
                std::remove(from.c_str());
                std::remove(to.c_str());
            }
            // A directory below the stand-in's is another file system.
            writeFile(fs / "sub/from", "x");
            EXPECT_EQ(c.run(fs / "sub/from", fs / "sub/to"), 0) << c.name << " below the directory";
            std::remove((fs / "sub/from").c_str());
            std::remove((fs / "sub/to").c_str());
        }
        EXPECT_EQ(readFile(s.log), expectedLog);
    }
}

// A mode it does not know is a mistake of the test: the program stops, saying so.
TEST(NoLinkFsDeathTest, UnknownModeStopsTheProgram)
{
    TempDir fs;
    nolink_fs::Settings s;
    s.dir = fs.path();
    nolink_fs::InProcess set(s);
    setenv(nolink_fs::kModeVar, "links", 1);
    writeFile(fs / "a", "x");
    EXPECT_DEATH(link((fs / "a").c_str(), (fs / "b").c_str()), "nolink_fs: unknown VANTREL_NOLINK_MODE \"links\"");
}

// The stand-in's directory losing writes, another directory beside it, and the
// log of the calls that failed.
class LostWrites : public ::testing::Test {
protected:
    nolink_fs::Settings settings() const
    {
        nolink_fs::Settings s;
        s.dir = fs.path();
        s.log = logDir / "failed";
        return s;
    }
    std::string failed() const { return readFile(logDir / "failed"); }

    TempDir fs;
    TempDir other;
    TempDir logDir;
};

// With a lost write at the close, only a stream writing in the directory fails,
// after it was closed.
TEST_F(LostWrites, AtTheCloseOfStreamsWritingInTheDirectory)
{
    nolink_fs::Settings s = settings();
    s.closeErrno = EIO;
    writeFile(fs / "read", "x");  // before: the stream writing it would fail its close
    nolink_fs::InProcess set(s);
    struct Case {
        std::string path;
        const char* mode;
        bool fails;
    } cases[] = {
        {fs / "written", "w", true},
        {fs / "read", "r", false},
        {other / "written", "w", false},
    };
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
    EXPECT_EQ(failed(), "fclose " + (fs / "written") + "\n");
}

// With a write lost on the disk, fsync and fdatasync of any file in the
// directory fail and leave it open and as it was; the directory itself, and
// files elsewhere, sync as usual.
TEST_F(LostWrites, AtFsyncOfFilesInTheDirectory)
{
    nolink_fs::Settings s = settings();
    s.fsyncErrno = EIO;
    nolink_fs::InProcess set(s);
    const struct {
        const char* name;
        int (*run)(int);
    } calls[] = {{"fsync", fsync}, {"fdatasync", fdatasync}};
    struct Case {
        std::string path;
        int flags;
        bool fails;
    } cases[] = {
        {fs / "written", O_WRONLY | O_CREAT, true},
        {fs / "read", O_RDONLY, true},
        {other / "written", O_WRONLY | O_CREAT, false},
        {fs.path(), O_RDONLY | O_DIRECTORY, false},
    };
    writeFile(fs / "read", "x");
    std::string expectedLog;
    for (const auto& call : calls) {
        for (const Case& c : cases) {
            const int fd = open(c.path.c_str(), c.flags | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << c.path;
            errno = 0;
            const int rc = call.run(fd);
            EXPECT_EQ(rc, c.fails ? -1 : 0) << call.name << " " << c.path;
            if (c.fails) {
                EXPECT_EQ(errno, EIO) << call.name << " " << c.path;
                expectedLog += std::string(call.name) + " " + c.path + "\n";
            }
            EXPECT_EQ(close(fd), 0) << "still open: " << c.path;
        }
    }
    EXPECT_EQ(readFile(fs / "read"), "x");
    EXPECT_EQ(failed(), expectedLog);
}

// Only the exclusive create of the swap name in the directory, by open or
// openat, is followed by another file taking that name: the creator's file
// is then under no name, and the stand-in's own file is gone.
TEST(NoLinkFs, SwapsAFileInUnderTheNameJustCreatedExclusively)
{
    TempDir fs;
    TempDir other;
    nolink_fs::Settings s;
    s.dir = fs.path();
    s.swapIn = "claimed";
    nolink_fs::InProcess set(s);
    const int exclusive = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    struct Case {
        const char* name;
        std::string path;
        int flags;
        bool atDirectory;  // openat, relative to the directory
        bool swapped;
    } cases[] = {
        {"open, exclusive", fs / "claimed", exclusive, false, true},
        {"openat, exclusive", "claimed", exclusive, true, true},
        {"not exclusive", fs / "claimed", O_WRONLY | O_CREAT | O_CLOEXEC, false, false},
        {"another name", fs / "claimed2", exclusive, false, false},
        {"another directory", other / "claimed", exclusive, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int dir = open(fs.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        const int fd = c.atDirectory ? openat(dir, c.path.c_str(), c.flags, 0644) : open(c.path.c_str(), c.flags, 0644);
        ASSERT_GE(fd, 0);
        const std::string path = c.atDirectory ? fs / c.path : c.path;
        struct stat held, named;
        ASSERT_EQ(fstat(fd, &held), 0);
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(held.st_ino != named.st_ino, c.swapped);
        EXPECT_EQ(held.st_nlink, c.swapped ? 0u : 1u);
        EXPECT_EQ(readFile(path), c.swapped ? nolink_fs::kSwappedInText : "");
        EXPECT_EQ(close(fd), 0);
        EXPECT_EQ(close(dir), 0);
        std::remove(path.c_str());
        EXPECT_FALSE(exists(fs / "claimed.swapped-in"));
    }
}

// Without a directory named, nothing is refused and nothing fails.
TEST(NoLinkFs, WithoutADirectoryEverythingPasses)
{
    TempDir d;
    nolink_fs::Settings s;
    s.closeErrno = EIO;
    s.fsyncErrno = EIO;
    nolink_fs::InProcess set(s);
    writeFile(d / "a", "x");
    EXPECT_EQ(renameat2(AT_FDCWD, (d / "a").c_str(), AT_FDCWD, (d / "b").c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(link((d / "b").c_str(), (d / "c").c_str()), 0);
    FILE* f = fopen((d / "c").c_str(), "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fsync(fileno(f)), 0);
    EXPECT_EQ(fdatasync(fileno(f)), 0);
    EXPECT_EQ(fclose(f), 0);
}
