// The lock that every process writing one log file takes around a line's
// write and its cut-back, and around the end of the backup at start-up, so
// that no line of one host lands inside another host's line and no line is
// lost between the backup's copy and the emptying of the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>

#include "backend/common/src/log_meeting_point.h"

namespace vantrel_ifc {

// The longest one wait of a line for another process's hold on the lock.
// The start-up backup holds it only for what was appended during its copy;
// a line waits twice while the holder ends a backup, and however long while
// it empties the log (lockLogWrite).
constexpr std::chrono::seconds kLogLockWaitBound{10};

// A robust process-shared mutex in the table of this user's meeting point
// (log_meeting_point.h), the slot picked by the log file's device and inode.
// Taking and giving it up costs no system call unless processes meet; a
// process or thread that ends holding it leaves it to the next taker, who
// ends the piece of a line it may have left. Without a meeting point there is
// no exclusion at all.
struct LogWriteLock {
    LogLockSlot* slot = nullptr;  // null: no exclusion
    MeetingPoint meeting;
    int logFd = -1;
    dev_t dev = 0;  // the log file's identity, recorded in the slot while held
    ino_t ino = 0;
    time_t checkedAt = 0;  // the second the meeting point was last looked at
    // After a wait that ran out, lines only try the lock until they get it,
    // so a stopped holder makes no line wait the bound again.
    bool waitRanOut = false;
    // `unlockedAt` of the slot as beginEmptying read it.
    int64_t unlockedAtWhenFinishing = 0;
    // Why lines are not, or no longer, kept apart from other processes'; for
    // a warning line in the log. Taken by takeLogWriteWarning.
    const char* warning = nullptr;
};

// The lock of the log file open on `logFd`, with the status `st` of that
// file. Meets at this user's meeting point, making it when there is none
// (once per process); takes no lock.
LogWriteLock openLogWriteLock(int logFd, const struct stat& st);

// Looks, at most once in kMeetingCheckSeconds (`now`: the time of the line
// about to be written), whether the meeting point was removed or replaced,
// and then meets at the one there now, making it when there is none; keeps
// the one it has when none can be had. Called while no lock is held.
void followMeetingPoint(LogWriteLock& lock, time_t now);

// Before a host empties the log: meets at the meeting point there now, and
// waits until every host that met at one removed before has had time to
// meet at this one (a check period and a second after it was made), so that
// no line it empties was appended by a host outside the lock it takes.
// Returns at once for a meeting point older than that; false when none
// stood that long within three looks (replaced again and again).
bool meetBeforeEmptying(LogWriteLock& lock);

// Takes the lock, waiting at most kLogLockWaitBound; false when a line goes
// on without it. When the last holder ended in the middle of a line of this
// log, the file is first ended with a line feed unless it ends with one.
// Having waited (whether it got the lock or not), it looks whether the
// meeting point still stands, as a line does once a second, and moves to the
// one there now when it moved meanwhile: the look belongs to the moment of
// the write. A line whose wait ran out only tries the lock of the new one. A
// line that goes without the lock because a wait ran out says so in the
// table it ends with first, every time, and then looks whether the holder
// empties the log: while the holder ends a backup (beginEmptying) it waits
// for the lock once more, for the bound, and then writes (the holder looks
// at the table again before it empties); while the holder empties with no
// look to come (emptyingNow, or a host of an earlier version) it waits until
// the emptying ends, however long.
bool lockLogWrite(LogWriteLock& lock);
// Takes the lock only when it is free now; false when it is not taken.
bool tryLockLogWrite(LogWriteLock& lock);
// True when this thread holds the lock now.
bool holdsLogWrite(const LogWriteLock& lock);
// Gives the lock up when this thread holds it; also for a thread ending while
// it may hold the lock, ended by a signal handler at any point of its line
// (taking the lock, writing, or giving it up).
void unlockLogWrite(LogWriteLock& lock);

// How many logs of the lock's slot were emptied after a backup so far. Read
// before a backup's copy and again under the lock: when it moved, another
// host may have emptied this log meanwhile and the copy is of lines already
// backed up.
uint64_t logsEmptied(const LogWriteLock& lock);
// Counts an emptying; called holding the lock, right after the emptying.
void countLogEmptied(LogWriteLock& lock);

// Called holding the lock before a backup ends its copy: marks the slot as
// finishing a backup, so that a host whose wait ran out waits for the lock
// once more rather than write meanwhile, and then tells whether one wrote
// without the lock within kLogLockWaitBound (false: that host may be writing
// now, and the log must not be emptied).
bool beginEmptying(LogWriteLock& lock);
// Called holding the lock right before the log is emptied, after
// beginEmptying: marks the slot as emptied now, so that a host whose wait
// runs out from then on waits until the emptying ends, and then tells
// whether a host wrote without the lock since beginEmptying (false: its line
// may be past the copy, and the log must not be emptied).
bool emptyingNow(LogWriteLock& lock);
// Clears the mark of either; a taker after a holder that ended holding the
// lock clears it too.
void endEmptying(LogWriteLock& lock);

// True when `a` and `b` are the same meeting point's table.
bool sameMeeting(const MeetingPoint& a, const MeetingPoint& b);

// The warning set since the last call, once; null when there is none.
const char* takeLogWriteWarning(LogWriteLock& lock);

}  // namespace vantrel_ifc
