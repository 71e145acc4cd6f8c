#include "pelk/pelk_ul/pelk_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kivo_utils/kivo_others_write.h"
#include "kivo_utils/kivo_own_file.h"
#include "kivo_utils/kivo_path_trust.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_ul.h"

const char* const PELK_LOCK_DIR = "/tmp/selvark_lockfiles";

namespace {

const int kLockAttempts = 4096;
// Whole tries of the open while what stands at a name changes between a call
// and the look that follows it (another user making and removing a link
// there, say). Each try ends in a lock, a refusal or another try: never in an
// access without the lock.
const int kNameAttempts = 8;
// Entries of the lock directory looked through for a lock file's other name:
// far more than the functions of a machine have lock files.
const int kNamesLooked = 4096;

// How the trust rule calls the lock files and the directories on their way.
const kivo_trust_names kWayNames = {"device lock file", "directory on the way to the device lock files"};

const char* const kDirLabel = "device lock directory";
const char* const kFileLabel = "device lock file";

// What to do about a refused name.
const char* const kRemoveIt = "remove it; the next device access makes it anew";
const char* const kMendTheWay =
    "every directory on the way must be root's or this user's, and sticky, or closed to others and to every group "
    "but root's";

// The last refusal of this thread, as errno is its last error. Its text lives
// on the heap: the thread's own storage of a loaded plugin is scarce.
thread_local std::string t_refusal;

enum LockStep {
    kLockUsable,
    kNoLock,       // no lock possible for a reason no other user controls: go on without one
    kLockRefused,  // t_refusal says why: no access may go on
    kNameChanged,  // what stood at a name was gone or changed at the look: try again (t_refusal says where)
};

LockStep refuse(const std::string& reason, const std::string& fix)
{
    t_refusal = reason + ": " + fix;
    return kLockRefused;
}

// Where a step works: the name in `at` it calls, what the refusals call it,
// and where room is made when its file system is full.
struct Place {
    int at;
    const char* name;
    const char* path;
    const char* label;
    const char* room;
    bool directory;
};

// True when `name` is a lock file's name as pelk_lock_file_path makes it.
bool is_lock_file_name(const char* name)
{
    unsigned long field[4];
    const char* at = name;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        field[i] = strtoul(at, &end, 16);
        if (end == at || *end != "::._"[i])
            return false;
        at = end + 1;
    }
    char path[PELK_LOCK_PATH_SIZE];
    for (const MType tp : {QORV_PCICONF, QORV_PCI})
        if (pelk_lock_file_path(path, sizeof path, static_cast<unsigned>(field[0]), static_cast<unsigned>(field[1]),
                                static_cast<unsigned>(field[2]), static_cast<unsigned>(field[3]), tp) == 0 &&
            strcmp(strrchr(path, '/') + 1, name) == 0)
            return true;
    return false;
}

// What a look through the lock directory found of a lock file's other name.
enum OtherName {
    kOtherLockFile,  // another function's lock file
    kNotInLockDir,   // no lock file's name in the whole directory
    kNotLookedOver,  // the directory was longer than the look, or could not be read
};

// The other name, in the lock directory `dirfd`, of the file `st` at `name`
// there, when it is another lock file's: in `*other`.
OtherName other_lock_file_name(int dirfd, const char* name, const struct stat& st, std::string* other)
{
    const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return kNotLookedOver;
    }
    OtherName found = kNotLookedOver;
    for (int looked = 0; looked < kNamesLooked; ++looked) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (!entry) {
            found = errno == 0 ? kNotInLockDir : kNotLookedOver;
            break;
        }
        struct stat at;
        if (strcmp(entry->d_name, name) != 0 && is_lock_file_name(entry->d_name) &&
            fstatat(dirfd, entry->d_name, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev &&
            at.st_ino == st.st_ino) {
            *other = entry->d_name;
            found = kOtherLockFile;
            break;
        }
    }
    closedir(dir);
    return found;
}

// What keeps the lock directory (a real directory of root's or this user's)
// or a lock file (a regular file of this user's with no other name) from
// being used, and what to do about it; a null problem when nothing does.
struct Wrong {
    const char* problem;
    std::string fix;
};

