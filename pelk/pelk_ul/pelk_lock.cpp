#include "pelk/pelk_ul/pelk_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

// How the trust rule calls the lock files and the directories on their way.
const kivo_trust_names kWayNames = {"device lock file", "directory on the way to the device lock files"};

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
};

LockStep refuse(const std::string& reason, const char* fix)
{
    t_refusal = reason + ": " + fix;
    return kLockRefused;
}

LockStep refuse_name(const char* label, const char* problem, const char* path)
{
    return refuse(std::string(label) + " " + problem + ": " + path, kRemoveIt);
}

// What keeps the lock directory (a real directory of root's or this user's)
// or a lock file (a regular file of this user's with no other name) from
// being used; null when nothing does.
const char* what_is_wrong(const struct stat& st, bool directory)
{
    if (S_ISLNK(st.st_mode))
        return "is a link";
    if (directory) {
        if (!S_ISDIR(st.st_mode))
            return "is not a directory";
        return st.st_uid != geteuid() && st.st_uid != 0 ? "is owned by another user" : nullptr;
    }
    // A lock file open to others is narrowed by the caller.
    switch (kivo_judge_own_file(&st, 0)) {
        case KIVO_OWN_FILE_OK:
        case KIVO_OWN_FILE_OPEN_TO_OTHERS: return nullptr;
        case KIVO_OWN_FILE_NOT_REGULAR: return "is not a regular file";
        case KIVO_OWN_FILE_OTHER_OWNER: return "is owned by another user";
        case KIVO_OWN_FILE_SECOND_NAME: return "has a second name";
    }
    return nullptr;
}

// What an open of the lock directory or a lock file at `name` in `at` (its
// descriptor `fd`, negative when it failed) reached, in `st`: kLockUsable, or
// the refusal of what stands at the name (a link, or another user's thing the
// system keeps from us), or kNoLock for a failure with nothing of that kind
// there, which is no one else's doing. The caller closes `fd`.
LockStep judge_opened(int fd, int at, const char* name, const char* path, bool directory, struct stat* st)
{
    const char* label = directory ? "device lock directory" : "device lock file";
    const char* wrong = nullptr;
    if (fd < 0) {
        wrong = fstatat(at, name, st, AT_SYMLINK_NOFOLLOW) == 0 ? what_is_wrong(*st, directory) : nullptr;
    } else if (fstat(fd, st) == 0) {
        wrong = what_is_wrong(*st, directory);
        if (!wrong)
            return kLockUsable;
    }
    return wrong ? refuse_name(label, wrong, path) : kNoLock;
}

// The directory `path` goes into, with its way up to "/", by the host's trust
// rule (a sticky directory open to others passes on the way); kNoLock when a
// directory on it is missing.
LockStep judge_place(const char* path)
{
    char reason[KIVO_TRUST_TEXT_MAX];
    switch (kivo_judge_file_place(path, KIVO_WAY_STICKY, &kWayNames, reason, sizeof reason)) {
        case KIVO_TRUST_OK: return kLockUsable;
        case KIVO_TRUST_REFUSED: return refuse(reason, kMendTheWay);
        case KIVO_TRUST_MISSING: break;
    }
    return kNoLock;
}

// The lock directory, made when missing, opened in `*dirfd` without following
// a link. The format and its peers make it open to everyone (mode 0777): it is
// made sticky then, so that nobody else can remove or rename a lock file of
// ours there, and the peers still make theirs.
LockStep open_lock_dir(int* dirfd)
{
    // Nothing is made on a way that another user could change.
    const LockStep place = judge_place(PELK_LOCK_DIR);
    if (place == kLockRefused)
        return place;
    if (place == kNoLock) {
        // No /tmp: made with the directory, both closed to others.
        if (kivo_make_trusted_directory(PELK_LOCK_DIR, &kWayNames, nullptr, 0) != KIVO_TRUST_OK)
            return kNoLock;
    } else if (mkdir(PELK_LOCK_DIR, 0755) != 0 && errno != EEXIST) {
        return kNoLock;  // a read-only or full /tmp
    }
    struct stat st;
    const int fd = open(PELK_LOCK_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const LockStep opened = judge_opened(fd, AT_FDCWD, PELK_LOCK_DIR, PELK_LOCK_DIR, true, &st);
    if (opened != kLockUsable) {
        if (fd >= 0)
            close(fd);
        return opened;
    }
    if (kivo_directory_writable_by_others(&st) && !(st.st_mode & S_ISVTX)) {
        if (st.st_uid != geteuid()) {
            close(fd);
            return refuse(std::string("device lock directory is writable by group or others and not sticky, and only "
                                      "its owner can make it sticky: ") +
                              PELK_LOCK_DIR,
                          "make it sticky as its owner (chmod +t), or remove it");
        }
        if (fchmod(fd, (st.st_mode & 07777) | S_ISVTX) != 0) {
            close(fd);
            return kNoLock;
        }
    }
    *dirfd = fd;
    return kLockUsable;
}

// The lock file `path` in the open lock directory, in `*out`. Anyone who can
// open a lock file can flock it and stall every access of ours, so it must be
// a regular file of ours under this one name, open to no one else: one left
// open to others (by an older version or a peer) is narrowed before use.
LockStep open_lock_file(int dirfd, const char* path, int* out)
{
    // The directory (sticky by now when open to others) with its way.
    const LockStep place = judge_place(path);
    if (place != kLockUsable)
        return place;
    const char* name = strrchr(path, '/') + 1;
    struct stat st;
    // Non-blocking: a FIFO at the name must not stall the open; it is refused below.
    const int fd = openat(dirfd, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    LockStep opened = judge_opened(fd, dirfd, name, path, false, &st);
    if (opened == kLockUsable && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, 0600) != 0)
        opened = kNoLock;
    if (opened != kLockUsable) {
        if (fd >= 0)
            close(fd);
        return opened;
    }
    *out = fd;
    return kLockUsable;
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
    char path[PELK_LOCK_PATH_SIZE];
    int dirfd = -1;
    int fd = -1;
    LockStep step =
        pelk_lock_file_path(path, sizeof(path), domain, bus, dev, func, tp) == 0 ? open_lock_dir(&dirfd) : kNoLock;
    if (step == kLockUsable)
        step = open_lock_file(dirfd, path, &fd);
    if (dirfd >= 0)
        close(dirfd);
    if (step == kLockRefused) {
        pelk_diag(stderr, "Device access refused: %s\n", t_refusal.c_str());
        errno = ENOLCK;
        return -1;
    }
    if (step == kNoLock) {
        pelk_diag(stderr, "Warrning: Failed to create lockfile: %s (parallel access not supported)\n", path);
        return 0;
    }
    if (fd == 0) {
        // Descriptor 0 means "no lock" to the handle; keep the lock elsewhere.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0)
            return 0;
        fd = moved;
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
