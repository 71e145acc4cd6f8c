// Where the hosts of one user that write a log meet to take its lock: a
// small file of that user's own, mapped shared, in a directory that only
// that user (and root) can change, holding the table of the lock's mutexes.
// No other user can make, replace or lock it before the user's first host.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vantrel_ifc {

// One mutex of the table, on a cache line of its own. `dev` and `ino` name
// the log its holder writes, stored once it holds the mutex; `mark*` name a
// log whose last holder ended in the middle of a line while the next taker
// wrote another log: the next taker writing that one ends the piece.
// `emptied` counts the logs of this slot emptied after a backup.
// `unlockedAt` is when a host last wrote a line of this slot without the
// lock, its wait having run out (CLOCK_MONOTONIC milliseconds, 0: never);
// `emptying` is the step of a backup's end the holder is at (below). Both
// were added in the slot's padding: a table made before them reads 0 there.
struct alignas(64) LogLockSlot {
    pthread_mutex_t mutex;
    std::atomic<uint64_t> dev;
    std::atomic<uint64_t> ino;
    std::atomic<uint64_t> markDev;
    std::atomic<uint64_t> markIno;
    std::atomic<uint64_t> emptied;
    std::atomic<int64_t> unlockedAt;
    std::atomic<uint64_t> emptying;
};

static_assert(sizeof(LogLockSlot) == 128, "hosts of one table agree on its layout");

// The values of `emptying`. A host of an earlier version marks a whole
// backup's end kLogEmptyingNow and never looks at `unlockedAt` again.
constexpr uint64_t kLogNotEmptying = 0;
// The log may be emptied at any moment, with no look at `unlockedAt` to come.
constexpr uint64_t kLogEmptyingNow = 1;
// The backup's copy is being ended; the holder looks at `unlockedAt` again
// right before it empties the log (and marks kLogEmptyingNow first).
constexpr uint64_t kLogFinishingBackup = 2;

constexpr size_t kLogLockSlots = 256;

// The meeting point's file: a header, then the table. A log uses the slot
// picked by its device and inode.
struct alignas(64) LogLockTable {
    uint32_t magic;
    uint32_t version;
    uint32_t slots;
    int64_t madeAt;  // the second (time(2)) it was made
    LogLockSlot slot[kLogLockSlots];
};

// A host that logs compares the meeting point's name with the one it meets
// at once in this period (on the first line of each second), and meets at
// the one it finds when it was removed or replaced.
constexpr time_t kMeetingCheckSeconds = 1;

struct MeetingPoint {
    LogLockTable* table = nullptr;  // null: none, no exclusion
    dev_t dev = 0;                  // its file's identity
    ino_t ino = 0;
};

// The directory where the hosts of the user `euid` meet: "/run/vantrel" for
// root, "/run/user/<uid>/vantrel" (in the user's own runtime directory) for
// another user. Its file is "log-locks".
std::string meetingDirectoryOf(uid_t euid);
std::string meetingFileOf(uid_t euid);

// Empty when `path`, called `what` in the text, passes the host's trust rule
// as a directory on a closed way: it and every directory above it is a
// directory, not a link, owned by root or this user and writable by neither
// its group nor others, sticky or not, so that no other user can make or
// replace what stands there. Otherwise the rule's refusal, naming the path.
std::string meetingPlaceTrusted(const std::string& path, const char* what);

// This user's meeting point, made when there is none: its directory mode
// 0700 and its file 0600, both this user's. A file is found only when it is
// this user's own regular file, open to no one else, of this table's size
// and layout. A name there at one step and gone at the next (removed by a
// clean-up of /run, say) is met again from the start, a few times at most.
// Null table, with the cause and what to do in `why`, otherwise.
MeetingPoint attachMeetingPoint(std::string* why);

// True when the meeting point's name still names `current`'s file.
bool meetingPointStands(const MeetingPoint& current);

}  // namespace vantrel_ifc
