// The one loop that writes a whole buffer to a descriptor, for the interface
// library's report lines, responses and log lines and for the dump files alike.
// It takes a pointer and a length and allocates nothing, so a caller that must
// not allocate (a log line formatted on the stack) can use it.
#ifndef VANTREL_KIVO_WRITE_WHOLE_H
#define VANTREL_KIVO_WRITE_WHOLE_H

#include <stddef.h>

// Writes all `size` bytes at `data` to fd, going on after short writes and
// interruptions. 0 on success, else the errno of the failed write (ENOSPC for
// a write that took nothing).
int kivo_write_whole(int fd, const void* data, size_t size);

#endif
