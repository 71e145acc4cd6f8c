// The lock that every process writing one log file takes around a line's
// write and its cut-back, and around the backup at start-up, so that no
// line of one host lands inside another host's line and no line is lost
// between the backup's copy and the emptying of the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>

namespace vantrel_ifc {

struct LogLockSlot;

// The longest a line waits for another process's hold on the lock. The
// start-up backup copies the whole log under it.
constexpr std::chrono::seconds kLogLockWaitBound{10};

// A robust process-shared mutex in a System V shared memory segment of this
// user (one per user for the machine, no file that a clean-up could reach),
// the slot of the table picked by the log file's device and inode. Taking
// and giving it up costs no system call unless processes meet; a process or
// thread that ends holding it leaves it to the next taker, who ends the
// piece of a line it may have left. Without the segment (another user holds
// its key, no shared memory) there is no exclusion at all.
struct LogWriteLock {
    LogLockSlot* slot = nullptr;  // null: no exclusion
    int logFd = -1;
    dev_t dev = 0;  // the log file's identity, recorded in the slot while held
    ino_t ino = 0;
    // After a wait that ran out, lines only try the lock until they get it,
    // so a stopped holder makes no line wait the bound again.
    bool waitRanOut = false;
    // Why lines are not, or no longer, kept apart from other processes'; for
    // a warning line in the log. Taken by takeLogWriteWarning.
    const char* warning = nullptr;
};

// The System V key of the segment of the user `euid` (`ipcs -m` shows it).
key_t logWriteLockKey(uid_t euid);

// The lock of the log file open on `logFd`, with the status `st` of that
// file. Attaches this user's segment, making it when there is none; takes
// no lock.
LogWriteLock openLogWriteLock(int logFd, const struct stat& st);

// Takes the lock, waiting at most kLogLockWaitBound; a line goes on without
// it when it cannot be had. When the last holder ended in the middle of a
// line of this log, the file is first ended with a line feed unless it ends
// with one.
void lockLogWrite(LogWriteLock& lock);
// Takes the lock only when it is free now; false when it is not taken.
bool tryLockLogWrite(LogWriteLock& lock);
// Gives the lock up when this thread holds it; also for a thread ending while
// it may hold the lock, ended by a signal handler at any point of its line
// (taking the lock, writing, or giving it up).
void unlockLogWrite(LogWriteLock& lock);
// The warning set since the last call, once; null when there is none.
const char* takeLogWriteWarning(LogWriteLock& lock);

}  // namespace vantrel_ifc
