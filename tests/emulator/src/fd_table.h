// Descriptors the emulator handed out for emulated files. Each is a real
// descriptor (a memfd) so numbers never clash; the table says what it stands for.
#ifndef VANTREL_TESTS_EMULATOR_FD_TABLE_H
#define VANTREL_TESTS_EMULATOR_FD_TABLE_H

#include <string>

#include "tests/emulator/src/vfs.h"

namespace vemu {

struct EmuFd {
  NodeKind kind;
  Adapter* adapter;
  std::string path;  // normalised
  bool proc = false;
  bool map_as_memory = false;  // /proc/bus/pci file after the map-as-memory request
  bool readable = true, writable = false;
};

constexpr int kMaxEmuFd = 65536;

// False when fd is out of the table's range.
bool fd_register(int fd, EmuFd* entry);
EmuFd* fd_lookup(int fd);
void fd_forget(int fd);

}  // namespace vemu

#endif
