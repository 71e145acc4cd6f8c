#include "backend/common/src/log_meeting_point.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/common/src/log_file_backup.h"
#include "kivo_utils/kivo_own_file.h"
#include "kivo_utils/kivo_path_trust.h"

namespace vantrel_ifc {

namespace {

constexpr uint32_t kMagic = 0x766c6f67;  // "vlog"
constexpr uint32_t kVersion = 2;
const char* const kFileName = "log-locks";

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the table is shared between processes");

std::string errorText(int err)
{
    return std::strerror(err);
}

// Closes a descriptor on every return.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

bool makeSlots(LogLockTable* table)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    bool made = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    for (size_t i = 0; made && i < kLogLockSlots; ++i)
        made = pthread_mutex_init(&table->slot[i].mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    table->magic = kMagic;
    table->version = kVersion;
    table->slots = kLogLockSlots;
    table->madeAt = ::time(nullptr);
    return made;
}

LogLockTable* mapTable(int fd)
{
    void* at = ::mmap(nullptr, sizeof(LogLockTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<LogLockTable*>(at);
}

// The file of the meeting point on `fd`, when it is one this user made: a
// regular file of this user's, open to no one else, with one name, of this
// table's size and layout. Mapped on success; else why not, with `path`.
std::string takeFoundFile(int fd, const std::string& path, MeetingPoint* point)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return path + " cannot be examined (" + errorText(errno) + ")";
    switch (kivo_judge_own_file(&st, S_IRWXG | S_IRWXO)) {
        case KIVO_OWN_FILE_OK: break;
        case KIVO_OWN_FILE_NOT_REGULAR: return path + " is not a regular file";
        case KIVO_OWN_FILE_OTHER_OWNER: return path + " is another user's (uid " + std::to_string(st.st_uid) + ")";
        case KIVO_OWN_FILE_SECOND_NAME: return path + " has a second name";
        case KIVO_OWN_FILE_OPEN_TO_OTHERS: return path + " is open to other users";
    }
    if (st.st_size != static_cast<off_t>(sizeof(LogLockTable)))
        return path + " is of another kind";
    LogLockTable* table = mapTable(fd);
    if (!table)
        return path + " cannot be mapped (" + errorText(errno) + ")";
    if (table->magic != kMagic || table->version != kVersion || table->slots != kLogLockSlots) {
        ::munmap(table, sizeof(LogLockTable));
        return path + " is of another kind";
    }
    point->table = table;
    point->dev = st.st_dev;
    point->ino = st.st_ino;
    return std::string();
}

// A new meeting point's file: made whole as an unnamed file, then given its
// name, which fails when another host named its own meanwhile (EEXIST): a
// host never finds one half made.
int makeFile(int dirFd, MeetingPoint* point)
{
    Descriptor fd(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.fd < 0)
        return errno;
    struct stat st;
    if (::ftruncate(fd.fd, sizeof(LogLockTable)) != 0 || ::fstat(fd.fd, &st) != 0)
        return errno;
    LogLockTable* table = mapTable(fd.fd);
    if (!table)
        return errno;
    const bool named = makeSlots(table) && nameUnnamedFile(fd.fd, dirFd, kFileName) == 0;
    const int err = named ? 0 : (errno ? errno : EINVAL);
    if (!named) {
        ::munmap(table, sizeof(LogLockTable));
        return err;
    }
    point->table = table;
    point->dev = st.st_dev;
    point->ino = st.st_ino;
    return 0;
}

// Named once, when a host first meets (a line that looks again may be
// written from a signal handler), and never torn down (a job thread may log
// while the process ends).
const std::string& thisUsersMeetingFile()
{
    static const std::string& file = *new std::string(meetingFileOf(::geteuid()));
    return file;
}

std::string parentOf(const std::string& path)
{
    const std::string::size_type cut = path.rfind('/');
    return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

// What to do when the way to the meeting directory `dir` is refused. A
// user's runtime directory is the login session's to make, not the host's.
std::string mendAbove(uid_t euid, const std::string& dir)
{
    const std::string runtime = parentOf(dir);
    struct stat st;
    if (euid != 0 && ::lstat(runtime.c_str(), &st) != 0 && errno == ENOENT)
        return runtime +
               " is made for this user by their login session and is there only while they are logged in, or "
               "always once lingering is on for them (loginctl enable-linger " +
               std::to_string(euid) + "): start the host from a login session of this user, or turn lingering on";
    return "make every directory above it root's or this user's, writable by no one else";
}

}  // namespace

std::string meetingDirectoryOf(uid_t euid)
{
    return euid == 0 ? std::string("/run/vantrel") : "/run/user/" + std::to_string(euid) + "/vantrel";
}

std::string meetingFileOf(uid_t euid)
{
    return meetingDirectoryOf(euid) + "/" + kFileName;
}

namespace {

// The trust rule's judgement of `path` as a directory on a closed way, with
// its refusal (or "... does not exist: ...") in `reason`.
kivo_trust_status judgePlace(const std::string& path, const char* what, std::string* reason)
{
    const kivo_trust_names names = {what, "directory above the log lock directory"};
    char text[KIVO_TRUST_TEXT_MAX];
    const kivo_trust_status status = kivo_judge_closed_directory(path.c_str(), &names, text, sizeof text);
    *reason = status == KIVO_TRUST_OK ? std::string() : std::string(text);
    return status;
}

}  // namespace

std::string meetingPlaceTrusted(const std::string& path, const char* what)
{
    std::string reason;
    (void)judgePlace(path, what, &reason);
    return reason;
}

namespace {

// How one whole try of the meeting ends.
enum class Meeting {
    met,
    refused,  // `why` says why and what to do
    changed,  // a name found at one step was gone or changed at the next: try again (`why`: if it keeps so)
};

// A name found at one step and gone (or no longer a directory) at the next:
// removed or replaced meanwhile, by a clean-up of /run, say.
bool goneMeanwhile(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

std::string madeAndRemoved(const std::string& path)
{
    return path + " is made and removed again and again: stop what removes it";
}

// One try: the directory made when missing and judged, then the file found
// in it or made.
Meeting meetOnce(MeetingPoint* point, std::string* why)
{
    const uid_t euid = ::geteuid();
    const std::string dir = meetingDirectoryOf(euid);
    const std::string& file = thisUsersMeetingFile();
    const std::string above = meetingPlaceTrusted(parentOf(dir), "directory above the log lock directory");
    if (!above.empty()) {
        *why = above + ", so the hosts of this user cannot meet at " + dir + " to take it: " + mendAbove(euid, dir);
        return Meeting::refused;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT) {  // the directory above, judged a moment ago, is gone
            *why = madeAndRemoved(parentOf(dir));
            return Meeting::changed;
        }
        *why = dir + " cannot be made (" + errorText(errno) + "): make it, this user's, mode 0700";
        return Meeting::refused;
    }
    const std::string removeIt = ": remove it; the next host makes it anew, this user's, mode 0700";
    std::string place;
    switch (judgePlace(dir, "log lock directory", &place)) {
        case KIVO_TRUST_OK: break;
        case KIVO_TRUST_MISSING: *why = madeAndRemoved(dir); return Meeting::changed;  // made a moment ago
        case KIVO_TRUST_REFUSED: *why = place + removeIt; return Meeting::refused;
    }
    Descriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (dirFd.fd < 0 || ::fstat(dirFd.fd, &st) != 0) {
        const int err = errno;
        *why = goneMeanwhile(err) ? madeAndRemoved(dir) : dir + " cannot be opened (" + errorText(err) + ")" + removeIt;
        return goneMeanwhile(err) ? Meeting::changed : Meeting::refused;
    }
    if (st.st_uid != euid || (st.st_mode & 077) != 0) {
        *why = dir +
               (st.st_uid != euid ? " is another user's (uid " + std::to_string(st.st_uid) + ")"
                                  : std::string(" is open to other users")) +
               removeIt;
        return Meeting::refused;
    }
    const std::string removeFile = ": remove it; the next host makes it anew";
    Descriptor fd(::openat(dirFd.fd, kFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd >= 0) {
        const std::string found = takeFoundFile(fd.fd, file, point);
        if (!found.empty())
            *why = found + removeFile;
        return found.empty() ? Meeting::met : Meeting::refused;
    }
    if (errno != ENOENT) {
        *why = file +
               (errno == ELOOP ? std::string(" is a symbolic link") : " cannot be opened (" + errorText(errno) + ")") +
               removeFile;
        return Meeting::refused;
    }
    const int made = makeFile(dirFd.fd, point);
    if (made == 0)
        return Meeting::met;
    if (made == EEXIST) {  // another host named its own meanwhile, or the name was taken and removed
        *why = madeAndRemoved(file);
        return Meeting::changed;
    }
    if (made == ENOENT) {  // the directory, opened a moment ago, is removed
        *why = madeAndRemoved(dir);
        return Meeting::changed;
    }
    *why = file + " cannot be made (" + errorText(made) + "): " + dir +
           " must be on a file system where a file can be made without a name and mapped, a tmpfs as /run "
           "is, with room for it";
    return Meeting::refused;
}

// Whole tries of the meeting while a name changes between two of its steps
// (a clean-up of /run removing the directory a host just made, say); only
// what stays wrong is refused.
constexpr int kMeetingAttempts = 8;

}  // namespace

MeetingPoint attachMeetingPoint(std::string* why)
{
    for (int attempt = 0; attempt < kMeetingAttempts; ++attempt) {
        MeetingPoint point;
        const Meeting meeting = meetOnce(&point, why);
        if (meeting == Meeting::met)
            why->clear();
        if (meeting != Meeting::changed)
            return point;
    }
    return MeetingPoint();
}

bool meetingPointStands(const MeetingPoint& current)
{
    const std::string& file = thisUsersMeetingFile();
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 && st.st_dev == current.dev && st.st_ino == current.ino;
}

}  // namespace vantrel_ifc
