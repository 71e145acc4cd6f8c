#include "backend/common/src/whole_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel_ifc {

int writeWhole(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t done = ::write(fd, p, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : ENOSPC;
        p += done;
        left -= static_cast<size_t>(done);
    }
    return 0;
}

int appendWhole(int fd, const std::string& text)
{
    struct stat before;
    if (::fstat(fd, &before) != 0)
        return errno;
    const int error = writeWhole(fd, text);
    if (error != 0) {
        // Cutting a file shorter needs no space.
        while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
        }
    }
    return error;
}

}  // namespace vantrel_ifc
