// The numbered backup ring of the log file, made when logging is initialised.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kivo_utils/kivo_file.h"

namespace vantrel_ifc {

// Index of the backup modified last: the number after "<logName>." of the
// newest matching entry in the directory open on `dirFd`, the log's; 0 when
// there is none or it has no number. Only regular files of this host's user
// or root count, each by its own modification time: a link is not followed,
// and a directory or another user's name (planted where others may write)
// steers nothing.
int getCurrentBackupIndex(int dirFd, const std::string& logName);

// Empty when a backup may take the slot `slot` (named as the log is; its last
// name looked at in the directory open on `dirFd`): nothing stands there, or
// a regular file of this host's user, which it replaces. Else what stands
// there and what to do, for a warning line.
std::string slotRefusal(int dirFd, const std::string& slot);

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
// The same, for the name `name` in the directory open on `dirFd` (or AT_FDCWD).
int openRegularFileAt(int dirFd, const std::string& name, int flags, mode_t mode, struct stat* st);

// Gives the file without a name open on `fd` (made with O_TMPFILE) the name
// `name` in the directory `dirFd` (or AT_FDCWD): made whole before anyone can
// see it. Fails (-1, errno EEXIST) on whatever stands at the name, which is
// never replaced nor followed.
int nameUnnamedFile(int fd, int dirFd, const char* name);

// A copy of the log file into a backup, made in two steps: the bulk first,
// while other hosts go on logging, into a file with no name yet; then, under
// the lock they share, what they appended meanwhile, and only then does the
// copy get a name: the hidden ".<to's name>.copying" beside the slot `to`,
// then the slot's own, so the slot stays as it was unless the copy is whole,
// and the slot is picked only under the lock. A stale entry at the hidden
// name is removed first, and whatever stands there again (planted) fails the
// copy. The copy has no more permission bits than the log's own. No name is
// followed and nothing blocks. A copy not finished leaves nothing. Where the
// file system makes no file without a name, the whole copy is made by
// finish, under the lock.
// A free slot is taken without replacing anything made there since the look
// (kivo_name_no_replace): where the file system has neither a rename that
// refuses to replace nor links, by making the slot itself, as a new file, and
// writing the whole copy into it, under the lock (removed again when that
// fails; a host killed meanwhile leaves it part-written, its lines still in
// the log).
// Every name is looked at, made and renamed relative to one descriptor of
// the log's directory, opened by begin and taken only when the log's name in
// it is the log being copied: the backup lands beside the log it copies,
// whatever directory is renamed meanwhile.
class BackupCopy {
public:
    BackupCopy() = default;
    ~BackupCopy();
    BackupCopy(const BackupCopy&) = delete;
    BackupCopy& operator=(const BackupCopy&) = delete;

    // Copies the first `size` bytes of the log file `logFileName` open on
    // `fromFd`, in the log's directory. False when that directory cannot be
    // had or the log is no longer at its name there, or the copy cannot be
    // read or written; `why` then says so, and what to do.
    bool begin(int fromFd, const std::string& logFileName, long long size, std::string* why);
    // getCurrentBackupIndex of the log's directory; once begun.
    int currentBackupIndex() const;
    // Copies the bytes from where begin stopped up to `size` and gives the
    // copy the name `to` (a name beside the log, as nextBackupName gives),
    // the slot, unless slotRefusal refuses it. False when it cannot; `why`
    // then says why, and what to do.
    bool finish(long long size, const std::string& to, std::string* why);

private:
    // The copy open on _out has the name `name` in _dir.
    void named(const std::string& name);
    // Removes the copy's name, if it has one and it still leads to the copy.
    void removeName();
    // Makes `name` in _dir, a new file, and writes the whole copy (`size`
    // bytes) into it, for the backup `to`. False when it cannot be made (`why`
    // empty, errno set) or written (`why` says so).
    bool writeWhole(const std::string& name, long long size, const std::string& to, std::string* why);
    // Takes the free slot `slotName` for the backup `to` by making it, and
    // writes the copy into it; `slotTaken` begins the text of a slot that
    // cannot be made.
    bool takeFreeSlotByMakingIt(const std::string& slotName, long long size, const std::string& to,
                                const std::string& slotTaken, std::string* why);

    int _from = -1;
    int _dir = -1;         // the log's directory
    std::string _logName;  // the log's name in it
    mode_t _mode = 0600;
    kivo::File _out;
    std::string _named;         // the name in _dir the copy has while it has one
    struct stat _namedFile {};  // the file it names
    long long _copied = 0;
};

// The whole copy at once: the first `size` bytes of the log `logFileName`
// open on `fromFd` into the slot `to` beside it. False when either file
// cannot be opened, read or written.
bool copyToIndex(int fromFd, const std::string& logFileName, const std::string& to, long long size);

}  // namespace vantrel_ifc
