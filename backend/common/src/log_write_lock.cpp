#include "backend/common/src/log_write_lock.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "backend/common/src/signal_guard.h"

namespace vantrel_ifc {

namespace {

static_assert(kLogLockWaitBound == std::chrono::seconds(10), "the warning of a wait that ran out names the bound");

size_t slotOf(dev_t dev, ino_t ino)
{
    uint64_t h = static_cast<uint64_t>(dev) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(ino);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h % kLogLockSlots);
}

// This process's meeting point, met once and kept for every lock it opens;
// replaced when a host that logs finds it removed or replaced. A table met
// before stays mapped: a lock opened on it may still be held. Never torn
// down: a job thread may log while the process ends.
struct Met {
    bool tried = false;
    MeetingPoint point;
    std::string why;  // cause and what to do, when there is none
};

Met& met()
{
    static Met& m = *new Met;
    return m;
}

void meetAt(LogWriteLock& lock, const MeetingPoint& point)
{
    lock.meeting = point;
    lock.slot = point.table ? &point.table->slot[slotOf(lock.dev, lock.ino)] : nullptr;
    lock.waitRanOut = false;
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
        slot.emptying.store(kLogNotEmptying, std::memory_order_seq_cst);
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

// Whether this thread's last take of the mutex had to wait for it.
thread_local bool t_waited = false;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps a mutex as its holder thread's until that thread
// unlocks it. A thread that ends holding a slot's mutex leaves it to the
// kernel, which hands it to the next taker as one whose holder died; were
// ThreadSanitizer not told, a taker in this process would lock a mutex it
// counts as the ended thread's. So the ending thread tells it that its hold
// ended there, and the mutex itself stays the kernel's to hand on. What this
// thread holds is set and cleared with the asynchronous signals held back
// (ThreadSanitizer holds them back inside the mutex's calls anyway): a
// handler that ends the thread sees it as ThreadSanitizer does.
thread_local pthread_mutex_t* t_tsanHeld = nullptr;
// Told as no longer held at this thread's end, before the logger's own end
// of the thread (which may run after) gives the mutex up for real.
thread_local pthread_mutex_t* t_tsanToldEnded = nullptr;
thread_local bool t_tsanEndArmed = false;

void tellTsanOfTheEnd(void*)
{
    if (!t_tsanHeld)
        return;
    __tsan_mutex_pre_unlock(t_tsanHeld, 0);
    __tsan_mutex_post_unlock(t_tsanHeld, 0);
    t_tsanToldEnded = t_tsanHeld;
    t_tsanHeld = nullptr;
}

// The end of a thread that took a slot's mutex runs tellTsanOfTheEnd: a
// thread key's destructor, which frees nothing at the thread's end (a
// handler may end it).
void tellTsanAtThisThreadsEnd()
{
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, tellTsanOfTheEnd);
        return made;
    }();
    if (!t_tsanEndArmed) {
        pthread_setspecific(key, &t_tsanEndArmed);
        t_tsanEndArmed = true;
    }
}
#endif

// Tried first: the deadline is read only when the lock is busy.
int takeWithinBound(pthread_mutex_t* mutex)
{
    const int rc = pthread_mutex_trylock(mutex);
    t_waited = rc == EBUSY;
    if (rc != EBUSY)
        return rc;
    struct timespec until;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer follows the timed lock, not the clock lock, and records
    // a timed lock only when it returns 0: one taken from a holder that died
    // is told to it as a try that took the mutex. A holder of another process
    // it never saw; one of this process told it of its end when it ended
    // (tellTsanOfTheEnd).
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(kLogLockWaitBound.count());
    const int timed = pthread_mutex_timedlock(mutex, &until);
    if (timed == EOWNERDEAD) {
        __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock, 0);
    }
    return timed;
#else
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(kLogLockWaitBound.count());
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
#endif
}

