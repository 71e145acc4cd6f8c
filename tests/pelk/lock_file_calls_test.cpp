// The calls that make a device lock file, seen and steered by this program,
// which defines open and its kin, mkdir and fchmod: the lock code (linked in
// statically) calls these, and each is handed on to the next definition (the
// C library's, or the address sanitizer's in front of it) unless a test makes
// it fail.
//  - The mode it is made with. Anyone who opens a lock file can flock it and
//    stall every access of ours, so it is open to no one else from its first
//    moment: narrowing a wider mode after the open leaves a window in which
//    others can open it and keep the descriptor. The file's mode afterwards
//    cannot show that: each open that names the lock file is recorded.
//  - What each failure of those calls leads to: the access goes on without a
//    lock only for a failure no other user can cause; anything else ends in
//    the lock (once the name holds still) or a refusal, never without it.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pelk/pelk_ul/pelk_lock.h"
#include "tests/support/own_tmp.h"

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

// A failure the lock code's calls get in place of the real call: `call` is
// "mkdir" or "open" of the lock directory, "openat" of the lock file,
// "fchmod-dir" or "fchmod-file"; the first `times` such calls fail (-1: the
// first kEveryCall, far more than a bounded retry makes, so that one without
// its bound ends in a lock the test sees, not in a hang).
struct Fault {
    const char* call;
    int err;
    int times;
};
const int kEveryCall = 64;
bool g_injecting = false;
Fault g_fault;
std::string g_lockName;  // the lock file's last name, for "openat"
int g_faulted = 0;       // calls of the fault's kind seen

