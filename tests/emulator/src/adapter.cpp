/*
 * Keeps the state of one emulated adapter in a memory region that several processes can share, and
 * answers register accesses from it. Words of space 2 inside the window live in plain big-endian
 * memory, the others in a hash table; load() and store() hide the difference. cr_read() and
 * cr_write() add faults, semaphores, hooks and, for reads, stuck bits. Stores made directly
 * through a mapping skip that path, so they are found by comparing the window with its shadow or
 * handed to window_changed(). The access methods take no lock themselves, and init_state() must
 * come before lock().
 */
#include "tests/emulator/src/adapter.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <algorithm>

#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

constexpr uint32_t kHwIdWord = 0xf0014;
constexpr uint32_t kFlushWord = 0xf0380;        // flush of mapped handles
// Slot 3, for example, has its flush word at 0xf0384 + 12 = 0xf0390.
constexpr uint32_t kDriverFlushBase = 0xf0384;  // flush of driver CR handles: + 4 x slot

// Hashes a space tag and an address for slot(). Tag 3 and address 0x1000 start as 0x300001000. The
// last shift folds the product's high bits into the low ones, which are the ones slot() keeps as
// its index.
uint64_t mix(uint32_t tag, uint32_t address)
{
    uint64_t k = (uint64_t(tag) << 32) | address;
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

}  // namespace

// Gives the word used for a kind in trace lines. There is no default case, so a compiler that
// checks switches can point out a kind without a name; a number outside the list yields "?".
const char* event_name(EventKind kind)
{
    switch (kind) {
        case EventKind::SemTake: return "sem_take";
        case EventKind::SemRelease: return "sem_release";
        case EventKind::ForeignRelease: return "foreign_release";
        case EventKind::Unlocked: return "unlocked_access";
        case EventKind::GatewayRead: return "gw_read";
        case EventKind::GatewayWrite: return "gw_write";
        case EventKind::SpaceSelect: return "space_select";
        case EventKind::BadSpace: return "bad_space";
        case EventKind::Partial: return "partial_access";
        case EventKind::ForeignWrite: return "foreign_write";
        case EventKind::LegacyRead: return "legacy_read";
        case EventKind::LegacyWrite: return "legacy_write";
        case EventKind::DriverRead: return "driver_read";
        case EventKind::DriverWrite: return "driver_write";
        case EventKind::CrSemTake: return "cr_sem_take";
        case EventKind::CrSemRelease: return "cr_sem_release";
        case EventKind::UnlockedCommand: return "unlocked_command";
        case EventKind::StrayStore: return "stray_store";
        case EventKind::UnlockedFlashCommand: return "unlocked_flash_command";
    }
    return "?";
}

