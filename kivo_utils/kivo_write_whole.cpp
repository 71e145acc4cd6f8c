/*
 * Moves the pointer and the remaining size by each accepted count, so a retry after EINTR resumes
 * at the first unwritten byte.
 */
#include "kivo_utils/kivo_write_whole.h"

#include <errno.h>
#include <unistd.h>

int kivo_write_whole(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, p, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : ENOSPC;
        p += done;
        size -= static_cast<size_t>(done);
    }
    return 0;
}
