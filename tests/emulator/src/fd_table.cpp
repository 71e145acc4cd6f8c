#include "tests/emulator/src/fd_table.h"

#include <atomic>

namespace vemu {
namespace {

std::atomic<int> g_count{0};
std::atomic<EmuFd*> g_table[kMaxEmuFd];

}  // namespace

bool fd_register(int fd, EmuFd* entry) {
  if (fd < 0 || fd >= kMaxEmuFd) return false;
  EmuFd* old = g_table[fd].exchange(entry, std::memory_order_acq_rel);
  if (old) delete old;
  else g_count.fetch_add(1, std::memory_order_relaxed);
  return true;
}

EmuFd* fd_lookup(int fd) {
  if (g_count.load(std::memory_order_relaxed) == 0 || fd < 0 || fd >= kMaxEmuFd) return nullptr;
  return g_table[fd].load(std::memory_order_acquire);
}

void fd_forget(int fd) {
  if (fd < 0 || fd >= kMaxEmuFd) return;
  if (EmuFd* old = g_table[fd].exchange(nullptr, std::memory_order_acq_rel)) {
    g_count.fetch_sub(1, std::memory_order_relaxed);
    delete old;
  }
}

}  // namespace vemu