// Sets up a new region before anything else uses it, since the lock itself is created here. Hash
// slots and shared blocks aren't cleared, and a zero tag or an empty key means free, so the region
// must arrive zeroed.
void Adapter::init_state(const AdapterConfig& cfg, AdapterRegion& r)
{
    SharedAdapter* s = r.state;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // With a robust mutex, a process that dies holding the lock doesn't block the rest forever:
    // the next locker gets EOWNERDEAD, which lock() handles.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // Recursive: agents' factories run with it held and may declare CR semaphores.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s->lock, &attr);
    pthread_mutexattr_destroy(&attr);

    extern void build_config_image(const AdapterConfig& cfg, uint8_t* image);
    build_config_image(cfg, s->config);
    s->space_reg = (uint32_t(cfg.cr_space_status_bits) << 16) | 2u | (1u << 29);
    s->counter = cfg.counter_start;
    s->semaphore = cfg.semaphore_held ? cfg.semaphore_ticket : 0;
    s->semaphore_owner = Identity{};
    s->semaphore_reads_left = cfg.semaphore_free_after_reads;
    // Rules beyond kFaultSlots get no counter, and fault() stops at the same bound.
    for (size_t i = 0; i < cfg.faults.size() && i < kFaultSlots; ++i)
        s->fault_left[i] = cfg.faults[i].times;

    // Uses the same filler that load() returns for words missing from the hash table, so an
    // unwritten word looks alike wherever it is kept.
    for (uint32_t a = 0; a < kWindowBytes; a += 4)
        store_be32(r.window + a, unset_word(a));
    // The pattern goes into a separate buffer, so the real words in r.window stay intact for
    // accesses that don't use the mapping.
    if (cfg.window == WindowState::AllOnes) {
        std::memset(r.dead_window, 0xff, kWindowBytes);
    } else if (cfg.window == WindowState::NotReached) {
        for (uint32_t a = 0; a < kWindowBytes; a += 4)
            store_be32(r.dead_window + a, 0xbadacce5u);
    }
    // The shadow must start equal to the window, or check_window() would take the filler for
    // stores made by a client.
    std::memcpy(r.shadow, r.window, kWindowBytes);
    // A temporary adapter without trace output, so that configured words go through store() and
    // reach the window and shadow or the hash table as later writes do.
    Adapter words(cfg, r, -1, -1);
    for (unsigned space = 0; space < kSpaces; ++space)
        for (const auto& [address, value] : cfg.cr[space])
            words.store(space, address, value);
}

// Builds this object's own view of a region that is already set up: hooks, watches and data bits
// belong to the object, not to the shared state. data_words_ has one bit per window word, so a 1
// MiB window needs 262144 / 64 = 4096 entries.
Adapter::Adapter(const AdapterConfig& cfg, const AdapterRegion& region, int state_fd, int trace_fd, bool first)
    : cfg_(cfg),
      r_(region),
      s_(region.state),
      state_fd_(state_fd),
      trace_fd_(trace_fd),
      own_space6_(!cfg.cr[6].empty()),
      first_(first),
      stuck_(cfg.stuck),
      data_words_(kWindowBytes / 4 / 64)
{
    // Words the description sets are data the product may change.
    for (const auto& [address, value] : cfg.cr[2])
        mark_data(address, address);
    if (!own_space6_)
        for (const auto& [address, value] : cfg.cr[6])
            mark_data(address, address);
    // Both flush words then read with their lowest bit set, whatever was written to them.
    if (cfg.flush_stuck) {
        stuck_.push_back(StuckBits{2, kFlushWord, 0xffffffffu, 1u});
        stuck_.push_back(StuckBits{2, kDriverFlushBase + 4 * cfg.driver_slot, 0xffffffffu, 1u});
    }
    // Loads from a mapping don't pass through cr_read(), so stuck words inside the window are also
    // watched.
    for (const auto& st : stuck_)
        if (effective_space(st.space) == 2 && st.address < kWindowBytes)
            window_watches_.push_back(WindowWatch{st.address, st.address});
}

// EOWNERDEAD still means the lock was acquired. It has to be marked consistent before unlocking,
// otherwise the mutex becomes unusable for everyone. The state is taken over as the dead holder
// left it.
void Adapter::lock()
{
    if (pthread_mutex_lock(&s_->lock) == EOWNERDEAD)
        pthread_mutex_consistent(&s_->lock);
}

void Adapter::unlock()
{
    pthread_mutex_unlock(&s_->lock);
}

// Stops the caller at the nth pass after hold_arm(n) until hold_release(). With n = 2 the first
// call counts down to 1 and returns, and the second reaches 0 and waits. The guard ends before the
// wait, so others can use the adapter meanwhile; the flag is therefore read and written
// atomically.
void Adapter::hold_point()
{
    {
        Guard g(*this);
        if (s_->hold_countdown == 0 || --s_->hold_countdown != 0)
            return;
        __atomic_store_n(&s_->hold_waiting, 1u, __ATOMIC_RELEASE);
    }
    // Real sleeps: a virtual one would return at once and spin.
    timespec tick{0, 1000000};
    while (__atomic_load_n(&s_->hold_waiting, __ATOMIC_ACQUIRE) != 0)
        real::nanosleep(&tick, nullptr);
}

