#include "backend/common/src/log_write_lock.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vantrel_ifc {

// One mutex of the table, on a cache line of its own. `dev` and `ino` name
// the log its holder writes, stored once it holds the mutex; `mark*` name a
// log whose last holder ended in the middle of a line while the next taker
// wrote another log: the next taker writing that one ends the piece.
struct alignas(64) LogLockSlot {
    pthread_mutex_t mutex;
    std::atomic<uint64_t> dev;
    std::atomic<uint64_t> ino;
    std::atomic<uint64_t> markDev;
    std::atomic<uint64_t> markIno;
};

namespace {

constexpr uint32_t kMagic = 0x766c6f67;  // "vlog"
constexpr uint32_t kVersion = 1;
constexpr size_t kSlots = 256;
// How long a host waits for another host that is making the segment.
constexpr std::chrono::seconds kReadyBound{2};

struct Segment {
    uint32_t magic;
    uint32_t version;
    std::atomic<uint32_t> ready;  // kMagic once every slot is made
    uint32_t slots;
    LogLockSlot slot[kSlots];
};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the segment is shared between processes");

}  // namespace

// One segment per user on the machine.
key_t logWriteLockKey(uid_t euid)
{
    uint32_t h = 2166136261u;  // FNV-1a of the tag
    for (const char* c = "vantrel log lock"; *c; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
    h ^= static_cast<uint32_t>(euid) * 2654435761u;
    const key_t key = static_cast<key_t>(h);
    return key == IPC_PRIVATE ? 1 : key;
}

namespace {

size_t slotOf(dev_t dev, ino_t ino)
{
    uint64_t h = static_cast<uint64_t>(dev) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(ino);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h % kSlots);
}

bool makeSlots(Segment* seg)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool made = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    for (size_t i = 0; made && i < kSlots; ++i)
        made = pthread_mutex_init(&seg->slot[i].mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!made)
        return false;
    seg->magic = kMagic;
    seg->version = kVersion;
    seg->slots = kSlots;
    seg->ready.store(kMagic, std::memory_order_release);
    return true;
}

bool waitReady(const Segment* seg)
{
    const auto end = std::chrono::steady_clock::now() + kReadyBound;
    static const timespec kPause = {0, 1000000};
    while (seg->ready.load(std::memory_order_acquire) != kMagic) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        nanosleep(&kPause, nullptr);
    }
    return seg->magic == kMagic && seg->version == kVersion && seg->slots == kSlots;
}

bool processGone(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// This user's segment, made ready; null with the reason in `why`. It is
// taken only when this user made it, it grants nothing to anyone else, and
// it is of this layout: another user who took its key first (to hold a
// mutex that every host of this user would wait for) is never waited for.
Segment* attachSegment(const char** why)
{
    const uid_t euid = ::geteuid();
    const key_t key = logWriteLockKey(euid);
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool made = true;
        int id = ::shmget(key, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0 && errno == EEXIST) {
            made = false;
            id = ::shmget(key, 0, 0);
            if (id < 0 && errno == ENOENT)
                continue;  // removed meanwhile
            if (id < 0) {
                *why = errno == EACCES ? "its shared memory is another user's" : "its shared memory cannot be opened";
                return nullptr;
            }
        } else if (id < 0) {
            *why = "shared memory cannot be made here";
            return nullptr;
        }
        struct shmid_ds ds;
        if (::shmctl(id, IPC_STAT, &ds) != 0) {
            *why = errno == EACCES ? "its shared memory is another user's" : "its shared memory cannot be examined";
            return nullptr;
        }
        if (ds.shm_perm.cuid != euid || ds.shm_perm.uid != euid) {
            *why = "its shared memory is another user's";
            return nullptr;
        }
        if ((ds.shm_perm.mode & 077) != 0) {
            *why = "its shared memory is open to other users";
            return nullptr;
        }
        if (ds.shm_segsz != sizeof(Segment)) {
            *why = "its shared memory is of another kind";
            return nullptr;
        }
        void* at = ::shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            *why = "its shared memory cannot be attached";
            return nullptr;
        }
        Segment* seg = static_cast<Segment*>(at);
        if (made ? makeSlots(seg) : waitReady(seg))
            return seg;
        const bool readyNow = seg->ready.load(std::memory_order_acquire) == kMagic;
        ::shmdt(at);
        if (made)
            ::shmctl(id, IPC_RMID, nullptr);
        if (made || readyNow || !processGone(ds.shm_cpid)) {
            *why = readyNow ? "its shared memory is of another kind" : "its shared memory is not ready";
            return nullptr;
        }
        // Its maker ended before making it ready: made afresh.
        ::shmctl(id, IPC_RMID, nullptr);
    }
    *why = "its shared memory is not ready";
    return nullptr;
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

