// The lock that every process writing one log file takes around a line's
// write and its cut-back, and around the backup at start-up, so that no
// line of one host lands inside another host's line and no line is lost
// between the backup's copy and the emptying of the file.
#pragma once

#include <pthread.h>

#include <string>

namespace vantrel_ifc {

// A robust process-shared mutex in the hidden file ".<name>.lock" beside the
// log: taking and giving it up costs no system call unless processes meet,
// and a process or thread that ends holding it leaves it to the next one.
// Where that file cannot be had safely (it is not a regular file of this
// user's with one link, or cannot be made), an advisory lock on the log
// file itself (flock) stands in.
struct LogWriteLock {
    pthread_mutex_t* shared = nullptr;  // in the mapped lock file; null: flock on logFd
    int logFd = -1;
};

// The lock of the log file `logFileName`, open on `logFd`. Sets up the lock
// file when it is missing; takes no lock.
LogWriteLock openLogWriteLock(const std::string& logFileName, int logFd);

void lockLogWrite(const LogWriteLock& lock);
// Gives the lock up. Harmless on a thread that does not hold it, as long as
// no other thread of this process does (flock belongs to the process).
void unlockLogWrite(const LogWriteLock& lock);
// For a thread ending while it may hold the lock, ended by a signal handler
// at any point of its line: taking the lock, writing, or giving it up.
void releaseLogWriteOfEndingThread(const LogWriteLock& lock);

}  // namespace vantrel_ifc
