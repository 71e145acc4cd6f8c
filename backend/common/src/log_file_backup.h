// The numbered backup ring of the log file, made when logging is initialised.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vantrel_ifc {

// Index of the backup modified last: the number after "<base name>." of the
// newest matching entry in the log file's directory (the working directory
// when the name has none); 0 when there is none or it has no number.
int getCurrentBackupIndex(const std::string& logFileName);

// "<logFileName>.<n>", n the ring slot after currentIndex: 1..maxBackupIndex.
// A maxBackupIndex below 1 counts as 1.
std::string nextBackupName(const std::string& logFileName, int currentIndex, int maxBackupIndex);

// "<dir>/.<name><suffix>" for the path "<dir>/<name>": a hidden file beside
// it, which no search for backups takes.
std::string hiddenBeside(const std::string& path, const char* suffix);

// open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode), kept only
// when it is a regular file: never through a link at the name, no wait on a
// FIFO there, nothing written to a device. -1 otherwise, with errno set;
// `st` receives the file's status.
int openRegularFile(const std::string& path, int flags, mode_t mode, struct stat* st);

// Copies the first size bytes of the file open on fromFd into to, replacing
// it only once the copy is whole; to stays as it was otherwise. False when
// either file cannot be opened, read or written. The copy is made under the
// hidden name ".<to's name>.copying", created new as a regular file: a stale
// entry there is removed first, and whatever stands there again (planted)
// fails the copy. No name is followed and nothing blocks.
bool copyToIndex(int fromFd, const std::string& to, long long size);

}  // namespace vantrel_ifc
