#include "tests/emulator/src/fd_table.h"

#include <mutex>

namespace vemu {
namespace {

// Most descriptors of a process are real files: the count lets their calls
// pass without taking the lock.
std::atomic<int> g_count{0};
std::mutex g_mutex;
// Never destroyed: interposed calls may come after static destructors ran.
EmuFdRef* const g_table = new EmuFdRef[kMaxEmuFd];

}  // namespace

bool fd_register(int fd, EmuFdRef entry) {
  if (fd < 0 || fd >= kMaxEmuFd) return false;
  EmuFdRef old;  // released outside the lock
  std::lock_guard<std::mutex> l(g_mutex);
  old = std::move(g_table[fd]);
  g_table[fd] = std::move(entry);
  if (!old && g_table[fd]) g_count.fetch_add(1, std::memory_order_release);
  if (old && !g_table[fd]) g_count.fetch_sub(1, std::memory_order_release);
  return true;
}

EmuFdRef fd_lookup(int fd) {
  if (g_count.load(std::memory_order_acquire) == 0 || fd < 0 || fd >= kMaxEmuFd) return nullptr;
  std::lock_guard<std::mutex> l(g_mutex);
  return g_table[fd];
}

void fd_forget(int fd) {
  if (fd < 0 || fd >= kMaxEmuFd || g_count.load(std::memory_order_acquire) == 0) return;
  fd_register(fd, nullptr);
}

}  // namespace vemu
