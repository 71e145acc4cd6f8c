#include "backend/common/src/log_write_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "backend/common/src/log_file_backup.h"

namespace vantrel_ifc {

namespace {

// The content of the lock file. `ready` is set once the mutex is made, all
// under an flock of the lock file, so no process takes a mutex half made.
// `boot` names the system start the mutex was made in: a host that ends
// holding it gives it up through the kernel, but a power cut or a crash of
// the machine can leave it locked in the file, by a thread of no process
// that lives now.
struct SharedLock {
    std::atomic<uint32_t> ready;
    char boot[40];
    pthread_mutex_t mutex;
};

constexpr uint32_t kReady = 0x766c6b32;  // "vlk2"

// The system start's identity, as the kernel gives it; false without one.
bool readBootId(char (&boot)[40])
{
    std::memset(boot, 0, sizeof boot);
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = ::read(fd, boot, sizeof boot - 1);
    ::close(fd);
    if (got <= 0) {
        std::memset(boot, 0, sizeof boot);
        return false;
    }
    return true;
}

int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The lock file beside the log, when it is this user's own regular file of one
// link: the mutex in it is then this user's alone to share. -1 otherwise.
int openLockFile(const std::string& logFileName)
{
    const std::string name = hiddenBeside(logFileName, ".lock");
    struct stat st;
    const int fd = openRegularFile(name, O_RDWR | O_CREAT, 0600, &st);
    if (fd < 0)
        return -1;
    if (st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Maps the lock file on `fd` and makes its mutex when no process has yet;
// null when it cannot. Its blocks are allocated up front: a page of the
// mapping first written on a full disk would end the process (SIGBUS).
SharedLock* mapSharedLock(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return nullptr;
    if (st.st_size == 0) {
        if (::posix_fallocate(fd, 0, sizeof(SharedLock)) != 0)
            return nullptr;
    } else if (st.st_size != static_cast<off_t>(sizeof(SharedLock))) {
        return nullptr;  // not a lock file of this kind
    }
    void* at = ::mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return nullptr;
    SharedLock* lock = static_cast<SharedLock*>(at);
    char boot[40];
    if (!readBootId(boot)) {
        // Without it a lock left from before a crash would look held for ever.
        ::munmap(at, sizeof(SharedLock));
        return nullptr;
    }
    // Made since this start: processes may hold it now. Made before it: no
    // process that could hold it lives, and it is made afresh.
    if (lock->ready.load(std::memory_order_acquire) == kReady && std::memcmp(lock->boot, boot, sizeof boot) == 0)
        return lock;
    lock->ready.store(0, std::memory_order_relaxed);
    pthread_mutexattr_t attr;
    bool made = pthread_mutexattr_init(&attr) == 0;
    made = made && pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutex_init(&lock->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!made) {
        ::munmap(at, sizeof(SharedLock));
        return nullptr;
    }
    std::memcpy(lock->boot, boot, sizeof boot);
    lock->ready.store(kReady, std::memory_order_release);
    return lock;
}

}  // namespace

LogWriteLock openLogWriteLock(const std::string& logFileName, int logFd)
{
    LogWriteLock lock;
    lock.logFd = logFd;
    const int fd = openLockFile(logFileName);
    if (fd < 0)
        return lock;
    if (flockRetrying(fd, LOCK_EX) == 0) {
        if (SharedLock* shared = mapSharedLock(fd))
            lock.shared = &shared->mutex;
        flockRetrying(fd, LOCK_UN);
    }
    ::close(fd);  // the mapping stays
    return lock;
}

// Where this thread is with the mutex, for a signal handler that ends the
// thread: only a mutex it holds between two calls may be unlocked at its end.
enum class MutexStep { none, taking, held, givingUp };
thread_local MutexStep t_step = MutexStep::none;

void setStep(MutexStep step)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_step = step;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void lockLogWrite(const LogWriteLock& lock)
{
    if (!lock.shared) {
        flockRetrying(lock.logFd, LOCK_EX);
        return;
    }
    setStep(MutexStep::taking);
    // Its holder ended (a killed host): what it wrote is as it left it, and
    // the lock is this thread's now.
    if (pthread_mutex_lock(lock.shared) == EOWNERDEAD)
        pthread_mutex_consistent(lock.shared);
    setStep(MutexStep::held);
}

void unlockLogWrite(const LogWriteLock& lock)
{
    if (!lock.shared) {
        flockRetrying(lock.logFd, LOCK_UN);
        return;
    }
    setStep(MutexStep::givingUp);
    // A robust mutex refuses (EPERM) a thread that does not hold it.
    pthread_mutex_unlock(lock.shared);
    setStep(MutexStep::none);
}

void releaseLogWriteOfEndingThread(const LogWriteLock& lock)
{
    // Ended inside the mutex's own lock or unlock, the thread leaves it to its
    // end: the kernel marks a mutex a thread ends holding, whatever step it
    // was at, for the next taker. An unlock here would repeat a step half done.
    if (!lock.shared || t_step == MutexStep::held)
        unlockLogWrite(lock);
}

}  // namespace vantrel_ifc
