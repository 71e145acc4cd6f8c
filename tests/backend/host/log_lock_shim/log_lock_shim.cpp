// Preloaded into a host to hold it at a chosen point of its logging, for the
// tests of the log's lock across hosts (log_lock_shim.h).
#include "tests/backend/host/log_lock_shim/log_lock_shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool sameFile(int fd, const char* path)
{
    struct stat a, b;
    return path && ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void pause1ms()
{
    static const timespec kPause = {0, 1000000};
    nanosleep(&kPause, nullptr);
}

// The main thread of `pid` waits in a futex: the number of the system call
// it is in comes first in /proc/<pid>/task/<pid>/syscall.
bool waitsInFutex(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/task/%s/syscall", pid, pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[32] = "";
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 && std::strncmp(text, "202 ", 4) == 0;  // futex on x86-64
}

void say(const char* path, const char* what)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, what, std::strlen(what));
    ::close(fd);
}

std::atomic<bool> g_stopped{false};

}  // namespace

extern "C" __attribute__((visibility("default"))) int ftruncate(int fd, off_t length)
{
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    const char* log = std::getenv(VANTREL_SHIM_TRUNCATE_LOG);
    const char* watch = std::getenv(VANTREL_SHIM_WATCH_PID);
    const char* report = std::getenv(VANTREL_SHIM_REPORT);
    if (length == 0 && watch && report && sameFile(fd, log)) {
        struct stat st;
        const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : 0;
        say(report, "paused\n");
        // Until the other host's line reaches the log or the other host
        // waits for the lock; a minute at most.
        for (int i = 0; i < 60000; ++i) {
            if (::fstat(fd, &st) == 0 && st.st_size != before) {
                say(report, "a line reached the log\n");
                break;
            }
            if (waitsInFutex(watch)) {
                say(report, "the other host waits\n");
                break;
            }
            pause1ms();
        }
    }
    return real(fd, length);
}

// Says `what` to the report file, then waits until the go file exists, a
// minute at most.
void holdUntilGo(const char* report, const char* go, const char* what)
{
    say(report, what);
    struct stat st;
    for (int i = 0; i < 60000 && ::stat(go, &st) != 0; ++i)
        pause1ms();
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    static std::atomic<bool> delayed{false};
    const char* seconds = std::getenv(VANTREL_SHIM_DELAY_SECONDS);
    if (seconds && !delayed.load() && sameFile(fd, std::getenv(VANTREL_SHIM_DELAY_COPY)) && !delayed.exchange(true)) {
        const timespec pause = {static_cast<time_t>(std::atoi(seconds)), 0};
        nanosleep(&pause, nullptr);
    }
    static std::atomic<bool> held{false};
    const char* report = std::getenv(VANTREL_SHIM_REPORT);
    const char* go = std::getenv(VANTREL_SHIM_GO);
    if (report && go && !held.load() && sameFile(fd, std::getenv(VANTREL_SHIM_HOLD_COPY)) && !held.exchange(true))
        holdUntilGo(report, go, "copying\n");
    return real(fd, buf, count, offset);
}

namespace {

// The mode an open's caller passed: only a creating open passes one.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

// `path` is `dir`, trailing slashes aside.
bool sameDirPath(const char* path, const char* dir)
{
    size_t a = std::strlen(path), b = std::strlen(dir);
    while (a > 1 && path[a - 1] == '/')
        --a;
    while (b > 1 && dir[b - 1] == '/')
        --b;
    return a == b && std::strncmp(path, dir, a) == 0;
}

extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static std::atomic<bool> held{false};
    const char* dir = std::getenv(VANTREL_SHIM_HOLD_OPEN_DIR);
    const char* report = std::getenv(VANTREL_SHIM_REPORT);
    const char* go = std::getenv(VANTREL_SHIM_GO);
    if (dir && report && go && (flags & O_DIRECTORY) && sameDirPath(path, dir) && !held.exchange(true))
        holdUntilGo(report, go, "opening\n");
    return real(path, flags, mode);
}

// The 64-bit form is the same function on this platform.
extern "C" __attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
    __attribute__((alias("open")));

extern "C" __attribute__((visibility("default"))) int linkat(int fromDir, const char* from, int toDir, const char* to,
                                                             int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    static std::atomic<bool> held{false};
    static std::atomic<bool> stopped{false};
    const char* name = std::getenv(VANTREL_SHIM_HOLD_NAMING);
    const char* report = std::getenv(VANTREL_SHIM_REPORT);
    const char* go = std::getenv(VANTREL_SHIM_GO);
    const char* slash = std::strrchr(to, '/');
    const char* last = slash ? slash + 1 : to;
    if (name && report && go && std::strcmp(last, name) == 0 && !held.exchange(true))
        holdUntilGo(report, go, "naming\n");
    const char* suffix = std::getenv(VANTREL_SHIM_STOP_NAMING);
    const size_t length = std::strlen(to);
    if (suffix && length >= std::strlen(suffix) && std::strcmp(to + length - std::strlen(suffix), suffix) == 0 &&
        !stopped.exchange(true))
        ::raise(SIGSTOP);
    return real(fromDir, from, toDir, to, flags);
}

// Where the text first stands in [buf, buf + count), once per process; null
// when it does not or the process stopped already.
const char* firstStop(const void* buf, size_t count, const char* text)
{
    if (!text || g_stopped.load())
        return nullptr;
    const void* at = memmem(buf, count, text, std::strlen(text));
    return at && !g_stopped.exchange(true) ? static_cast<const char*>(at) : nullptr;
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (firstStop(buf, count, std::getenv(VANTREL_SHIM_STOP_AT))) {
        ::raise(SIGSTOP);
    } else if (const char* at = firstStop(buf, count, std::getenv(VANTREL_SHIM_STOP_IN))) {
        const ssize_t piece = real(fd, buf, static_cast<size_t>(at - static_cast<const char*>(buf)));
        ::raise(SIGSTOP);
        if (piece < 0)
            return piece;
        const ssize_t rest = real(fd, static_cast<const char*>(buf) + piece, count - static_cast<size_t>(piece));
        return rest < 0 ? piece : piece + rest;
    }
    return real(fd, buf, count);
}

namespace {

// Whether the directory is to be removed at `step` ("mkdir", "tmpfile"),
// once more of the times it may be.
bool unmakeAt(const char* step, const char* path)
{
    static std::atomic<int> done{0};
    const char* dir = std::getenv(VANTREL_SHIM_UNMAKE_DIR);
    const char* at = std::getenv(VANTREL_SHIM_UNMAKE_AT);
    const char* times = std::getenv(VANTREL_SHIM_UNMAKE_TIMES);
    if (!dir || !at || std::strcmp(at, step) != 0 || (path && std::strcmp(path, dir) != 0))
        return false;
    return done.fetch_add(1) < (times ? std::atoi(times) : 1);
}

void removeTheDirectory()
{
    const int saved = errno;
    (void)::rmdir(std::getenv(VANTREL_SHIM_UNMAKE_DIR));
    errno = saved;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mkdir(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    const int rc = real(path, mode);
    if (rc == 0 && unmakeAt("mkdir", path))
        removeTheDirectory();
    return rc;
}

extern "C" __attribute__((visibility("default"))) int openat(int dirFd, const char* path, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    if ((flags & O_TMPFILE) == O_TMPFILE && unmakeAt("tmpfile", nullptr))
        removeTheDirectory();
    return real(dirFd, path, flags, mode);
}

// The same function under its large-file name.
extern "C" __attribute__((visibility("default"))) int openat64(int dirFd, const char* path, int flags, ...)
    __attribute__((alias("openat")));
