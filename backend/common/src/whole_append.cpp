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