// Takes the mutex by `take`; true when this thread holds it. `ranOut`, when
// given, tells whether `take` gave up for its bound.
bool takeSlot(LogWriteLock& lock, int (*take)(pthread_mutex_t*), bool* ranOut = nullptr)
{
    if (ranOut)
        *ranOut = false;
    if (!lock.slot)
        return false;
    setStep(MutexStep::taking);
#if defined(__SANITIZE_THREAD__)
    tellTsanAtThisThreadsEnd();
    SavedSignalState savedMask;
    blockAsyncSignals(&savedMask);
    const int rc = take(&lock.slot->mutex);
    if (rc == 0 || rc == EOWNERDEAD)
        t_tsanHeld = &lock.slot->mutex;
    restoreSignalMask(&savedMask);
#else
    const int rc = take(&lock.slot->mutex);
#endif
    if (ranOut)
        *ranOut = rc == ETIMEDOUT;
    if (rc == 0 || rc == EOWNERDEAD) {
        tookSlot(lock, rc == EOWNERDEAD);
        lock.waitRanOut = false;
        setStep(MutexStep::held);
        return true;
    }
    setStep(MutexStep::none);
    if (rc == ETIMEDOUT) {
        lock.waitRanOut = true;
        lock.warning =
            "another host held it for longer than a line waits (10 s), stopped while it wrote (by SIGSTOP or a "
            "debugger, say); lines go on without it until they get it again: let that host go on, or end it";
    } else if (rc == ENOTRECOVERABLE) {
        // Left by a holder that ended without a taker making it consistent.
        lock.slot = nullptr;
        lock.warning =
            "its mutex can no longer be taken (a holder ended and no taker made it whole again): remove "
            "the meeting point's file (/run/vantrel/log-locks for root, "
            "/run/user/<uid>/vantrel/log-locks for another user); the hosts meet at a new one within a "
            "second";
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
    Met& m = met();
    if (!m.tried) {
        m.point = attachMeetingPoint(&m.why);
        m.tried = true;
    }
    meetAt(lock, m.point);
    lock.checkedAt = ::time(nullptr);
    lock.warning = m.point.table ? nullptr : m.why.c_str();
    return lock;
}

namespace {

// The look at the meeting point's name and a new meeting, which allocate:
// run with the asynchronous signals held back (followMeetingPoint).
__attribute__((noinline)) void meetAgainIfMoved(LogWriteLock& lock)
{
    if (lock.meeting.table && meetingPointStands(lock.meeting))
        return;
    Met& m = met();
    if (m.point.table && (m.point.dev != lock.meeting.dev || m.point.ino != lock.meeting.ino) &&
        meetingPointStands(m.point)) {
        meetAt(lock, m.point);  // met anew already for another lock of this process
        return;
    }
    std::string why;
    const MeetingPoint point = attachMeetingPoint(&why);
    if (!point.table)
        return;  // the one shared so far, or none, is kept
    m.point = point;
    meetAt(lock, point);
}

}  // namespace

// A frame with nothing to clean up: a handler that ends the thread with
// pthread_exit may unwind from any instruction of it, and the frame that
// has (the strings of a new meeting) runs with the signals held back.
void followMeetingPoint(LogWriteLock& lock, time_t now)
{
    if (now >= lock.checkedAt && now - lock.checkedAt < kMeetingCheckSeconds)
        return;
    lock.checkedAt = now;
    SavedSignalState savedMask;
    blockAsyncSignals(&savedMask);
    meetAgainIfMoved(lock);
    restoreSignalMask(&savedMask);
}

namespace {

int64_t monotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Moves to the meeting point there now, having waited for the lock of one
// removed or replaced meanwhile (`held`: and got it): a host that meets at
// the new one and empties the log may have begun while this one waited. The
// new one's lock is waited for unless this line's wait ran out already; then
// it is only tried, and the line goes on without it as after its wait.
bool takeWhereTheHostsMeetNow(LogWriteLock& lock, bool held)
{
    const bool ranOut = !held && lock.waitRanOut;
    if (held)
        unlockLogWrite(lock);
    lock.checkedAt = 0;
    followMeetingPoint(lock, ::time(nullptr));
    t_waited = false;
    if (!ranOut)
        return takeSlot(lock, takeWithinBound);
    if (takeSlot(lock, pthread_mutex_trylock))
        return true;
    if (lock.slot)
        lock.waitRanOut = true;
    return false;
}

// Said in the table before a line is written without the lock, then the
// step of a backup's end read: a backup marks its step first, then reads
// this, so either it sees this write or this line sees its step. Each mark
// is later than the one before, even within one millisecond: a backup that
// compares the marks before and after its end sees every new one.
uint64_t markUnlockedWrite(LogLockSlot& slot)
{
    const int64_t now = monotonicMilliseconds();
    int64_t before = slot.unlockedAt.load(std::memory_order_seq_cst);
    while (!slot.unlockedAt.compare_exchange_weak(before, std::max(now, before + 1), std::memory_order_seq_cst)) {
    }
    return slot.emptying.load(std::memory_order_seq_cst);
}

constexpr int kMeetingMoves = 3;  // a few moves at most

}  // namespace

bool lockLogWrite(LogWriteLock& lock)
{
    t_waited = false;
    bool held = takeSlot(lock, lock.waitRanOut ? pthread_mutex_trylock : takeWithinBound);
    bool outwaitedAnEnd = false;  // a wait ran out while the holder was ending a backup
    for (int moves = 0;;) {
        if (t_waited && moves < kMeetingMoves && !meetingPointStands(lock.meeting)) {
            ++moves;
            held = takeWhereTheHostsMeetNow(lock, held);
            outwaitedAnEnd = false;
            continue;
        }
        if (held)
            return true;
        if (!lock.slot || !lock.waitRanOut)
            return false;
        // The line goes without the lock, marked in the table it ends with.
        // A holder ending a backup looks at the mark again before it empties,
        // so the line waits once more for the bound and then goes; a holder
        // emptying with no look to come is waited for however long.
        const uint64_t step = markUnlockedWrite(*lock.slot);
        if (step == kLogNotEmptying || (step == kLogFinishingBackup && outwaitedAnEnd))
            return false;
        t_waited = false;
        bool ranOut = false;
        held = takeSlot(lock, takeWithinBound, &ranOut);
        if (!held && !ranOut)
            return false;
        outwaitedAnEnd = ranOut && step == kLogFinishingBackup;
    }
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
#if defined(__SANITIZE_THREAD__)
    SavedSignalState savedMask;
    blockAsyncSignals(&savedMask);
    if (t_tsanToldEnded == &lock.slot->mutex) {
        // Ending: ThreadSanitizer was told the hold ended; it is this thread's again for the unlock.
        __tsan_mutex_pre_lock(t_tsanToldEnded, __tsan_mutex_try_lock);
        __tsan_mutex_post_lock(t_tsanToldEnded, __tsan_mutex_try_lock, 0);
        t_tsanToldEnded = nullptr;
    }
    pthread_mutex_unlock(&lock.slot->mutex);
    t_tsanHeld = nullptr;
    restoreSignalMask(&savedMask);
#else
    pthread_mutex_unlock(&lock.slot->mutex);
#endif
    setStep(MutexStep::none);
}

bool holdsLogWrite(const LogWriteLock& lock)
{
    return lock.slot && t_step == MutexStep::held;
}

uint64_t logsEmptied(const LogWriteLock& lock)
{
    return lock.slot ? lock.slot->emptied.load(std::memory_order_acquire) : 0;
}

void countLogEmptied(LogWriteLock& lock)
{
    if (lock.slot)
        lock.slot->emptied.fetch_add(1, std::memory_order_acq_rel);
}

bool beginEmptying(LogWriteLock& lock)
{
    if (!lock.slot)
        return false;
    lock.slot->emptying.store(kLogFinishingBackup, std::memory_order_seq_cst);
    const int64_t at = lock.slot->unlockedAt.load(std::memory_order_seq_cst);
    lock.unlockedAtWhenFinishing = at;
    const int64_t bound = std::chrono::milliseconds(kLogLockWaitBound).count();
    return at == 0 || monotonicMilliseconds() - at >= bound;
}

bool emptyingNow(LogWriteLock& lock)
{
    if (!lock.slot)
        return false;
    lock.slot->emptying.store(kLogEmptyingNow, std::memory_order_seq_cst);
    return lock.slot->unlockedAt.load(std::memory_order_seq_cst) == lock.unlockedAtWhenFinishing;
}

void endEmptying(LogWriteLock& lock)
{
    if (lock.slot)
        lock.slot->emptying.store(kLogNotEmptying, std::memory_order_seq_cst);
}

bool sameMeeting(const MeetingPoint& a, const MeetingPoint& b)
{
    return a.table == b.table && a.dev == b.dev && a.ino == b.ino;
}

bool meetBeforeEmptying(LogWriteLock& lock)
{
    // A host checks on the first line of each second: one that met at an
    // old table and logs a line at second t looked at the name during t,
    // before this one was made, so its lines under the old table end within
    // a check period of the making. Met again when it moved meanwhile.
    static const timespec kPause = {0, 100000000};
    for (int looks = 0; looks < 3; ++looks) {
        lock.checkedAt = 0;
        followMeetingPoint(lock, ::time(nullptr));
        if (!lock.meeting.table)
            return true;  // no exclusion: the lock is not had either
        const time_t now = ::time(nullptr);
        const time_t until = std::min(static_cast<time_t>(lock.meeting.table->madeAt), now) + kMeetingCheckSeconds + 1;
        if (now >= until)
            return true;
        while (::time(nullptr) < until)
            nanosleep(&kPause, nullptr);
    }
    return false;
}

const char* takeLogWriteWarning(LogWriteLock& lock)
{
    const char* warning = lock.warning;
    lock.warning = nullptr;
    return warning;
}

}  // namespace vantrel_ifc
