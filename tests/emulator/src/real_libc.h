// The C library's own entry points behind the ones the emulator interposes.
// Emulator code calls these, never the interposed names, so it cannot recurse
// into itself.
#ifndef VANTREL_TESTS_EMULATOR_REAL_LIBC_H
#define VANTREL_TESTS_EMULATOR_REAL_LIBC_H

#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

namespace vemu::real {

// Declares plain forwarders to libc, kept in their own namespace so that real::close can stand
// beside an exported close. Arguments and results pass through unchanged, so errors are reported
// just as libc reports them. Each symbol is resolved at its first call rather than at load time.
int open(const char* path, int flags, mode_t mode);
int openat(int dirfd, const char* path, int flags, mode_t mode);
int close(int fd);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
ssize_t pread(int fd, void* buf, size_t n, off_t off);
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off);
off_t lseek(int fd, off_t off, int whence);
int ioctl(int fd, unsigned long request, void* arg);
void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off);
int munmap(void* addr, size_t len);
FILE* fopen(const char* path, const char* mode);
// The struct keyword is required, since the function of the same name hides the type in this
// namespace.
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int fstat(int fd, struct stat* st);
int fstatat(int dirfd, const char* path, struct stat* st, int flags);
int access(const char* path, int mode);
int faccessat(int dirfd, const char* path, int mode, int flags);
ssize_t readlink(const char* path, char* buf, size_t n);
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t n);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
int dirfd(DIR* dir);
void rewinddir(DIR* dir);
int nanosleep(const struct timespec* req, struct timespec* rem);
// Returns an error number directly instead of -1 with errno.
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem);
int usleep(useconds_t usec);
unsigned sleep(unsigned sec);
// Gives unshifted time; the virtual sleep offset is added only in the exported clock functions.
int clock_gettime(clockid_t clock, struct timespec* ts);
int gettimeofday(struct timeval* tv, void* tz);
time_t time(time_t* t);

}  // namespace vemu::real

#endif