// Ends the line its last writer left unfinished, when the file does not end
// with a line feed: the next line starts a line of its own.
void endPieceOfALine(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    if (end <= 0 || ::pread(fd, &last, 1, end - 1) != 1 || last == '\n')
        return;
    ssize_t rc;
    do {
        rc = ::write(fd, "\n", 1);
    } while (rc < 0 && errno == EINTR);
}

bool isThisLog(const LogWriteLock& lock, uint64_t dev, uint64_t ino)
{
    return dev == static_cast<uint64_t>(lock.dev) && ino == static_cast<uint64_t>(lock.ino);
}

// The mutex is this thread's now. `ownerDied`: its holder ended holding it.
void tookSlot(LogWriteLock& lock, bool ownerDied)
{
    LogLockSlot& slot = *lock.slot;
    const uint64_t deadDev = slot.dev.load(std::memory_order_relaxed);
    const uint64_t deadIno = slot.ino.load(std::memory_order_relaxed);
    if (ownerDied) {
        pthread_mutex_consistent(&slot.mutex);
        if (isThisLog(lock, deadDev, deadIno)) {
            endPieceOfALine(lock.logFd);
        } else {
            slot.markDev.store(deadDev, std::memory_order_relaxed);
            slot.markIno.store(deadIno, std::memory_order_relaxed);
        }
    } else if (slot.markIno.load(std::memory_order_relaxed) != 0 &&
               isThisLog(lock, slot.markDev.load(std::memory_order_relaxed),
                         slot.markIno.load(std::memory_order_relaxed))) {
        endPieceOfALine(lock.logFd);
        slot.markIno.store(0, std::memory_order_relaxed);
        slot.markDev.store(0, std::memory_order_relaxed);
    }
    slot.dev.store(static_cast<uint64_t>(lock.dev), std::memory_order_relaxed);
    slot.ino.store(static_cast<uint64_t>(lock.ino), std::memory_order_relaxed);
}

// Tried first: the deadline is read only when the lock is busy.
int takeWithinBound(pthread_mutex_t* mutex)
{
    const int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY)
        return rc;
    struct timespec until;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer follows the timed lock, not the clock lock.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(kLogLockWaitBound.count());
    return pthread_mutex_timedlock(mutex, &until);
#else
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(kLogLockWaitBound.count());
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
#endif
}

// Takes the mutex by `take`; true when this thread holds it.
bool takeSlot(LogWriteLock& lock, int (*take)(pthread_mutex_t*))
{
    if (!lock.slot)
        return false;
    setStep(MutexStep::taking);
    const int rc = take(&lock.slot->mutex);
    if (rc == 0 || rc == EOWNERDEAD) {
        tookSlot(lock, rc == EOWNERDEAD);
        lock.waitRanOut = false;
        setStep(MutexStep::held);
        return true;
    }
    setStep(MutexStep::none);
    if (rc == ETIMEDOUT) {
        lock.waitRanOut = true;
        lock.warning = "another host held it for longer than a line waits";
    } else if (rc == ENOTRECOVERABLE) {
        // Left by a holder that ended without a taker making it consistent.
        lock.slot = nullptr;
        lock.warning = "the lock can no longer be taken";
    }
    return false;
}

}  // namespace

LogWriteLock openLogWriteLock(int logFd, const struct stat& st)
{
    LogWriteLock lock;
    lock.logFd = logFd;
    lock.dev = st.st_dev;
    lock.ino = st.st_ino;
    // Attached once per process, also when logging is set up again after a failure.
    static const char* why = nullptr;
    static Segment* const seg = attachSegment(&why);
    if (seg)
        lock.slot = &seg->slot[slotOf(st.st_dev, st.st_ino)];
    lock.warning = why;
    return lock;
}

void lockLogWrite(LogWriteLock& lock)
{
    (void)takeSlot(lock, lock.waitRanOut ? pthread_mutex_trylock : takeWithinBound);
}

bool tryLockLogWrite(LogWriteLock& lock)
{
    return takeSlot(lock, pthread_mutex_trylock);
}

void unlockLogWrite(LogWriteLock& lock)
{
    // Only a mutex held between two calls is given up here. A thread a signal
    // handler ends inside the mutex's own lock or unlock leaves it to its end:
    // the kernel marks a mutex a thread ends holding, whatever step it was at,
    // for the next taker; an unlock here would repeat a step half done.
    if (!lock.slot || t_step != MutexStep::held)
        return;
    setStep(MutexStep::givingUp);
    pthread_mutex_unlock(&lock.slot->mutex);
    setStep(MutexStep::none);
}

const char* takeLogWriteWarning(LogWriteLock& lock)
{
    const char* warning = lock.warning;
    lock.warning = nullptr;
    return warning;
}

}  // namespace vantrel_ifc
