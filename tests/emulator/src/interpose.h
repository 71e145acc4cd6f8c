// Shared pieces of the interposed C library functions.
#ifndef VANTREL_TESTS_EMULATOR_INTERPOSE_H
#define VANTREL_TESTS_EMULATOR_INTERPOSE_H

#include <sys/types.h>

#include "tests/emulator/src/fd_table.h"

#define VEMU_EXPORT extern "C" __attribute__((visibility("default")))

namespace vemu {

constexpr int kNotEmulated = -2;

// open/openat on an emulated path: a descriptor, -1 with errno, or kNotEmulated.
int emu_open(int dirfd, const char* path, int flags);

ssize_t emu_pread(EmuFd* e, void* buf, size_t n, off_t off);
ssize_t emu_pwrite(EmuFd* e, const void* buf, size_t n, off_t off);
ssize_t emu_read(EmuFd* e, int fd, void* buf, size_t n);
ssize_t emu_write(EmuFd* e, int fd, const void* buf, size_t n);
int emu_close(int fd);

// Called after a window mapping was handed out.
void watch_window(Adapter* adapter);
// Protects the pages of a new window mapping that hold trapped words
// (window_traps.cpp); forgets mappings that are unmapped.
void trap_window(Adapter* adapter, void* base, size_t len, uint64_t window_off);
void untrap_window(void* base, size_t len);

}  // namespace vemu

#endif