// True, with errno set, when the fault takes this call of kind `call`.
bool faulted(const char* call)
{
    if (!g_injecting || strcmp(call, g_fault.call) != 0)
        return false;
    ++g_faulted;
    if (g_faulted > (g_fault.times >= 0 ? g_fault.times : kEveryCall))
        return false;
    errno = g_fault.err;
    return true;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

// Records an open of the kind `call` names, then makes it through that
// function's next definition (unless a fault takes it); `dir` is for the *at
// kinds only.
int passOn(const char* call, int dir, const char* path, int flags, mode_t mode)
{
    record(call, path, flags, mode);
    const bool at = strncmp(call, "openat", 6) == 0;
    if (path && (at ? g_lockName == path : strcmp(path, PELK_LOCK_DIR) == 0) && faulted(at ? "openat" : "open"))
        return -1;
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

extern "C" int mkdir(const char* path, mode_t mode)
{
    if (strcmp(path, PELK_LOCK_DIR) == 0 && faulted("mkdir"))
        return -1;
    return reinterpret_cast<int (*)(const char*, mode_t)>(dlsym(RTLD_NEXT, "mkdir"))(path, mode);
}

extern "C" int fchmod(int fd, mode_t mode)
{
    struct stat st;
    if (g_injecting && fstat(fd, &st) == 0 && faulted(S_ISDIR(st.st_mode) ? "fchmod-dir" : "fchmod-file"))
        return -1;
    return reinterpret_cast<int (*)(int, mode_t)>(dlsym(RTLD_NEXT, "fchmod"))(fd, mode);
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

namespace {

const char* const kLockFile = "/tmp/selvark_lockfiles/0003:d7:1e.6_config";

enum Outcome {
    kLocked,   // the lock file's descriptor
    kWarned,   // no lock, after the format's warning
    kRefused,  // -1, ENOLCK
};

// Each failure a call making the lock file may meet, in a /tmp of the test's
// own: a read-only file system and this process's own limits go on after the
// warning; a full /tmp refuses, naming the name that could not be made and
// what to do; any other failure with nothing wrong at the name is a name that
// changed under the call, tried again until it holds still (the lock), or
// refused naming the path when it never does; a lock file or directory open to
// others that cannot be narrowed is used. An error that tells nothing of the
// name (a lease another process holds, a failing disk) is refused at once with
// that error, and so is one that meets the same file at the name at every
// try: it did not change.
TEST(LockFileCalls, EachFailureEndsInTheLockARefusalOrTheWarning)
{
    // The tries of a name that keeps changing.
    const int kTries = 8;
    const std::string makeRoom = ": make room in /tmp (df -i /tmp shows its inodes), then try again";
    const std::string fileChanges = std::string("device lock file keeps changing: ") + kLockFile +
                                    ": another user may be replacing it; see who owns what appears there (ls -la "
                                    "/tmp/selvark_lockfiles), then try again";
    const std::string dirChanges =
        "device lock directory keeps changing: /tmp/selvark_lockfiles: another user may be replacing it; see who "
        "owns what appears there (ls -la /tmp), then try again";
    const auto openToAll = [] {
        const int fd = ::open(kLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0777);
        const bool made = fd >= 0 && ::fchmod(fd, 0777) == 0;
        ::close(fd);
        return made;
    };
    const auto dirOpenToAll = [] { return ::mkdir(PELK_LOCK_DIR, 0777) == 0 && ::chmod(PELK_LOCK_DIR, 0777) == 0; };
    const auto nothing = [] { return true; };
    const auto ownFile = [] {
        const int fd = ::mkdir(PELK_LOCK_DIR, 0755) == 0 ? ::open(kLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
        ::close(fd);
        return fd >= 0;
    };
    const std::string mendIt = ": mend what the error names, then try again";
    const std::string fileCannot = std::string("device lock file cannot be opened: ") + kLockFile + ": ";
    const struct {
        Fault fault;
        std::function<bool()> before;  // what stands in /tmp first
        Outcome outcome;
        std::string text;  // the refusal, or what standard error shows besides
        int calls;         // of a refusal: the calls of the fault's kind made
    } cases[] = {
        {{"openat", EROFS, -1}, nothing, kWarned, "", 0},
        {{"mkdir", EROFS, -1}, nothing, kWarned, "", 0},
        {{"openat", EMFILE, -1}, nothing, kWarned, "", 0},
        {{"open", ENFILE, -1}, nothing, kWarned, "", 0},
        {{"openat", ENOMEM, -1}, nothing, kWarned, "", 0},
        {{"openat", ENOSPC, -1},
         nothing,
         kRefused,
         std::string("device lock file cannot be made: ") + kLockFile + ": No space left on device" + makeRoom,
         1},
        {{"openat", EDQUOT, -1},
         nothing,
         kRefused,
         std::string("device lock file cannot be made: ") + kLockFile + ": Disk quota exceeded" + makeRoom,
         1},
        {{"mkdir", ENOSPC, -1},
         nothing,
         kRefused,
         "device lock directory cannot be made: /tmp/selvark_lockfiles: No space left on device" + makeRoom,
         1},
        {{"mkdir", EDQUOT, -1},
         nothing,
         kRefused,
         "device lock directory cannot be made: /tmp/selvark_lockfiles: Disk quota exceeded" + makeRoom,
         1},
        // A link or directory that came and went between the call and the look.
        {{"openat", ELOOP, 3}, nothing, kLocked, "", 0},
        {{"openat", EISDIR, 3}, nothing, kLocked, "", 0},
        {{"openat", EACCES, 3}, nothing, kLocked, "", 0},
        {{"openat", ENOENT, 3}, nothing, kLocked, "", 0},
        {{"open", ENOENT, 3}, nothing, kLocked, "", 0},
        {{"open", ELOOP, 3}, nothing, kLocked, "", 0},
        {{"mkdir", ENOENT, 3}, nothing, kLocked, "", 0},
        {{"openat", ENXIO, 3}, nothing, kLocked, "", 0},
        {{"open", ENOTDIR, 3}, nothing, kLocked, "", 0},
        {{"openat", ELOOP, -1}, nothing, kRefused, fileChanges, kTries},
        {{"openat", EACCES, -1}, nothing, kRefused, fileChanges, kTries},
        {{"mkdir", EACCES, -1}, nothing, kRefused, dirChanges, kTries},
        // The same file at the name at every try, with the same error: no change.
        {{"openat", ELOOP, -1}, ownFile, kRefused, fileCannot + "Too many levels of symbolic links" + mendIt, kTries},
        {{"openat", EACCES, -1}, ownFile, kRefused, fileCannot + "Permission denied" + mendIt, kTries},
        // The directory made at the first try, there at each.
        {{"open", ELOOP, -1},
         nothing,
         kRefused,
         "device lock directory cannot be opened: /tmp/selvark_lockfiles: Too many levels of symbolic links" + mendIt,
         kTries},
        // Errors that tell nothing of the name: the first is the refusal.
        {{"openat", EWOULDBLOCK, -1},
         ownFile,
         kRefused,
         fileCannot +
             "Resource temporarily unavailable: a process holds a lease on it (fcntl F_SETLEASE), which keeps this "
             "open out: end that process or have it give the lease up (lsof " +
             kLockFile + " shows it), then try again",
         1},
        {{"openat", EIO, 3}, nothing, kRefused, fileCannot + "Input/output error" + mendIt, 1},
        {{"mkdir", EMLINK, -1},
         nothing,
         kRefused,
         "device lock directory cannot be made: /tmp/selvark_lockfiles: Too many links" + mendIt,
         1},
        // The exclusion with a peer comes first.
        {{"fchmod-file", EPERM, -1},
         [&] { return ::mkdir(PELK_LOCK_DIR, 0755) == 0 && openToAll(); },
         kLocked,
         std::string("Note: device lock file is left open to others: ") + kLockFile +
             ": Operation not permitted (other users may open it and take its lock, which stalls the accesses made "
             "under it)\n",
         0},
        {{"fchmod-dir", EROFS, -1},
         dirOpenToAll,
         kLocked,
         "Note: device lock directory is left writable by others and not sticky: /tmp/selvark_lockfiles: Read-only "
         "file system (nothing can be made, removed or renamed in it while its file system is read-only)\n",
         0},
        {{"fchmod-dir", EIO, -1},
         dirOpenToAll,
         kRefused,
         "device lock directory cannot be made sticky: /tmp/selvark_lockfiles: Input/output error: make it sticky "
         "as its owner (chmod +t), or remove it",
         1},
    };
    g_lockName = strrchr(kLockFile, '/') + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault.call) + " failing with " + strerror(c.fault.err) +
                     (c.fault.times < 0 ? " every time" : " " + std::to_string(c.fault.times) + " times"));
        vantrel_test::OwnTmp tmp;
        if (!tmp.ok())
            GTEST_SKIP() << "no private /tmp here";
        ASSERT_TRUE(c.before());
        testing::internal::CaptureStderr();
        g_fault = c.fault;
        g_faulted = 0;
        g_injecting = true;
        errno = 0;
        const int fd = pelk_create_lock_file(kDomain, kBus, kDev, kFunc, QORV_PCICONF);
        const int err = errno;
        g_injecting = false;
        const std::string refusal = pelk_lock_refusal();
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_GE(g_faulted, 1) << "the fault met no call";
        switch (c.outcome) {
            case kLocked: {
                struct stat held {
                }, named{};
                EXPECT_GT(fd, 0);
                EXPECT_TRUE(fd > 0 && ::fstat(fd, &held) == 0 && ::stat(kLockFile, &named) == 0 &&
                            held.st_ino == named.st_ino);
                EXPECT_EQ(text, c.text);
                EXPECT_EQ(refusal, "");
                break;
            }
            case kWarned:
                EXPECT_EQ(fd, 0);
                EXPECT_EQ(text, std::string("Warrning: Failed to create lockfile: ") + kLockFile +
                                    " (parallel access not supported)\n");
                EXPECT_EQ(refusal, "");
                break;
            case kRefused:
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(err, ENOLCK);
                EXPECT_EQ(refusal, c.text);
                EXPECT_EQ(text, "Device access refused: " + c.text + "\n");
                // A name that never holds still is tried a bounded number of
                // times; an error that stays is not tried again.
                EXPECT_EQ(g_faulted, c.calls);
                break;
        }
        if (fd > 0)
            ::close(fd);
    }
}

}  // namespace
