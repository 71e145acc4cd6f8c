/*
 * Moves a file to its final name by an exclusive rename, or by link and unlink where that rename
 * is unsupported.
 */
#include "kivo_utils/kivo_no_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `a` in `a_dir` and `b` in `b_dir` are names of one file.
bool sameFile(int a_dir, const char* a, int b_dir, const char* b)
{
    struct stat sa, sb;
    // Inode numbers repeat across file systems, so the device must match too.
    return ::fstatat(a_dir, a, &sa, AT_SYMLINK_NOFOLLOW) == 0 && ::fstatat(b_dir, b, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int kivo_links_refused(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

int kivo_name_no_replace(int from_dir, const char* from, int to_dir, const char* to)
{
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
        // Saved at once, since the fstatat calls in sameFile may overwrite errno.
        const int err = errno;
        if (kivo_links_refused(err))
            return KIVO_NAME_NO_LINKS;
        if (err != EEXIST || !sameFile(from_dir, from, to_dir, to))
            return err;
    }
    ::unlinkat(from_dir, from, 0);
    // A failed unlink still gives 0, because `to` already names the file.
    return 0;
}
