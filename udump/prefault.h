// Large buffers of a dump are written once, front to back, right after they
// are allocated: their pages are mapped in one call instead of one fault each.
#ifndef UDUMP_PREFAULT_H
#define UDUMP_PREFAULT_H

#include <cstddef>

namespace udump {

// Maps the whole pages inside [p, p + n) for writing; does nothing for small
// buffers or where the kernel cannot (their pages then fault in as usual).
void prefaultForWrite(void* p, size_t n);

}  // namespace udump

#endif