// Passing 1 stops the very next hold_point(), and 0 disarms it.
void Adapter::hold_arm(uint32_t nth)
{
    s_->hold_countdown = nth;
}

bool Adapter::hold_waiting() const
{
    return __atomic_load_n(&s_->hold_waiting, __ATOMIC_ACQUIRE) != 0;
}

void Adapter::hold_release()
{
    __atomic_store_n(&s_->hold_waiting, 0u, __ATOMIC_RELEASE);
}

// The mutex is recursive, so fn may call methods that lock again, such as cr_semaphore().
void Adapter::locked(const std::function<void()>& fn)
{
    Guard g(*this);
    fn();
}

// Finds a word by linear probing from its hashed index. The tag is space + 1, which leaves 0 to
// mark a free slot even for space 0. Slots are never emptied, so the first free one proves the
// word is absent. The index mask requires kHashSlots to be a power of two. Returns null when the
// word is absent and insert is false, or when there is no room.
HashSlot* Adapter::slot(unsigned space, uint32_t address, bool insert)
{
    const uint32_t tag = space + 1;
    size_t i = size_t(mix(tag, address)) & (kHashSlots - 1);
    for (size_t probes = 0; probes < kHashSlots; ++probes, i = (i + 1) & (kHashSlots - 1)) {
        HashSlot* h = &r_.slots[i];
        if (h->tag == tag && h->address == address)
            return h;
        if (h->tag == 0) {
            if (!insert)
                return nullptr;
            // Inserting stops at seven eighths full, for example 896 of 1024, so that probing for
            // an absent word still meets a free slot.
            if (s_->hash_used >= kHashSlots - kHashSlots / 8) {
                static const char msg[] = "-E- vantrel emulator: CR word store full; write dropped\n";
                real::write(2, msg, sizeof msg - 1);
                return nullptr;
            }
            h->tag = tag;
            h->address = address;
            ++s_->hash_used;
            return h;
        }
    }
    return nullptr;
}

// Reads the stored word without hooks, faults or stuck bits, and never adds a hash slot.
uint32_t Adapter::load(unsigned space, uint32_t address)
{
    address &= ~3u;
    const unsigned s = effective_space(space);
    if (s == 2 && address < kWindowBytes)
        return load_be32(r_.window + address);
    if (HashSlot* h = slot(s, address, false))
        return h->value;
    return s == 10 ? 0u : unset_word(address);  // semaphores start free
}

