#include "pelk/pelk_ul/pelk_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo_utils/kivo_path_trust.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_ul.h"

const char* const PELK_LOCK_DIR = "/tmp/selvark_lockfiles";

namespace {

const int kLockAttempts = 4096;

// The directory must be ours alone: a directory others can write to, or one
// on its way, would let them plant a link where this root process opens its
// lock files. Made when missing, and judged with its chain up to "/" by the
// trust rule of every name the host takes.
bool lock_dir_is_safe()
{
    static const kivo_trust_names names = {"device lock directory", "device lock directory"};
    // The refusal's reason is not shown: the open's warning names the lock file.
    if (kivo_make_trusted_directory(PELK_LOCK_DIR, &names, nullptr, 0) != KIVO_TRUST_OK) {
        errno = EPERM;
        return false;
    }
    // Stricter than that rule here: every process finds the lock files by this
    // name, so a link in its place (even root's) could be turned elsewhere
    // between two processes' opens and part their locks; and the lock files
    // must be this user's own, which a directory of root's does not give
    // another user.
    struct stat st;
    if (lstat(PELK_LOCK_DIR, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Anyone who can open a lock file can flock it and stall every access of ours,
// so it must be a regular file of ours under this one name, and open to no one
// else: one left open to others (by an older version) is narrowed before use.
bool lock_file_is_private(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        errno = EPERM;
        return false;
    }
    return (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 || fchmod(fd, 0600) == 0;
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
    char path[PELK_LOCK_PATH_SIZE];
    const bool fits = pelk_lock_file_path(path, sizeof(path), domain, bus, dev, func, tp) == 0;
    int fd = -1;
    // Non-blocking: a FIFO at the name must not stall the open; it is refused below.
    if (fits && lock_dir_is_safe())
        fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0 && !lock_file_is_private(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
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
