#include "backend/plugins/kivoDebug/dump_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "kivo_utils/kivo_made_modes.h"
#include "kivo_utils/kivo_no_replace.h"

namespace dump_files {

namespace {

bool isFileNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

const int kMaxSuffix = 1000;

}  // namespace

std::string identifierForFileName(const std::string& devUid)
{
    std::string out(devUid);
    for (char& c : out) {
        if (c == ':') {
            c = '-';
        } else if (!isFileNameByte(c)) {
            c = '_';
        }
    }
    return out;
}

std::string timeStampAndExtension(const std::string& ext)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local)) {
        return "NA";
    }
    char stamp[19] = {0};
    strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    char millis[24];
    snprintf(millis, sizeof(millis), "%03ld", static_cast<long>(tv.tv_usec / 1000));
    return std::string(stamp) + "." + millis + "." + ext;
}

namespace {

const char* const kPartialSuffix = ".partial";

// Creates "<name><suffix>" for the first free name of `path`, "<stem>_1.<ext>",
// ...; with a suffix, a name is free only when the bare name is not taken either.
int createFirstFree(std::string& path, const std::string& suffix)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // The suffix goes before the extension of the file name (not of a directory).
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < base) {
        dot = path.size();
    }
    const std::string stem = path.substr(0, dot);
    const std::string ext = path.substr(dot);
    for (int n = 0; n < kMaxSuffix; ++n) {
        const std::string candidate = n == 0 ? path : stem + "_" + std::to_string(n) + ext;
        struct stat st;
        if (!suffix.empty() && ::lstat(candidate.c_str(), &st) == 0) {
            continue;
        }
        const int fd = ::open((candidate + suffix).c_str(), flags, kivo::kMadeFileMode);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int createExclusive(std::string& path)
{
    return createFirstFree(path, "");
}

std::string partialName(const std::string& path)
{
    return path + kPartialSuffix;
}

int createPartial(std::string& path)
{
    return createFirstFree(path, kPartialSuffix);
}

namespace {

// `path` still names the file `st` describes, and no other.
bool namesFile(const std::string& path, const struct stat& st)
{
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Claims `path` with an empty file of this call's own (never over a file or a
// link), then renames `partial` over it: the rename replaces only that placeholder.
int publishOverPlaceholder(const std::string& partial, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kivo::kMadeFileMode);
    if (fd < 0) {
        return errno;
    }
    struct stat placeholder;
    if (::fstat(fd, &placeholder) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return err;
    }
    // Checked while the placeholder is open, so that a file system that numbers
    // its files on demand keeps the number. A file put in its place between this
    // check and the rename would still be replaced: that window stays open,
    // since such a file system offers no call that closes it.
    const bool ours = namesFile(path, placeholder);
    ::close(fd);
    if (!ours) {
        return EEXIST;
    }
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        const int err = errno;
        if (namesFile(path, placeholder)) {
            ::unlink(path.c_str());
        }
        return err;
    }
    return 0;
}

}  // namespace

int publishPartial(const std::string& path)
{
    const std::string partial = partialName(path);
    const int err = kivo_name_no_replace(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str());
    if (err != KIVO_NAME_NO_LINKS) {
        return err;
    }
    // Neither a rename that refuses to replace nor links: a plain rename, over
    // a placeholder that holds the name.
    return publishOverPlaceholder(partial, path);
}

}  // namespace dump_files
