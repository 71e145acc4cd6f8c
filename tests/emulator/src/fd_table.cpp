#include "tests/emulator/src/fd_table.h"

#include <mutex>
#include <thread>

namespace vemu {
namespace {

// One descriptor number. Lookups take no lock: a reader announces itself in
// `readers` before it loads the entry, and a writer frees a replaced entry only
// once no reader is left that may still be copying it. A slot fills a cache
// line, so threads on different descriptors never touch the same line.
struct alignas(64) Slot {
    std::atomic<EmuFdRef*> entry;
    std::atomic<unsigned> readers;
};

// Most descriptors of a process are real files: the count lets their calls
// pass without touching the table.
std::atomic<int> g_count{0};
// Opens and closes only: they replace entries one at a time.
std::mutex g_writers;
// Zero-initialised and trivially destructible, so it is there before any
// interposed call and after static destructors ran.
Slot g_slots[kMaxEmuFd];

void wait_for_readers(Slot& s)
{
    while (s.readers.load() != 0)
        std::this_thread::yield();
}

}  // namespace

bool fd_register(int fd, EmuFdRef entry)
{
    if (fd < 0 || fd >= kMaxEmuFd)
        return false;
    EmuFdRef* fresh = entry ? new EmuFdRef(std::move(entry)) : nullptr;
    EmuFdRef* old;
    {
        std::lock_guard<std::mutex> l(g_writers);
        Slot& s = g_slots[fd];
        old = s.entry.exchange(fresh);
        if (!old && fresh)
            g_count.fetch_add(1);
        if (old && !fresh)
            g_count.fetch_sub(1);
        if (old)
            wait_for_readers(s);
    }
    delete old;  // the entry itself lives on in the references lookups handed out
    return true;
}

EmuFdRef fd_lookup(int fd)
{
    if (g_count.load(std::memory_order_acquire) == 0 || fd < 0 || fd >= kMaxEmuFd)
        return nullptr;
    Slot& s = g_slots[fd];
    s.readers.fetch_add(1);
    const EmuFdRef* e = s.entry.load();
    EmuFdRef ref = e ? *e : nullptr;
    s.readers.fetch_sub(1);
    return ref;
}

void fd_forget(int fd)
{
    if (fd < 0 || fd >= kMaxEmuFd || g_count.load(std::memory_order_acquire) == 0)
        return;
    fd_register(fd, nullptr);
}

}  // namespace vemu