void Adapter::store(unsigned space, uint32_t address, uint32_t value)
{
    address &= ~3u;
    const unsigned s = effective_space(space);
    if (s == 2 && address < kWindowBytes) {
        // Set only while window_changed() runs its hooks. The comparison uses the bytes as they
        // lie in memory, hence the conversion of both values. If it fails, window and shadow are
        // both left alone, and the newer store still shows as a difference.
        if (address == reported_address_) {
            // Only if the product has not stored into the word since the store being
            // reported: its later store must reach the watcher, not be overwritten.
            uint32_t expected = 0, desired = 0;
            store_be32(&expected, reported_value_);
            store_be32(&desired, value);
            auto* word = reinterpret_cast<uint32_t*>(r_.window + address);
            if (!__atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                return;
            reported_value_ = value;
        } else {
            store_be32(r_.window + address, value);
        }
        // Keeps the emulator's own stores from looking like client stores in check_window().
        store_be32(r_.shadow + address, value);
        return;
    }
    if (HashSlot* h = slot(s, address, true))
        h->value = value;
}

// The first matching rule with failures left decides. With times = 2 it fails two accesses and is
// then passed over, so a later rule may match; a negative count never runs out. A negative space
// matches every space. The counters are in shared state, so all processes use them up together.
Outcome Adapter::fault(bool write, unsigned space, uint32_t address)
{
    for (size_t i = 0; i < cfg_.faults.size() && i < kFaultSlots; ++i) {
        const FaultRule& f = cfg_.faults[i];
        if (f.write != write || f.address != address || (f.space >= 0 && unsigned(f.space) != space))
            continue;
        int64_t& left = s_->fault_left[i];
        if (left == 0)
            continue;
        if (left > 0)
            --left;
        return f.mode == FailMode::Error ? Outcome::Error : Outcome::Timeout;
    }
    return Outcome::Ok;
}

// Replaces the masked bits only: 0x12345678 with mask 0xff and stuck value 0x01 gives 0x12345601.
uint32_t Adapter::apply_stuck(unsigned space, uint32_t address, uint32_t value) const
{
    for (const auto& st : stuck_)
        if (st.address == address && effective_space(st.space) == effective_space(space))
            value = (value & ~st.mask) | (st.value & st.mask);
    return value;
}

// Faults come first, so a failed read neither takes a semaphore nor runs a hook.
Outcome Adapter::cr_read(unsigned space, uint32_t address, uint32_t& value, Path path)
{
    address &= ~3u;
    if (Outcome o = fault(false, space, address); o != Outcome::Ok)
        return o;
    if (space == 2) {
        if (CrSemaphoreOwner* sem = semaphore_of(address)) {
            // A read that finds the semaphore free takes it for the reader.
            value = apply_stuck(space, address, load(space, address));
            if (value == 0) {
                store(space, address, 1);
                sem->owner = current_identity();
                event(EventKind::CrSemTake, space, address, 1);
            }
            return Outcome::Ok;
        }
    }
    vantrel_emulator::Access a{space, address, 0, path};
    bool hooked = false;
    // Hooks are tried in the order they were added, and the first to return true supplies the
    // value.
    for (auto& h : read_hooks_) {
        if (h.space == space && address >= h.first && address <= h.last && h.read(a)) {
            hooked = true;
            break;
        }
    }
    value = apply_stuck(space, address, hooked ? a.value : load(space, address));
    return Outcome::Ok;
}

Outcome Adapter::cr_write(unsigned space, uint32_t address, uint32_t value, Path path)
{
    address &= ~3u;
    if (Outcome o = fault(true, space, address); o != Outcome::Ok)
        return o;
    vantrel_emulator::Access a{space, address, value, path};
    if (space == 2) {
        if (CrSemaphoreOwner* sem = semaphore_of(address)) {
            // Writing 0 frees the semaphore; any other value is a write of the wrong kind.
            if (value != 0) {
                ++s_->counters.stray_stores;
                event(EventKind::StrayStore, space, address, value);
                return Outcome::Ok;
            }
            store(space, address, 0);
            sem->owner = Identity{};
            event(EventKind::CrSemRelease, space, address, 0);
            return Outcome::Ok;
        }
    }
    // A hook that returns true replaces the store below, so it must call store() itself if the
    // word is to change.
    for (auto& h : write_hooks_)
        if (h.space == space && address >= h.first && address <= h.last && h.write(a))
            return Outcome::Ok;
    if (effective_space(space) == 2 && address == kHwIdWord)
        return Outcome::Ok;  // read-only hardware id
    if (effective_space(space) == 10) {
        // Semaphore space: a word is taken by writing a value while it is free, and
        // freed by writing 0; a write while it is taken changes nothing.
        const uint32_t cur = load(space, address);
        // If 100 is written and then 200, the word stays 100, so a writer learns by reading back
        // whether it got the semaphore.
        if (value != 0 && cur != 0)
            return Outcome::Ok;
    }
    store(space, address, value);
    return Outcome::Ok;
}

// Runs the write hooks for a store already made through a mapping. Returns the value the word
// should now hold: the one passed in, or what a hook put there with store().
uint32_t Adapter::window_changed(uint32_t address, uint32_t value)
{
    vantrel_emulator::Access a{2, address, value, Path::Mapped};
    reported_address_ = address;
    reported_value_ = value;
    for (auto& h : write_hooks_)
        if (h.space == 2 && address >= h.first && address <= h.last && h.write(a))
            break;
    // No word-aligned address equals ~0u, so store() goes back to its plain path.
    reported_address_ = ~0u;
    return reported_value_;
}

// Puts stuck bits into the memory itself, since a mapped load sees only that. Writes only when the
// word differs.
void Adapter::window_enforce(uint32_t address)
{
    const uint32_t cur = load_be32(r_.window + address);
    const uint32_t want = apply_stuck(2, address, cur);
    if (want != cur)
        store_be32(r_.window + address, want);
}

void Adapter::on_read(unsigned space, uint32_t first, uint32_t last, ReadHook hook)
{
    read_hooks_.push_back(Hook{space, first & ~3u, last, std::move(hook), nullptr});
}

// The range includes last. In the window, a write hook also marks its words as data and adds a
// watch, clipped to the window's end; on_read() does neither.
void Adapter::on_write(unsigned space, uint32_t first, uint32_t last, WriteHook hook)
{
    write_hooks_.push_back(Hook{space, first & ~3u, last, nullptr, std::move(hook)});
    if (effective_space(space) == 2)
        mark_data(first, last);
    if (effective_space(space) == 2 && first < kWindowBytes)
        window_watches_.push_back(WindowWatch{first & ~3u, last < kWindowBytes ? last : kWindowBytes - 1});
}

// Address 0xf0410 is word 0x3c104, which is bit 4 of entry 0xf04. Words past the window are
// ignored.
void Adapter::mark_data(uint32_t first, uint32_t last)
{
    for (uint64_t a = first & ~3u; a <= last && a < kWindowBytes; a += 4)
        data_words_[a / 4 / 64] |= 1ull << (a / 4 % 64);
}

bool Adapter::accepts_store(uint32_t address) const
{
    return address < kWindowBytes && ((data_words_[address / 4 / 64] >> (address / 4 % 64)) & 1u);
}

void Adapter::cr_data(uint32_t first, uint32_t last)
{
    mark_data(first, last);
}

// Address 0 marks an unused entry, so it must never match.
CrSemaphoreOwner* Adapter::semaphore_of(uint32_t address)
{
    for (CrSemaphoreOwner& c : s_->cr_semaphores)
        if (c.address == address && address != 0)
            return &c;
    return nullptr;
}

// Declaring the same semaphore again is harmless: the shared table gets one entry and keeps its
// owner. The data mark and the trap belong to this object, so they are set on every call. Throws
// when the table is full.
void Adapter::cr_semaphore(uint32_t address)
{
    address &= ~3u;
    if (address == 0)
        throw std::runtime_error("a CR semaphore at address 0");
    {
        Guard g(*this);
        if (!semaphore_of(address)) {
            CrSemaphoreOwner* free_slot = nullptr;
            for (CrSemaphoreOwner& c : s_->cr_semaphores)
                if (c.address == 0 && !free_slot)
                    free_slot = &c;
            if (!free_slot)
                throw std::runtime_error("more than 16 CR semaphores");
            *free_slot = CrSemaphoreOwner{address, Identity{}};
        }
    }
    mark_data(address, address);
    trap_mapped_loads(address);
}

// Inserts in sorted order, without duplicates, because trapped() uses a binary search.
void Adapter::trap_mapped_loads(uint32_t address)
{
    address &= ~3u;
    if (address >= kWindowBytes || trapped(address))
        return;
    trapped_.insert(std::lower_bound(trapped_.begin(), trapped_.end(), address), address);
}

bool Adapter::trapped(uint32_t address) const
{
    return std::binary_search(trapped_.begin(), trapped_.end(), address & ~3u);
}

// Ownership is by process, so any thread of the holder counts. Semaphore space holds the owner's
// pid in the word itself, while CR semaphores hold 1 and keep the owner beside it.
bool Adapter::held_by_caller(unsigned space, uint32_t address, Path path)
{
    const uint32_t word = load(space, address);
    if (effective_space(space) == 10)
        return word != 0 && word == uint32_t(current_identity().pid);
    CrSemaphoreOwner* sem = space == 2 ? semaphore_of(address) : nullptr;
    if (!sem || word == 0)
        return false;
    // A store seen in a mapped window has no known author: any holder but another agent counts.
    if (path == Path::Mapped)
        return sem->owner.pid != 0;
    return sem->owner.pid == current_identity().pid;
}

// Only counts and records the command; nothing is refused here.
void Adapter::unlocked_command(uint32_t opcode)
{
    ++s_->counters.unlocked_commands;
    event(EventKind::UnlockedCommand, 0, 0, opcode);
}

void Adapter::unlocked_flash_command(uint32_t command)
{
    ++s_->counters.unlocked_flash_commands;
    event(EventKind::UnlockedFlashCommand, 2, 0xf0400, command);
}

// Reports words that changed in the window without store(). Whole 256-byte blocks are compared
// first to skip unchanged memory quickly, so bytes must be a multiple of 256.
void Adapter::check_window(uint32_t first, uint32_t bytes)
{
    const uint8_t* w = r_.window + first;
    uint8_t* sh = r_.shadow + first;
    for (uint32_t off = 0; off < bytes; off += 256) {
        if (std::memcmp(w + off, sh + off, 256) == 0)
            continue;
        for (uint32_t i = off; i < off + 256; i += 4) {
            if (std::memcmp(w + i, sh + i, 4) == 0)
                continue;
            const uint32_t address = first + i;
            if (!accepts_store(address)) {
                ++s_->counters.stray_stores;
                event(EventKind::StrayStore, 2, address, load_be32(w + i));
            }
            // The shadow takes over stray values too, so each change is reported once.
            std::memcpy(sh + i, w + i, 4);
        }
    }
}

// Returns the block with this key, creating it on first use. An existing block comes back as it
// is, whatever size is asked for. Offsets are stored instead of pointers, because processes may
// map the region at different addresses. Sizes round up to 64 bytes, so 100 becomes 128. Returns
// null for an empty or too long key, or when blocks or arena run out.
void* Adapter::shared_block(const std::string& key, size_t bytes)
{
    if (key.empty() || key.size() >= sizeof(SharedBlock::key))
        return nullptr;
    for (size_t i = 0; i < kBlocks; ++i) {
        SharedBlock& b = s_->blocks[i];
        if (b.key[0] == '\0') {
            const uint64_t size = (bytes + 63) / 64 * 64;
            if (s_->arena_used + size > kArenaBytes)
                return nullptr;
            std::memcpy(b.key, key.c_str(), key.size() + 1);
            b.offset = s_->arena_used;
            b.size = size;
            s_->arena_used += size;
            return r_.arena + b.offset;
        }
        if (key == b.key)
            return r_.arena + b.offset;
    }
    return nullptr;
}

// Writes into a ring: once kTraceEvents have been recorded, the oldest is overwritten. The kept
// seq tells a reader the true order. The counter is a plain increment, so callers must hold the
// lock.
void Adapter::event(EventKind kind, unsigned space, uint32_t address, uint32_t value)
{
    const Identity me = current_identity();
    const uint64_t seq = s_->event_seq++;
    s_->events[seq % kTraceEvents] = TraceEvent{seq, me.pid, me.tid, uint16_t(kind), uint16_t(space), address, value};
    if (trace_fd_ >= 0) {
        char line[160];
        int n = std::snprintf(line, sizeof line, "%s pid=%d tid=%d %s space=%u addr=0x%08x value=0x%08x\n",
                              cfg_.bdf.c_str(), me.pid, me.tid, event_name(kind), space, address, value);
        if (n > 0)
            real::write(trace_fd_, line, size_t(n));
    }
}

}  // namespace vemu