Wrong what_is_wrong(const struct stat& st, const Place& place)
{
    if (S_ISLNK(st.st_mode))
        return {"is a link", kRemoveIt};
    if (place.directory) {
        if (!S_ISDIR(st.st_mode))
            return {"is not a directory", kRemoveIt};
        if (st.st_uid != geteuid() && st.st_uid != 0)
            return {"is owned by another user", kRemoveIt};
        return {nullptr, ""};
    }
    // A lock file open to others is narrowed by the caller.
    switch (kivo_judge_own_file(&st, 0)) {
        case KIVO_OWN_FILE_OK:
        case KIVO_OWN_FILE_OPEN_TO_OTHERS: return {nullptr, ""};
        case KIVO_OWN_FILE_NOT_REGULAR: return {"is not a regular file", kRemoveIt};
        case KIVO_OWN_FILE_OTHER_OWNER: return {"is owned by another user", kRemoveIt};
        case KIVO_OWN_FILE_SECOND_NAME: {
            // A peer may hold this very file: a new one made in its place
            // would let both in. The other name is what must go, unless it
            // is another function's lock file, which a peer may hold as that
            // function's lock: then only the name this access needs can go.
            const std::string path = place.path;
            const std::string removeThis = "remove the name this access needs, " + path +
                                           ", once no tool works on this function (the next device access makes "
                                           "it anew)";
            std::string other;
            switch (other_lock_file_name(place.at, place.name, st, &other)) {
                case kOtherLockFile:
                    return {"has a second name", std::string("its other name is the lock file of another function, ") +
                                                     PELK_LOCK_DIR + "/" + other +
                                                     ", which a peer may hold: that name must stay; " + removeThis};
                case kNotInLockDir:
                    return {"has a second name",
                            "another name of it was made by someone else; remove that other name (find /tmp -xdev "
                            "-samefile " +
                                path + "), not the lock file a peer may hold"};
                case kNotLookedOver: break;
            }
            return {"has a second name",
                    "another name of it was made by someone else, and the lock directory was not "
                    "looked through to its end; find that name (find /tmp -xdev -samefile " +
                        path + "): another function's lock file in " + PELK_LOCK_DIR +
                        ", which a peer may hold, must stay: then " + removeThis +
                        "; any other name, remove it, not the lock file a peer may hold"};
        }
    }
    return {nullptr, ""};
}

