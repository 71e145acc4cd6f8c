#include "backend/common/src/log_file_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kivo_utils/kivo_file.h"
#include "kivo_utils/kivo_no_replace.h"

namespace vantrel_ifc {

namespace {

struct ModTime {
    long long sec = 0;
    long nsec = 0;
    bool laterThan(const ModTime& o) const { return sec != o.sec ? sec > o.sec : nsec > o.nsec; }
};

// The modification time of the entry `name` of the directory `dirFd` itself,
// never of what a link there names; none (0) unless it is a regular file of
// this host's user or root: a name another user made does not count.
ModTime getFileModTime(int dirFd, const char* name)
{
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_uid != ::geteuid() && st.st_uid != 0))
        return ModTime();
    return ModTime{static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

std::string errorText(int err)
{
    return std::strerror(err);
}

// The decimal number at the start of text, with an optional sign; 0 without digits.
int leadingNumber(const char* text)
{
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// A path cut at its last separator ('/' or '\\').
struct PathParts {
    std::string head;  // up to and with the separator; empty for a bare name
    std::string name;  // after it
};

PathParts splitAtLastSeparator(const std::string& path)
{
    const std::string::size_type cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return PathParts{std::string(), path};
    return PathParts{path.substr(0, cut + 1), path.substr(cut + 1)};
}

// The bytes [from, size) of the file on `in`, read whatever its offset,
// written to `out`.
bool copyBytes(int in, std::FILE* out, long long from, long long size)
{
    std::vector<char> buf(1 << 16);
    for (off_t at = from; at < size;) {
        const long long left = size - at;
        const size_t want = left < static_cast<long long>(buf.size()) ? static_cast<size_t>(left) : buf.size();
        const ssize_t got = ::pread(in, buf.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::fwrite(buf.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got))
            return false;
        at += got;
    }
    return true;
}

// A new regular file at `name` in the directory `dirFd`, for writing, made
// with `mode` at most: never one that stood there, nor what a link there
// names, and no wait on a FIFO.
kivo::File createNewFile(int dirFd, const std::string& name, mode_t mode)
{
    struct stat st;
    const int fd = openRegularFileAt(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, mode, &st);
    if (fd < 0)
        return kivo::File();
    kivo::File out(::fdopen(fd, "wb"));
    if (!out)
        ::close(fd);
    return out;
}

}  // namespace

int getCurrentBackupIndex(int dirFd, const std::string& logName)
{
    const std::string prefix = logName + ".";
    // A description of its own: reading it moves no offset of dirFd's.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, DirCloser> d(listFd < 0 ? nullptr : ::fdopendir(listFd));
    if (!d) {
        if (listFd >= 0)
            ::close(listFd);
        return 0;
    }
    int index = 0;
    ModTime latest;
    while (struct dirent* entry = readdir(d.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        ModTime t = getFileModTime(dirfd(d.get()), entry->d_name);
        if (t.laterThan(latest)) {
            latest = t;
            index = leadingNumber(name.c_str() + prefix.size());
        }
    }
    return index;
}

std::string slotRefusal(int dirFd, const std::string& slot)
{
    struct stat st;
    if (::fstatat(dirFd, splitAtLastSeparator(slot).name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::string();
        return "its backup slot " + slot + " cannot be examined (" + errorText(errno) + "): mend that, or remove it";
    }
    const char* what = nullptr;
    if (S_ISDIR(st.st_mode))
        what = "is a directory";
    else if (S_ISLNK(st.st_mode))
        what = "is a symbolic link";
    else if (!S_ISREG(st.st_mode))
        what = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        return "its backup slot " + slot + " is a file of another user (uid " + std::to_string(st.st_uid) +
               "): remove it";
    else
        return std::string();
    return "its backup slot " + slot + " " + what + ": remove it";
}

std::string nextBackupName(const std::string& logFileName, int currentIndex, int maxBackupIndex)
{
    const int ring = maxBackupIndex < 1 ? 1 : maxBackupIndex;
    int slot = currentIndex % ring;
    if (slot < 0)
        slot += ring;
    return logFileName + "." + std::to_string(slot + 1);
}

std::string hiddenBeside(const std::string& path, const char* suffix)
{
    const PathParts parts = splitAtLastSeparator(path);
    return parts.head + "." + parts.name + suffix;
}

int openRegularFile(const std::string& path, int flags, mode_t mode, struct stat* st)
{
    return openRegularFileAt(AT_FDCWD, path, flags, mode, st);
}

int openRegularFileAt(int dirFd, const std::string& name, int flags, mode_t mode, struct stat* st)
{
    const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    const bool examined = ::fstat(fd, st) == 0;
    if (!examined || !S_ISREG(st->st_mode)) {
        const int err = examined ? EINVAL : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int nameUnnamedFile(int fd, int dirFd, const char* name)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
}

BackupCopy::~BackupCopy()
{
    _out.reset();
    removeName();
    if (_dir >= 0)
        ::close(_dir);
}

void BackupCopy::named(const std::string& name)
{
    _named = name;
    _namedFile = {};
    ::fstat(::fileno(_out.get()), &_namedFile);
}

void BackupCopy::removeName()
{
    // Only while the name leads to the copy: what another process put there
    // since stays.
    struct stat st;
    if (!_named.empty() && _namedFile.st_ino != 0 && ::fstatat(_dir, _named.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == _namedFile.st_dev && st.st_ino == _namedFile.st_ino)
        ::unlinkat(_dir, _named.c_str(), 0);
    _named.clear();
}

namespace {

std::string cannotWrite(const std::string& what, int err)
{
    return what + " cannot be written (" + errorText(err ? err : EIO) +
           "): make room on the log's file system, or mend what the error names";
}

}  // namespace

bool BackupCopy::begin(int fromFd, const std::string& logFileName, long long size, std::string* why)
{
    struct stat log;
    if (::fstat(fromFd, &log) != 0) {
        *why = "the log cannot be examined (" + errorText(errno) + ")";
        return false;
    }
    _from = fromFd;
    _mode = log.st_mode & 0777;
    const PathParts parts = splitAtLastSeparator(logFileName);
    const std::string dir = parts.head.empty() ? "." : parts.head;
    _logName = parts.name;
    // Its name in the directory opened is the log itself, which has one
    // name: that is the directory the log is in, whatever is renamed after.
    _dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_dir < 0) {
        *why = "the log's directory " + dir + " cannot be opened (" + errorText(errno) + "): mend what the error names";
        return false;
    }
    struct stat atName;
    if (::fstatat(_dir, _logName.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0 || atName.st_dev != log.st_dev ||
        atName.st_ino != log.st_ino) {
        *why = "its name " + logFileName +
               " no longer leads to the log this host opened (renamed or removed since, by a clean-up, say)";
        return false;
    }
    const int fd = ::openat(_dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, _mode);
    if (fd < 0)
        return true;  // no file without a name here: finish copies it all
    _out.reset(::fdopen(fd, "wb"));
    if (!_out) {
        *why = cannotWrite("its copy in " + dir, errno);
        ::close(fd);
        return false;
    }
    _copied = size;
    errno = 0;
    if (!copyBytes(fromFd, _out.get(), 0, size)) {
        *why = cannotWrite("its copy in " + dir, errno);
        return false;
    }
    return true;
}

int BackupCopy::currentBackupIndex() const
{
    return getCurrentBackupIndex(_dir, _logName);
}

namespace {

// What to do when the name `name` cannot be had with the error `err`.
std::string cannotTake(const std::string& name, int err)
{
    const bool taken = err == EEXIST || err == EISDIR || err == ENOTEMPTY || err == ENOTDIR;
    return name + " (" + errorText(err) + "): " + (taken ? "remove what stands there" : "mend what the error names");
}

}  // namespace

bool BackupCopy::writeWhole(const std::string& name, long long size, const std::string& to, std::string* why)
{
    _out = createNewFile(_dir, name, _mode);
    if (!_out)
        return false;
    named(name);
    errno = 0;
    if (!copyBytes(_from, _out.get(), 0, size) || kivo::close_file(_out) != 0) {
        *why = cannotWrite("its backup " + to, errno);
        return false;
    }
    return true;
}

bool BackupCopy::finish(long long size, const std::string& to, std::string* why)
{
    *why = slotRefusal(_dir, to);
    if (!why->empty())
        return false;
    const std::string slotName = splitAtLastSeparator(to).name;
    struct stat slot;
    const bool slotFree = ::fstatat(_dir, slotName.c_str(), &slot, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    const std::string copying = hiddenBeside(to, ".copying");
    const std::string copyingName = splitAtLastSeparator(copying).name;
    const std::string takeIt =
        "the name " + copying + ", where its backup is made before it takes its slot, cannot be taken";
    const std::string slotTaken = "its backup slot " + to + " cannot be replaced";
    // Left by a host that ended in the middle of its copy, or planted.
    ::unlinkat(_dir, copyingName.c_str(), 0);
    bool linksRefused = false;
    if (_out) {
        errno = 0;
        if (!copyBytes(_from, _out.get(), _copied, size) || std::fflush(_out.get()) != 0) {
            *why = cannotWrite("its backup " + to, errno);
            return false;
        }
        // The name is made new: it fails on whatever stands there again.
        if (nameUnnamedFile(::fileno(_out.get()), _dir, copyingName.c_str()) == 0) {
            named(copyingName);
        } else if (kivo_links_refused(errno)) {
            linksRefused = true;  // a file system without links: the copy is made anew below
            _out.reset();
        } else {
            *why = cannotTake(takeIt, errno);
            return false;
        }
    }
    // Without links a free slot is taken by making it, exclusively, and the
    // copy is written into it: nothing made there since the look is replaced.
    if (linksRefused && slotFree)
        return takeFreeSlotByMakingIt(slotName, size, to, slotTaken, why);
    if (_named.empty()) {
        if (!writeWhole(copyingName, size, to, why)) {
            if (why->empty())
                *why = cannotTake(takeIt, errno);
            return false;
        }
    } else {
        errno = 0;
        if (kivo::close_file(_out) != 0) {
            *why = cannotWrite("its backup " + to, errno);
            return false;
        }
    }
    if (!slotFree) {
        // Onto this user's own backup.
        if (::renameat(_dir, copyingName.c_str(), _dir, slotName.c_str()) != 0) {
            *why = cannotTake(slotTaken, errno);
            return false;
        }
        _named.clear();
        return true;
    }
    // Where nothing stood when looked at: whatever was made there since is
    // not replaced.
    const int rc = kivo_name_no_replace(_dir, copyingName.c_str(), _dir, slotName.c_str());
    if (rc == KIVO_NAME_NO_LINKS) {
        removeName();
        return takeFreeSlotByMakingIt(slotName, size, to, slotTaken, why);
    }
    if (rc != 0) {
        *why = cannotTake(slotTaken, rc);
        return false;
    }
    _named.clear();
    return true;
}

bool BackupCopy::takeFreeSlotByMakingIt(const std::string& slotName, long long size, const std::string& to,
                                        const std::string& slotTaken, std::string* why)
{
    if (!writeWhole(slotName, size, to, why)) {
        if (why->empty())
            *why = cannotTake(slotTaken, errno);
        return false;
    }
    _named.clear();
    return true;
}

bool copyToIndex(int fromFd, const std::string& logFileName, const std::string& to, long long size)
{
    BackupCopy copy;
    std::string why;
    return copy.begin(fromFd, logFileName, size, &why) && copy.finish(size, to, &why);
}

}  // namespace vantrel_ifc
