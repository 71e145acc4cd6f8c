/*
 * Lets emulator code reach the libc functions that lie behind its own exports. VEMU_REAL expands
 * to one forwarding function per use, each with its own static slot, and next fills the slot on
 * the first call. Later calls only load the pointer and jump through it. A symbol that cannot be
 * found aborts the process, so callers have no such error to handle.
 */
#include "tests/emulator/src/real_libc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vemu::real {
namespace {

// Looks the next definition up once; dlsym may allocate, which is safe here
// because the emulator interposes no allocator.
template <typename Fn>
Fn next(std::atomic<void*>& slot, const char* name)
{
    // Two threads may both find the slot empty and both look the name up. They store the same
    // address, so no lock is needed.
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        // RTLD_NEXT searches the objects loaded after the one holding this code, which is what
        // skips the interposed definitions in the same object.
        p = dlsym(RTLD_NEXT, name);
        if (!p) {
            // Written by raw system call, because real::write would itself come through next and
            // could fail the same way. The - 1 leaves out the terminating zero.
            static const char msg[] = "-E- vantrel emulator: libc symbol missing\n";
            ::syscall(SYS_write, 2, msg, sizeof msg - 1);
            std::abort();
        }
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(p);
}

}  // namespace

// The name serves as both function name and dlsym string, so it has to match the libc symbol
// exactly. VEMU_REAL(int, close, (int fd), (fd)) becomes a close(int fd) that returns
// next<Fn>(slot, "close")(fd).
#define VEMU_REAL(ret, name, params, args)       \
    ret name params                              \
    {                                            \
        static std::atomic<void*> slot{nullptr}; \
        using Fn = ret(*) params;                \
        return next<Fn>(slot, #name) args;       \
    }

// libc takes mode as a variable argument; here it is fixed, so callers pass one even without
// O_CREAT.
VEMU_REAL(int, open, (const char* path, int flags, mode_t mode), (path, flags, mode))
VEMU_REAL(int, openat, (int dirfd, const char* path, int flags, mode_t mode), (dirfd, path, flags, mode))
VEMU_REAL(int, close, (int fd), (fd))
VEMU_REAL(ssize_t, read, (int fd, void* buf, size_t n), (fd, buf, n))
VEMU_REAL(ssize_t, write, (int fd, const void* buf, size_t n), (fd, buf, n))
VEMU_REAL(ssize_t, pread, (int fd, void* buf, size_t n, off_t off), (fd, buf, n, off))
VEMU_REAL(ssize_t, pwrite, (int fd, const void* buf, size_t n, off_t off), (fd, buf, n, off))
VEMU_REAL(off_t, lseek, (int fd, off_t off, int whence), (fd, off, whence))
VEMU_REAL(int, ioctl, (int fd, unsigned long request, void* arg), (fd, request, arg))
VEMU_REAL(void*, mmap, (void* addr, size_t len, int prot, int flags, int fd, off_t off),
          (addr, len, prot, flags, fd, off))
VEMU_REAL(int, munmap, (void* addr, size_t len), (addr, len))
VEMU_REAL(FILE*, fopen, (const char* path, const char* mode), (path, mode))
VEMU_REAL(int, stat, (const char* path, struct stat* st), (path, st))
VEMU_REAL(int, lstat, (const char* path, struct stat* st), (path, st))
VEMU_REAL(int, fstat, (int fd, struct stat* st), (fd, st))
VEMU_REAL(int, fstatat, (int dirfd, const char* path, struct stat* st, int flags), (dirfd, path, st, flags))
VEMU_REAL(int, access, (const char* path, int mode), (path, mode))
VEMU_REAL(int, faccessat, (int dirfd, const char* path, int mode, int flags), (dirfd, path, mode, flags))
VEMU_REAL(ssize_t, readlink, (const char* path, char* buf, size_t n), (path, buf, n))
VEMU_REAL(ssize_t, readlinkat, (int dirfd, const char* path, char* buf, size_t n), (dirfd, path, buf, n))
VEMU_REAL(DIR*, opendir, (const char* path), (path))
VEMU_REAL(struct dirent*, readdir, (DIR * dir), (dir))
VEMU_REAL(int, closedir, (DIR * dir), (dir))
VEMU_REAL(int, dirfd, (DIR * dir), (dir))
VEMU_REAL(void, rewinddir, (DIR * dir), (dir))
VEMU_REAL(int, nanosleep, (const struct timespec* req, struct timespec* rem), (req, rem))
VEMU_REAL(int, clock_nanosleep, (clockid_t clock, int flags, const struct timespec* req, struct timespec* rem),
          (clock, flags, req, rem))
VEMU_REAL(int, usleep, (useconds_t usec), (usec))
VEMU_REAL(unsigned, sleep, (unsigned sec), (sec))
VEMU_REAL(int, clock_gettime, (clockid_t clock, struct timespec* ts), (clock, ts))
VEMU_REAL(int, gettimeofday, (struct timeval * tv, void* tz), (tv, tz))
VEMU_REAL(time_t, time, (time_t * t), (t))

#undef VEMU_REAL

}  // namespace vemu::real
