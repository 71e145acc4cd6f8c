// The private /tmp of the tests: nothing of the machine's /tmp in it, but the
// checkout and the build where the tests name them, wherever they lie (run
// from a clone under /tmp, this is what keeps the hosts of the tests there).
#include "tests/support/own_tmp.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char* const kCheckoutFiles[] = {VANTREL_TEST_SOURCE_DIR "/CMakeLists.txt",
                                      VANTREL_TEST_BUILD_DIR "/CMakeCache.txt"};

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino; }
};

// The file at `path` as seen now; {0, 0} where there is none.
Identity identityOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? Identity{st.st_dev, st.st_ino} : Identity{0, 0};
}

// Each checkout file by the name the tests use and by its real name.
std::vector<std::string> checkoutNames()
{
    std::vector<std::string> names;
    for (const char* file : kCheckoutFiles) {
        names.emplace_back(file);
        char real[PATH_MAX];
        if (::realpath(file, real)) {
            names.emplace_back(real);
        }
    }
    return names;
}

void expectCheckoutReachable(const std::vector<Identity>& before)
{
    const std::vector<std::string> names = checkoutNames();
    ASSERT_EQ(names.size(), before.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(identityOf(names[i]) == before[i]) << names[i] << " is not the checkout's own";
    }
    EXPECT_EQ(::access(VANTREL_TEST_BUILD_DIR, W_OK), 0) << VANTREL_TEST_BUILD_DIR << ": " << std::strerror(errno);
}

std::vector<Identity> checkoutNow()
{
    std::vector<Identity> now;
    for (const std::string& name : checkoutNames()) {
        now.push_back(identityOf(name));
        EXPECT_NE(now.back().ino, 0u) << name;
    }
    return now;
}

// A file of the machine's /tmp, removed at the end.
class MachineTmpFile {
public:
    MachineTmpFile()
    {
        const int fd = ::mkstemp(&_path[0]);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~MachineTmpFile() { ::unlink(_path.c_str()); }
    const std::string& path() const { return _path; }

private:
    std::string _path = "/tmp/vantrel-own-tmp-test-XXXXXX";
};

// TMPDIR set for a scope, then as it was.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& value)
    {
        const char* old = ::getenv("TMPDIR");
        _had = old != nullptr;
        _old = old ? old : "";
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
        if (_had) {
            ::setenv("TMPDIR", _old.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    bool _had = false;
    std::string _old;
};

TEST(OwnTmp, HoldsNothingOfTheMachineButTheCheckout)
{
    const MachineTmpFile machine;
    ASSERT_EQ(::access(machine.path().c_str(), F_OK), 0);
    const std::vector<Identity> before = checkoutNow();
    {
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok()) {
            GTEST_SKIP() << "no private /tmp here";
        }
        EXPECT_NE(::access(machine.path().c_str(), F_OK), 0);
        expectCheckoutReachable(before);

        ASSERT_TRUE(tmp.readOnlyButTmpdir()) << std::strerror(errno);
        EXPECT_NE(::mkdir("/tmp/more", 0700), 0);
        EXPECT_EQ(errno, EROFS);
        expectCheckoutReachable(before);
    }
    EXPECT_EQ(::access(machine.path().c_str(), F_OK), 0);
    expectCheckoutReachable(before);
}

// A TMPDIR under the machine's /tmp is there in the private one too, empty and
// open to all as /tmp is.
TEST(OwnTmp, TmpdirUnderTmpIsMadeAnew)
{
    const std::string tmpdir = "/tmp/vantrel-own-tmp-test-" + std::to_string(::getpid()) + "/tmpdir/";
    ASSERT_NE(::access(tmpdir.c_str(), F_OK), 0);
    const ScopedTmpdir scoped(tmpdir);
    vantrel_test::OwnTmp tmp;
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    struct stat st {};
    ASSERT_EQ(::lstat(tmpdir.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(st.st_uid, 0u);
    std::string made = tmpdir + "XXXXXX";
    ASSERT_NE(::mkdtemp(&made[0]), nullptr) << std::strerror(errno);
    EXPECT_EQ(::rmdir(made.c_str()), 0);
}

// The caller's tmpfs options hold, and the checkout takes only a few of its
// inodes: a test that fills them up leaves the checkout usable.
TEST(OwnTmp, TakesTheCallersTmpfsOptions)
{
    const std::vector<Identity> before = checkoutNow();
    vantrel_test::OwnTmp tmp("nr_inodes=64");
    if (!tmp.ok()) {
        GTEST_SKIP() << "no private /tmp here";
    }
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs("/tmp", &vfs), 0);
    ASSERT_EQ(vfs.f_files, 64u);
    int files = 0;
    for (; files < 64; ++files) {
        const std::string name = "/tmp/f" + std::to_string(files);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            break;
        }
        ::close(fd);
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_GE(files, 48);
    expectCheckoutReachable(before);
}

}  // namespace
