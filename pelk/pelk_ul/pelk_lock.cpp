#include "pelk/pelk_ul/pelk_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo_utils/kivo_others_write.h"
#include "pelk/pelk_ul/pelk_diag.h"

const char* const PELK_LOCK_DIR = "/tmp/selvark_lockfiles";

namespace {

const int kLockAttempts = 4096;

// The directory must be ours alone: a directory others can write to would let
// them plant a link where this root process opens its lock files.
bool lock_dir_is_safe()
{
    struct stat st;
    if (lstat(PELK_LOCK_DIR, &st) != 0) {
        if (errno != ENOENT)
            return false;
        if (mkdir(PELK_LOCK_DIR, 0755) != 0 && errno != EEXIST)
            return false;
        if (lstat(PELK_LOCK_DIR, &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != geteuid() || kivo_writable_by_others(&st)) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace

int pelk_create_lock_file(unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp)
{
    char path[64];
    snprintf(path, sizeof(path), "%s/%04x:%02x:%02x.%x_%s", PELK_LOCK_DIR, domain, bus, dev, func,
             tp == QORV_PCICONF ? "config" : "mem");
    int fd = -1;
    if (lock_dir_is_safe())
        fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (flock(fdlock, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK)
            break;
        usleep(1);
    }
    pelk_diag(stderr, "failed to perform lock operation. errno %d\n", errno);
    return -1;
}
