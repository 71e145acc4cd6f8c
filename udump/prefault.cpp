/*
 * Asks the kernel to map a large buffer's pages ahead of its first write, in one call.
 */
#include "udump/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace udump {

void prefaultForWrite(void* p, size_t n)
{
    const size_t kWorthIt = size_t(256) << 10;
    if (!p || n < kWorthIt) {
        return;
    }
    // The start rounds up and the end rounds down, so pages shared with neighbouring memory are
    // left alone.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
}

}  // namespace udump
