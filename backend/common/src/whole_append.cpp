#include "backend/common/src/whole_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kivo_utils/kivo_write_whole.h"

namespace vantrel_ifc {

int writeWhole(int fd, const std::string& text)
{
    return kivo_write_whole(fd, text.data(), text.size());
}

int appendWhole(int fd, const void* data, size_t size, bool mayCutBack)
{
    const char* bytes = static_cast<const char*>(data);
    ssize_t first;
    do {
        first = ::write(fd, bytes, size);
    } while (first < 0 && errno == EINTR);
    if (first >= 0 && static_cast<size_t>(first) == size)
        return 0;
    if (first <= 0)
        return first < 0 ? errno : ENOSPC;  // nothing was written
    // Stopped short. An appending write leaves the offset at the end of what
    // it wrote, so this write began `first` bytes before it.
    const off_t start = ::lseek(fd, 0, SEEK_CUR) - first;
    const int error = kivo_write_whole(fd, bytes + first, size - static_cast<size_t>(first));
    if (error == 0 || !mayCutBack)
        return error;
    struct stat now;
    if (start >= 0 && ::fstat(fd, &now) == 0 && now.st_size == ::lseek(fd, 0, SEEK_CUR)) {
        // Cutting a file shorter needs no space.
        while (::ftruncate(fd, start) != 0 && errno == EINTR) {
        }
    }
    return error;
}

int appendWhole(int fd, const std::string& text)
{
    return appendWhole(fd, text.data(), text.size(), true);
}

}  // namespace vantrel_ifc
