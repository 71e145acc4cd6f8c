/*
 * Lays out and maps the memory object that holds the adapters' device state, backed by a state
 * file or, without one, by a memfd. map_shared_state computes the layout, decides whether an
 * existing file fits the description, and runs init on the adapters if it does not. The caller
 * finishes its own setup and then calls finish_shared_state, which publishes the magic and drops
 * the file lock. Until then, other processes opening the file wait in flock.
 */
#include "tests/emulator/src/shared_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

constexpr uint64_t kMagic = 0x56454d5553544154ull;  // "VEMUSTAT"
constexpr uint64_t kPage = 4096;

// Sits at offset 0, in a page of its own ahead of the first adapter.
struct StateHeader {
    uint64_t magic;
    uint64_t description_hash;
    uint64_t adapters;
    uint64_t total;
};

uint64_t fnv1a(const std::string& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Layout {
    std::vector<uint64_t> base;
    uint64_t total = 0;
};

// Rounded up to whole pages so that the window behind it can start on a page boundary, as mmap
// offsets must: 5000 bytes would become 8192.
constexpr uint64_t kStateBytes = (sizeof(SharedAdapter) + kPage - 1) / kPage * kPage;
constexpr uint64_t kSlotBytes = kHashSlots * sizeof(HashSlot);

Layout layout_for(const Description& d)
{
    Layout l;
    uint64_t off = kPage;
    for (const auto& a : d.adapters) {
        l.base.push_back(off);
        // Adds up the pieces in the order region_at places them: state, window, dead window, hash
        // slots, arena, shadow. The two have to change together, or adapters would overlap.
        off += kStateBytes + a.bar_size + kWindowBytes + kSlotBytes + kArenaBytes + kWindowBytes;
    }
    l.total = off;
    return l;
}

AdapterRegion region_at(uint8_t* map, uint64_t base, const AdapterConfig& a)
{
    AdapterRegion r;
    r.state = reinterpret_cast<SharedAdapter*>(map + base);
    r.window_off = base + kStateBytes;
    r.window = map + r.window_off;
    r.dead_off = r.window_off + a.bar_size;
    r.dead_window = map + r.dead_off;
    r.slots = reinterpret_cast<HashSlot*>(map + r.dead_off + kWindowBytes);
    r.arena = map + r.dead_off + kWindowBytes + kSlotBytes;
    r.shadow = r.arena + kArenaBytes;
    return r;
}

// Reads errno, so it has to be called straight after the failing call.
[[noreturn]] void sys_fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

namespace {
// Starts at 1 while each thread's cached generation starts at 0, so a thread's first query always
// fetches its ids.
std::atomic<unsigned> g_fork_generation{1};
void after_fork_in_child()
{
    g_fork_generation.fetch_add(1);
}
const int g_atfork = pthread_atfork(nullptr, nullptr, after_fork_in_child);
}  // namespace

// Cached per thread: every gateway access asks. A fork gives the child's
// thread a new identity, so the cache is dropped then.
Identity current_identity()
{
    thread_local Identity id;
    thread_local unsigned generation = 0;
    // Relaxed order is enough: after a fork the child's only thread is the one that ran the
    // handler.
    const unsigned now = g_fork_generation.load(std::memory_order_relaxed);
    if (generation != now) {
        id = Identity{int32_t(::getpid()), int32_t(::syscall(SYS_gettid))};
        generation = now;
    }
    (void)g_atfork;
    return id;
}

SharedState map_shared_state(const Description& d, void (*init)(const AdapterConfig&, AdapterRegion&))
{
    const Layout l = layout_for(d);
    const uint64_t hash = fnv1a(d.text);
    SharedState s;
    const char* file = std::getenv("VANTREL_EMULATOR_STATE");
    bool fresh = true;
    if (file && *file) {
        s.fd = real::open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (s.fd < 0)
            sys_fail("cannot open VANTREL_EMULATOR_STATE");
        // Locked before the header is read, so a process never judges a state that another is
        // still building.
        if (::flock(s.fd, LOCK_EX) != 0)
            sys_fail("cannot lock VANTREL_EMULATOR_STATE");
        StateHeader h{};
        // A new, empty file gives a short read and so counts as fresh, as does a changed
        // description or layout size.
        if (real::pread(s.fd, &h, sizeof h, 0) == ssize_t(sizeof h) && h.magic == kMagic &&
            h.description_hash == hash && h.total == l.total)
            fresh = false;
        // Cutting to 0 first discards the old contents, so the regrown file reads as zeros, magic
        // included.
        if (fresh && (::ftruncate(s.fd, 0) != 0 || ::ftruncate(s.fd, off_t(l.total)) != 0))
            sys_fail("cannot size VANTREL_EMULATOR_STATE");
    } else {
        s.fd = int(::syscall(SYS_memfd_create, "vantrel_emulator", MFD_CLOEXEC));
        if (s.fd < 0)
            sys_fail("memfd_create");
        if (::ftruncate(s.fd, off_t(l.total)) != 0)
            sys_fail("cannot size the emulator state");
    }
    void* map = real::mmap(nullptr, l.total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, s.fd, 0);
    if (map == MAP_FAILED)
        sys_fail("cannot map the emulator state");
    auto* bytes = static_cast<uint8_t*>(map);
    for (size_t i = 0; i < d.adapters.size(); ++i)
        s.regions.push_back(region_at(bytes, l.base[i], d.adapters[i]));
    if (fresh) {
        for (size_t i = 0; i < d.adapters.size(); ++i)
            init(d.adapters[i], s.regions[i]);
        auto* h = reinterpret_cast<StateHeader*>(bytes);
        h->description_hash = hash;
        h->adapters = d.adapters.size();
        h->total = l.total;
    }
    s.header = bytes;
    s.fresh = fresh;
    s.locked = file && *file;
    return s;
}

// The magic goes last: a state whose maker died before it is made afresh.
void finish_shared_state(SharedState& s)
{
    if (s.fresh)
        __atomic_store_n(&reinterpret_cast<StateHeader*>(s.header)->magic, kMagic, __ATOMIC_RELEASE);
    // A memfd state was never locked. Clearing the flag afterwards keeps a second call from
    // unlocking again.
    if (s.locked)
        ::flock(s.fd, LOCK_UN);
    s.locked = false;
}

}  // namespace vemu