// A name that changed under a call: the refusal kept for when it keeps changing.
LockStep name_changed(const char* label, const char* path)
{
    const char* slash = strrchr(path, '/');
    const std::string parent(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    refuse(std::string(label) + " keeps changing: " + path,
           "another user may be replacing it; see who owns what appears there (ls -la " + parent + "), then try again");
    return kNameChanged;
}

// The errors of a mkdir or open that tell of what stood at the name at the
// call: nothing (ENOENT: or the directory it was in is gone), a link (ELOOP),
// a directory (EISDIR), something that is none (ENOTDIR), a name just made
// (EEXIST), a socket or device node (ENXIO), another user's link, file or FIFO
// in a sticky directory, which the kernel keeps an O_CREAT open from (EACCES).
// When the look that follows finds nothing wrong there, the name changed
// between the two. Any other error is the call's own and stays on a new try.
bool tells_of_the_name(int err)
{
    switch (err) {
        case ENOENT:
        case ELOOP:
        case EISDIR:
        case ENOTDIR:
        case EEXIST:
        case ENXIO:
        case EACCES: return true;
        default: return false;
    }
}

// What the tries of this thread's open met at a name that seemed to change:
// the same thing there at every try, with the same error, is no change.
struct SeenAtName {
    std::string path;  // "" before the first
    int err;
    dev_t dev;
    ino_t ino;
    bool changed;
};
thread_local SeenAtName t_seen;

// True while every call at a name that failed with an error telling of it met
// the same thing there with the same error: `path`, `err` and, when `found`,
// `st` at this one.
bool unchanged_throughout(const char* path, int err, bool found, const struct stat& st)
{
    if (t_seen.path.empty())
        t_seen = {path, err, st.st_dev, st.st_ino, !found};
    else if (!found || t_seen.path != path || t_seen.err != err || t_seen.dev != st.st_dev || t_seen.ino != st.st_ino)
        t_seen.changed = true;
    return !t_seen.changed;
}

// What to do about an error that stays.
std::string mend(int err, const char* path)
{
    if (err == EWOULDBLOCK)
        return std::string(
                   "a process holds a lease on it (fcntl F_SETLEASE), which keeps this open out: end that "
                   "process or have it give the lease up (lsof ") +
               path + " shows it), then try again";
    return "mend what the error names, then try again";
}

// What a mkdir, open, openat or fstat at `place` (`verb`: the name "cannot be
// made" or "cannot be opened") that failed with `err` means, by that errno
// first: a read-only file system, or this process's own limits, leave no lock
// possible and are nobody else's doing (another user can neither make /tmp
// read-only nor use up root's descriptors); a full file system anyone can
// cause, so it refuses. Anything else is what stands at the name, when
// something wrong stands there (looked at now, a link never followed); or,
// for an error that tells of the name, a name that changed under the call,
// tried again (refused as changing, or with the error itself when every try
// met the same thing there with the same error); or else the error itself,
// refused at once.
LockStep judge_failure(int err, const Place& place, const char* verb)
{
    switch (err) {
        case EROFS:
        case EMFILE:
        case ENFILE:
        case ENOMEM: return kNoLock;
        case ENOSPC:
        case EDQUOT:
            return refuse(std::string(place.label) + " cannot be made: " + place.path + ": " + strerror(err),
                          std::string("make room in ") + place.room + " (df -i " + place.room +
                              " shows its inodes), then try again");
        case EACCES:
            // A user other than root, kept out of root's directory: only a
            // caller of the lock code itself, as the open refuses them first.
            if (geteuid() != 0)
                return refuse(std::string(place.label) + " cannot be made: " + place.path + ": " + strerror(err),
                              "only root takes the device locks");
            break;
        default: break;
    }
    struct stat st {};
    const bool found = fstatat(place.at, place.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found) {
        const Wrong wrong = what_is_wrong(st, place);
        if (wrong.problem)
            return refuse(std::string(place.label) + " " + wrong.problem + ": " + place.path, wrong.fix);
    }
    const std::string cannot =
        std::string(place.label) + " cannot be " + verb + ": " + place.path + ": " + strerror(err);
    if (!tells_of_the_name(err))
        return refuse(cannot, mend(err, place.path));
    if (!unchanged_throughout(place.path, err, found, st))
        return name_changed(place.label, place.path);
    // Tried again all the same, as a name that came and went between two
    // tries looks so too; when the tries run out, the error is the refusal.
    refuse(cannot, mend(err, place.path));
    return kNameChanged;
}

// What an open at `place` reached, on its descriptor `fd`, in `st`:
// kLockUsable, or the refusal of what it is. The caller closes `fd`.
LockStep judge_opened(int fd, const Place& place, struct stat* st)
{
    if (fstat(fd, st) != 0)
        return judge_failure(errno, place, "opened");
    const Wrong wrong = what_is_wrong(*st, place);
    return wrong.problem ? refuse(std::string(place.label) + " " + wrong.problem + ": " + place.path, wrong.fix)
                         : kLockUsable;
}

// The lock directory's way up to "/", by the host's trust rule (a sticky
// directory open to others passes on the way). A missing /tmp is made, closed
// to others, and judged at the next try.
LockStep judge_way()
{
    char reason[KIVO_TRUST_TEXT_MAX];
    switch (kivo_judge_file_place(PELK_LOCK_DIR, KIVO_WAY_STICKY, &kWayNames, reason, sizeof reason)) {
        case KIVO_TRUST_OK: return kLockUsable;
        case KIVO_TRUST_REFUSED: return refuse(reason, kMendTheWay);
        case KIVO_TRUST_MISSING: break;
    }
    if (mkdir("/tmp", 0755) != 0 && errno != EEXIST)
        return judge_failure(errno, {AT_FDCWD, "/tmp", "/tmp", kWayNames.directory, "/", true}, "made");
    return name_changed(kWayNames.directory, "/tmp");
}

// The lock directory, made when missing, opened in `*dirfd` without following
// a link. The format and its peers make it open to everyone (mode 0777): it is
// made sticky then, so that nobody else can remove or rename a lock file of
// ours there, and the peers still make theirs.
LockStep open_lock_dir(int* dirfd)
{
    // Nothing is made on a way that another user could change.
    const LockStep way = judge_way();
    if (way != kLockUsable)
        return way;
    const Place place = {AT_FDCWD, PELK_LOCK_DIR, PELK_LOCK_DIR, kDirLabel, "/tmp", true};
    if (mkdir(PELK_LOCK_DIR, 0755) != 0 && errno != EEXIST)
        return judge_failure(errno, place, "made");
    const int fd = open(PELK_LOCK_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return judge_failure(errno, place, "opened");
    struct stat st;
    LockStep step = judge_opened(fd, place, &st);
    if (step == kLockUsable && kivo_directory_writable_by_others(&st) && !(st.st_mode & S_ISVTX)) {
        if (st.st_uid != geteuid()) {
            step = refuse(std::string("device lock directory is writable by group or others and not sticky, and only "
                                      "its owner can make it sticky: ") +
                              PELK_LOCK_DIR,
                          "make it sticky as its owner (chmod +t), or remove it");
        } else if (fchmod(fd, (st.st_mode & 07777) | S_ISVTX) != 0) {
            const int err = errno;
            // On a read-only file system nobody can make, remove or rename a
            // name in it either: the lock files there still exclude.
            if (err == EROFS)
                pelk_diag(stderr,
                          "Note: device lock directory is left writable by others and not sticky: %s: %s (nothing can "
                          "be made, removed or renamed in it while its file system is read-only)\n",
                          PELK_LOCK_DIR, strerror(err));
            else
                step = refuse(
                    std::string("device lock directory cannot be made sticky: ") + PELK_LOCK_DIR + ": " + strerror(err),
                    "make it sticky as its owner (chmod +t), or remove it");
        }
    }
    if (step != kLockUsable) {
        close(fd);
        return step;
    }
    *dirfd = fd;
    return kLockUsable;
}

// The lock file `path` in the open lock directory, in `*out`. Anyone who can
// open a lock file can flock it and stall every access of ours, so it must be
// a regular file of ours under this one name, open to no one else: one left
// open to others (by an older version or a peer) is narrowed before use, and
// used even when it cannot be narrowed, since excluding a peer that holds it
// comes first.
LockStep open_lock_file(int dirfd, const char* path, int* out)
{
    const Place place = {dirfd, strrchr(path, '/') + 1, path, kFileLabel, "/tmp", false};
    // Non-blocking: a FIFO at the name must not stall the open; it is refused below.
    const int fd = openat(dirfd, place.name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return judge_failure(errno, place, "opened");
    struct stat st;
    const LockStep step = judge_opened(fd, place, &st);
    if (step != kLockUsable) {
        close(fd);
        return step;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, 0600) != 0) {
        const int err = errno;
        pelk_diag(stderr,
                  "Note: device lock file is left open to others: %s: %s (other users may open it and take its lock, "
                  "which stalls the accesses made under it)\n",
                  path, strerror(err));
    }
    *out = fd;
    return kLockUsable;
}

// One try of the whole open: the directory, then the file in it.
LockStep open_lock(const char* path, int* out)
{
    int dirfd = -1;
    LockStep step = open_lock_dir(&dirfd);
    if (step == kLockUsable) {
        step = open_lock_file(dirfd, path, out);
        close(dirfd);
    }
    return step;
}

// Up to kLockAttempts non-blocking tries; 0, or the errno of the last one.
int try_flock(int fd, int operation)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK)
            return errno;
        usleep(1);
    }
    return EWOULDBLOCK;
}

}  // namespace

