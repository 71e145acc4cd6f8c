// The stand-in file system without no-replace rename, and in one mode without
// links (nolink_fs.h).
#include "tests/support/nolink_fs/nolink_fs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define NOLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename Fn>
Fn* next(const char* name)
{
    return reinterpret_cast<Fn*>(dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Stops the program: the stand-in cannot do what the test set.
[[noreturn]] void stop(const std::string& why)
{
    const std::string text = "nolink_fs: " + why + "\n";
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
    std::abort();
}

// Links work in the directory (mode "link-only"); not in the default mode.
// The mode decides only link and linkat, which read it first: a mode the
// stand-in does not know stops the test there.
bool linksWork()
{
    const char* mode = setting(nolink_fs::kModeVar);
    if (!mode || std::strcmp(mode, nolink_fs::kNeither) == 0) {
        return false;
    }
    if (std::strcmp(mode, nolink_fs::kLinkOnly) == 0) {
        return true;
    }
    stop(std::string("unknown ") + nolink_fs::kModeVar + " \"" + mode + "\"");
}

// The name `path` (relative to `dirfd`) is an entry of the stand-in's directory.
bool inDir(int dirfd, const char* path)
{
    const char* dir = setting(nolink_fs::kDirVar);
    if (!dir || !path || !*path) {
        return false;
    }
    const std::string p(path);
    const size_t slash = p.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat d, pst;
    return ::stat(dir, &d) == 0 && ::fstatat(dirfd, parent.c_str(), &pst, 0) == 0 && d.st_dev == pst.st_dev &&
           d.st_ino == pst.st_ino;
}

void logCall(const char* call, const std::string& name)
{
    if (const char* log = setting(nolink_fs::kLogVar)) {
        const std::string line = std::string(call) + " " + name + "\n";
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, line.data(), line.size());
            (void)ignored;
            ::close(fd);
        }
    }
}

int refuse(const char* call, const std::string& name, int err)
{
    logCall(call, name);
    errno = err;
    return -1;
}

// A positive errno setting, else 0.
int errnoSetting(const char* name)
{
    const char* value = setting(name);
    const int err = value ? std::atoi(value) : 0;
    return err > 0 ? err : 0;
}

// The file `fd` has open is an entry of the stand-in's directory; `path` is
// its name there ("<dir>/<base name>", whatever links led to the directory).
bool fileInDir(int fd, std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    const std::string opened(target, static_cast<size_t>(n));
    if (!inDir(AT_FDCWD, opened.c_str())) {
        return false;
    }
    path = std::string(setting(nolink_fs::kDirVar)) + "/" + opened.substr(opened.find_last_of('/') + 1);
    return true;
}

// The stream writes a file in the stand-in's directory, whose path is `path`.
bool writesInDir(FILE* f, std::string& path)
{
    const int fd = f ? fileno(f) : -1;
    if (fd < 0) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fileInDir(fd, path);
}

// fsync and fdatasync: fail for a file in the directory with the set errno.
template <typename Fn>
int syncFile(const char* call, int fd, Fn* real)
{
    std::string path;
    const int err = errnoSetting(nolink_fs::kFsyncErrnoVar);
    if (err != 0 && fileInDir(fd, path)) {
        return refuse(call, path, err);
    }
    return real(fd);
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// After the exclusive create of `path` (relative to `dirfd`) succeeded: when
// it is the swap name in the directory, another file takes the name at once.
void swapInAfterExclusiveCreate(int dirfd, const char* path, int flags)
{
    const char* name = setting(nolink_fs::kSwapInVar);
    if (!name || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || !inDir(dirfd, path)) {
        return;
    }
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, name) != 0) {
        return;
    }
    const int savedErrno = errno;
    static auto* realOpen = next<int(const char*, int, ...)>("open");
    const std::string other = std::string(setting(nolink_fs::kDirVar)) + "/" + name + ".swapped-in";
    const int fd = realOpen(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const size_t size = std::strlen(nolink_fs::kSwappedInText);
    const bool written = fd >= 0 && ::write(fd, nolink_fs::kSwappedInText, size) == static_cast<ssize_t>(size);
    if (fd < 0 || ::close(fd) != 0 || !written || ::renameat(AT_FDCWD, other.c_str(), dirfd, path) != 0) {
        stop("cannot swap " + other + " in under " + path + ": " + std::strerror(errno));
    }
    errno = savedErrno;
}

}  // namespace

NOLINK_EXPORT int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static auto* real = next<int(const char*, int, ...)>("open");
    const int fd = real(path, flags, mode);
    if (fd >= 0) {
        swapInAfterExclusiveCreate(AT_FDCWD, path, flags);
    }
    return fd;
}

NOLINK_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static auto* real = next<int(int, const char*, int, ...)>("openat");
    const int fd = real(dirfd, path, flags, mode);
    if (fd >= 0) {
        swapInAfterExclusiveCreate(dirfd, path, flags);
    }
    return fd;
}

// The 64-bit forms are the same functions on this platform.
NOLINK_EXPORT int open64(const char* path, int flags, ...) __attribute__((alias("open")));
NOLINK_EXPORT int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

NOLINK_EXPORT int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)
{
    if (flags != 0 && inDir(newdirfd, newpath)) {
        const int err = errnoSetting(nolink_fs::kRenameErrnoVar);
        return refuse("renameat2", newpath, err != 0 ? err : EINVAL);
    }
    static auto* real = next<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

NOLINK_EXPORT int link(const char* oldpath, const char* newpath)
{
    if (!linksWork() && (inDir(AT_FDCWD, newpath) || inDir(AT_FDCWD, oldpath))) {
        return refuse("link", newpath, EPERM);
    }
    static auto* real = next<int(const char*, const char*)>("link");
    return real(oldpath, newpath);
}

NOLINK_EXPORT int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    if (!linksWork() && (inDir(newdirfd, newpath) || inDir(olddirfd, oldpath))) {
        return refuse("linkat", newpath, EPERM);
    }
    static auto* real = next<int(int, const char*, int, const char*, int)>("linkat");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

NOLINK_EXPORT int fclose(FILE* f)
{
    const int err = errnoSetting(nolink_fs::kCloseErrnoVar);
    std::string path;
    const bool fail = err != 0 && writesInDir(f, path);
    static auto* real = next<int(FILE*)>("fclose");
    const int rc = real(f);
    if (fail) {
        refuse("fclose", path, err);
        return EOF;
    }
    return rc;
}

NOLINK_EXPORT int fsync(int fd)
{
    static auto* real = next<int(int)>("fsync");
    return syncFile("fsync", fd, real);
}

NOLINK_EXPORT int fdatasync(int fd)
{
    static auto* real = next<int(int)>("fdatasync");
    return syncFile("fdatasync", fd, real);
}
