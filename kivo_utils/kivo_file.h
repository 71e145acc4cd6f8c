// An owned stdio stream: closed on every path when its owner goes, or closed on
// purpose with close_file to learn whether buffered writes reached the file.
#ifndef VANTREL_KIVO_FILE_H
#define VANTREL_KIVO_FILE_H

#include <errno.h>
#include <stdio.h>

#include <memory>

namespace kivo {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

using File = std::unique_ptr<FILE, FileCloser>;

// Flushes and closes the stream (the owner is empty afterwards); 0, or the errno
// of the first failure, which is a write the buffer lost. EBADF for no stream.
inline int close_file(File& file)
{
    FILE* f = file.release();
    if (!f) {
        return EBADF;
    }
    int err = fflush(f) != 0 ? errno : 0;
    if (fclose(f) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

}  // namespace kivo

#endif