int pelk_lock_file_path(char* path, size_t size, unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp)
{
    int n = snprintf(path, size, "%s/%04x:%02x:%02x.%x_%s", PELK_LOCK_DIR, domain, bus, dev, func,
                     tp == QORV_PCICONF ? "config" : "mem");
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

int pelk_create_lock_file(unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp)
{
    t_refusal.clear();
    t_seen = {};
    char path[PELK_LOCK_PATH_SIZE];
    int fd = -1;
    LockStep step = kNoLock;
    if (pelk_lock_file_path(path, sizeof(path), domain, bus, dev, func, tp) == 0) {
        step = kNameChanged;
        for (int attempt = 0; attempt < kNameAttempts && step == kNameChanged; ++attempt)
            step = open_lock(path, &fd);
    }
    if (step == kLockRefused || step == kNameChanged) {
        pelk_diag(stderr, "Device access refused: %s\n", t_refusal.c_str());
        errno = ENOLCK;
        return -1;
    }
    t_refusal.clear();
    if (step == kLockUsable && fd == 0) {
        // Descriptor 0 means "no lock" to the handle; keep the lock elsewhere.
        fd = fcntl(0, F_DUPFD_CLOEXEC, 1);
        close(0);
        if (fd < 0)
            step = kNoLock;  // this process's descriptor limit
    }
    if (step == kNoLock) {
        pelk_diag(stderr, "Warrning: Failed to create lockfile: %s (parallel access not supported)\n", path);
        return 0;
    }
    return fd;
}

const char* pelk_lock_refusal(void)
{
    return t_refusal.c_str();
}

int flock_int(int fdlock, int operation)
{
    if (fdlock == 0)
        return 0;
    const int err = try_flock(fdlock, operation);
    if (err == 0)
        return 0;
    pelk_diag(stderr, "failed to perform lock operation. errno %d\n", err);
    errno = err;
    return -1;
}

int pelk_held_lock_file(mfile* mf, char* path, size_t size)
{
    if (!mf || !mf->ul_ctx || !mf->dinfo)
        return 0;
    const int saved = errno;
    const struct {
        int fd;
        MType tp;
    } locks[] = {{mf->ul_ctx->fdlock, mf->tp}, {mf->ul_ctx->res_fdlock, mf->res_tp}};
    int held = 0;
    for (const auto& lock : locks) {
        if (lock.fd <= 0)
            continue;
        const int err = try_flock(lock.fd, LOCK_EX);
        if (err == 0) {
            flock(lock.fd, LOCK_UN);
        } else if (err == EWOULDBLOCK) {
            held = pelk_lock_file_path(path, size, mf->dinfo->pci.domain, mf->dinfo->pci.bus, mf->dinfo->pci.dev,
                                       mf->dinfo->pci.func, lock.tp) == 0;
            if (held)
                break;
        }
    }
    errno = saved;
    return held;
}
