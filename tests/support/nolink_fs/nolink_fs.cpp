// The stand-in file system without no-replace rename and links (nolink_fs.h).
#include "tests/support/nolink_fs/nolink_fs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

int refuse(const char* call, const char* path, int err)
{
    if (const char* log = setting(nolink_fs::kLogVar)) {
        const std::string line = std::string(call) + " " + path + "\n";
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, line.data(), line.size());
            (void)ignored;
            ::close(fd);
        }
    }
    errno = err;
    return -1;
}

// The stream writes a file in the stand-in's directory.
bool writesInDir(FILE* f)
{
    const int fd = f ? fileno(f) : -1;
    if (fd < 0) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return false;
    }
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    return inDir(AT_FDCWD, target);
}

}  // namespace

NOLINK_EXPORT int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags)
{
    if (flags != 0 && inDir(newdirfd, newpath)) {
        return refuse("renameat2", newpath, EINVAL);
    }
    static auto* real = next<int(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

NOLINK_EXPORT int link(const char* oldpath, const char* newpath)
{
    if (inDir(AT_FDCWD, newpath) || inDir(AT_FDCWD, oldpath)) {
        return refuse("link", newpath, EPERM);
    }
    static auto* real = next<int(const char*, const char*)>("link");
    return real(oldpath, newpath);
}

NOLINK_EXPORT int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    if (inDir(newdirfd, newpath) || inDir(olddirfd, oldpath)) {
        return refuse("linkat", newpath, EPERM);
    }
    static auto* real = next<int(int, const char*, int, const char*, int)>("linkat");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

NOLINK_EXPORT int fclose(FILE* f)
{
    const char* lost = setting(nolink_fs::kCloseErrnoVar);
    const int err = lost ? std::atoi(lost) : 0;
    const bool fail = err > 0 && writesInDir(f);
    static auto* real = next<int(FILE*)>("fclose");
    const int rc = real(f);
    if (fail) {
        errno = err;
        return EOF;
    }
    return rc;
}
