// Descriptors the emulator handed out for emulated files. Each is a real
// descriptor (a memfd) so numbers never clash; the table says what it stands for.
//
// Entries are shared: a thread still working on an entry keeps it alive while
// another thread replaces or forgets the number (a descriptor closed and
// reused under it), so no lookup ever sees freed memory.
#ifndef VANTREL_TESTS_EMULATOR_FD_TABLE_H
#define VANTREL_TESTS_EMULATOR_FD_TABLE_H

#include <atomic>
#include <memory>
#include <string>

#include "tests/emulator/src/vfs.h"

namespace vemu {

// A cache line of its own: threads on different descriptors share no line.
struct alignas(64) EmuFd {
    NodeKind kind = NodeKind::Text;
    Adapter* adapter;
    std::string path;  // normalised
    bool proc = false;
    std::atomic<bool> map_as_memory{false};  // /proc/bus/pci file after the map-as-memory request
    bool readable = true, writable = false;
};

using EmuFdRef = std::shared_ptr<EmuFd>;

constexpr int kMaxEmuFd = 65536;

// False when fd is out of the table's range.
bool fd_register(int fd, EmuFdRef entry);
EmuFdRef fd_lookup(int fd);
void fd_forget(int fd);

}  // namespace vemu

#endif
