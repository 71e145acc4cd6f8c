// The mode a device lock file is made with. Anyone who opens a lock file can
// flock it and stall every access of ours, so it is open to no one else from
// its first moment: narrowing a wider mode after the open leaves a window in
// which others can open it and keep the descriptor. The file's mode afterwards
// cannot show that, so this program defines open and its kin, which the lock
// code (linked in statically) calls: each call that names the lock file is
// recorded and handed on to the next definition (the C library's, or the
// address sanitizer's in front of it).
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/pelk_ul/pelk_lock.h"

namespace {

struct OpenCall {
    std::string call;
    std::string path;
    int flags;
    mode_t mode;
};

// Only this test's function: its lock files are made and removed here alone.
const unsigned kDomain = 0x0003, kBus = 0xd7, kDev = 0x1e, kFunc = 6;

// Set only while the lock code runs, so nothing is recorded before the
// recorder is constructed or by the test program's own opens.
bool g_recording = false;
std::string g_watched;  // the lock file's last name
std::vector<OpenCall> g_calls;

bool takesMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

void record(const char* call, const char* path, int flags, mode_t mode)
{
    if (g_recording && path && strstr(path, g_watched.c_str()))
        g_calls.push_back({call, path, flags, mode});
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

// Records an open of the kind `call` names, then makes it through that
// function's next definition; `dir` is for the *at kinds only.
int passOn(const char* call, int dir, const char* path, int flags, mode_t mode)
{
    record(call, path, flags, mode);
    void* next = dlsym(RTLD_NEXT, call);
    if (strncmp(call, "openat", 6) == 0)
        return reinterpret_cast<OpenAtFn>(next)(dir, path, flags, mode);
    return reinterpret_cast<OpenFn>(next)(path, flags, mode);
}

}  // namespace

// The mode argument, there only when the flags make a file.
#define TAKE_MODE(flags, mode)                             \
    do {                                                   \
        if (takesMode(flags)) {                            \
            va_list args;                                  \
            va_start(args, flags);                         \
            mode = static_cast<mode_t>(va_arg(args, int)); \
            va_end(args);                                  \
        }                                                  \
    } while (0)

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return passOn("open", AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return passOn("open64", AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return passOn("openat", dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    TAKE_MODE(flags, mode);
    return passOn("openat64", dir, path, flags, mode);
}

// As the C library defines it: an open that makes or empties a file to write.
extern "C" int creat(const char* path, mode_t mode)
{
    return passOn("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

extern "C" int creat64(const char* path, mode_t mode)
{
    return passOn("open64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

namespace {

// With umask 0 the open's mode reaches the file as given; every open that may
// make the lock file gives no bit to the group or others.
TEST(LockFileMode, MadePrivateByTheOpenThatMakesIt)
{
    const mode_t savedMask = umask(0);
    for (MType tp : {QORV_PCICONF, QORV_PCI}) {
        char path[PELK_LOCK_PATH_SIZE];
        ASSERT_EQ(0, pelk_lock_file_path(path, sizeof(path), kDomain, kBus, kDev, kFunc, tp));
        SCOPED_TRACE(path);
        ASSERT_TRUE(unlink(path) == 0 || errno == ENOENT) << strerror(errno);  // made afresh below

        g_watched = strrchr(path, '/') + 1;
        g_calls.clear();
        g_recording = true;
        const int fd = pelk_create_lock_file(kDomain, kBus, kDev, kFunc, tp);
        g_recording = false;

        EXPECT_GT(fd, 0);
        struct stat st {};
        EXPECT_EQ(0, stat(path, &st)) << strerror(errno);
        EXPECT_EQ(0600u, st.st_mode & 07777u);
        int making = 0;
        for (const OpenCall& c : g_calls) {
            if (!takesMode(c.flags))
                continue;
            ++making;
            EXPECT_EQ(0u, c.mode & (S_IRWXG | S_IRWXO))
                << c.call << "(" << c.path << ") gives others mode bits: 0" << std::oct << c.mode;
        }
        EXPECT_GE(making, 1) << "no open that could make the lock file was seen";
        if (fd > 0)
            close(fd);
        unlink(path);
    }
    umask(savedMask);
}

}  // namespace
