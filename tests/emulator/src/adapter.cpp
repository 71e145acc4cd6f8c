#include "tests/emulator/src/adapter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

constexpr uint32_t kHwIdWord = 0xf0014;
constexpr uint32_t kFlushWord = 0xf0380;       // flush of mapped handles
constexpr uint32_t kDriverFlushBase = 0xf0384;  // flush of driver CR handles: + 4 x slot

uint64_t mix(uint32_t tag, uint32_t address) {
  uint64_t k = (uint64_t(tag) << 32) | address;
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  return k;
}

}  // namespace

const char* event_name(EventKind kind) {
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
  }
  return "?";
}

void Adapter::init_state(const AdapterConfig& cfg, AdapterRegion& r) {
  SharedAdapter* s = r.state;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&s->lock, &attr);
  pthread_mutexattr_destroy(&attr);

  extern void build_config_image(const AdapterConfig& cfg, uint8_t* image);
  build_config_image(cfg, s->config);
  s->space_reg = (uint32_t(cfg.cr_space_status_bits) << 16) | 2u | (1u << 29);
  s->counter = cfg.counter_start;
  s->semaphore = cfg.semaphore_held ? cfg.semaphore_ticket : 0;
  s->semaphore_owner = Identity{};
  s->semaphore_reads_left = cfg.semaphore_free_after_reads;
  for (size_t i = 0; i < cfg.faults.size() && i < kFaultSlots; ++i) s->fault_left[i] = cfg.faults[i].times;

  for (uint32_t a = 0; a < kWindowBytes; a += 4) store_be32(r.window + a, unset_word(a));
  if (cfg.window == WindowState::AllOnes) {
    std::memset(r.dead_window, 0xff, kWindowBytes);
  } else if (cfg.window == WindowState::NotReached) {
    for (uint32_t a = 0; a < kWindowBytes; a += 4) store_be32(r.dead_window + a, 0xbadacce5u);
  }
  Adapter words(cfg, r, -1, -1);
  for (unsigned space = 0; space < kSpaces; ++space)
    for (const auto& [address, value] : cfg.cr[space]) words.store(space, address, value);
}

Adapter::Adapter(const AdapterConfig& cfg, const AdapterRegion& region, int state_fd, int trace_fd, bool first)
    : cfg_(cfg), r_(region), s_(region.state), state_fd_(state_fd), trace_fd_(trace_fd),
      own_space6_(!cfg.cr[6].empty()), first_(first), stuck_(cfg.stuck) {
  if (cfg.flush_stuck) {
    stuck_.push_back(StuckBits{2, kFlushWord, 0xffffffffu, 1u});
    stuck_.push_back(StuckBits{2, kDriverFlushBase + 4 * cfg.driver_slot, 0xffffffffu, 1u});
  }
  for (const auto& st : stuck_)
    if (effective_space(st.space) == 2 && st.address < kWindowBytes)
      window_watches_.push_back(WindowWatch{st.address, st.address});
}

void Adapter::lock() {
  if (pthread_mutex_lock(&s_->lock) == EOWNERDEAD) pthread_mutex_consistent(&s_->lock);
}

void Adapter::unlock() { pthread_mutex_unlock(&s_->lock); }

void Adapter::locked(const std::function<void()>& fn) {
  Guard g(*this);
  fn();
}

HashSlot* Adapter::slot(unsigned space, uint32_t address, bool insert) {
  const uint32_t tag = space + 1;
  size_t i = size_t(mix(tag, address)) & (kHashSlots - 1);
  for (size_t probes = 0; probes < kHashSlots; ++probes, i = (i + 1) & (kHashSlots - 1)) {
    HashSlot* h = &r_.slots[i];
    if (h->tag == tag && h->address == address) return h;
    if (h->tag == 0) {
      if (!insert) return nullptr;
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

uint32_t Adapter::load(unsigned space, uint32_t address) {
  address &= ~3u;
  const unsigned s = effective_space(space);
  if (s == 2 && address < kWindowBytes) return load_be32(r_.window + address);
  if (HashSlot* h = slot(s, address, false)) return h->value;
  return s == 10 ? 0u : unset_word(address);  // semaphores start free
}

void Adapter::store(unsigned space, uint32_t address, uint32_t value) {
  address &= ~3u;
  const unsigned s = effective_space(space);
  if (s == 2 && address < kWindowBytes) {
    store_be32(r_.window + address, value);
    return;
  }
  if (HashSlot* h = slot(s, address, true)) h->value = value;
}

Outcome Adapter::fault(bool write, unsigned space, uint32_t address) {
  for (size_t i = 0; i < cfg_.faults.size() && i < kFaultSlots; ++i) {
    const FaultRule& f = cfg_.faults[i];
    if (f.write != write || f.address != address || (f.space >= 0 && unsigned(f.space) != space)) continue;
    int64_t& left = s_->fault_left[i];
    if (left == 0) continue;
    if (left > 0) --left;
    return f.mode == FailMode::Error ? Outcome::Error : Outcome::Timeout;
  }
  return Outcome::Ok;
}

uint32_t Adapter::apply_stuck(unsigned space, uint32_t address, uint32_t value) const {
  for (const auto& st : stuck_)
    if (st.address == address && effective_space(st.space) == effective_space(space))
      value = (value & ~st.mask) | (st.value & st.mask);
  return value;
}

Outcome Adapter::cr_read(unsigned space, uint32_t address, uint32_t& value, Path path) {
  address &= ~3u;
  if (Outcome o = fault(false, space, address); o != Outcome::Ok) return o;
  vantrel_emulator::Access a{space, address, 0, path};
  bool hooked = false;
  for (auto& h : read_hooks_) {
    if (h.space == space && address >= h.first && address <= h.last && h.read(a)) {
      hooked = true;
      break;
    }
  }
  value = apply_stuck(space, address, hooked ? a.value : load(space, address));
  return Outcome::Ok;
}

Outcome Adapter::cr_write(unsigned space, uint32_t address, uint32_t value, Path path) {
  address &= ~3u;
  if (Outcome o = fault(true, space, address); o != Outcome::Ok) return o;
  vantrel_emulator::Access a{space, address, value, path};
  for (auto& h : write_hooks_)
    if (h.space == space && address >= h.first && address <= h.last && h.write(a)) return Outcome::Ok;
  if (effective_space(space) == 2 && address == kHwIdWord) return Outcome::Ok;  // read-only hardware id
  if (effective_space(space) == 10) {
    // Semaphore space: a word is taken by writing a value while it is free, and
    // freed by writing 0; a write while it is taken changes nothing.
    const uint32_t cur = load(space, address);
    if (value != 0 && cur != 0) return Outcome::Ok;
  }
  store(space, address, value);
  return Outcome::Ok;
}

void Adapter::window_changed(uint32_t address, uint32_t value) {
  vantrel_emulator::Access a{2, address, value, Path::Mapped};
  for (auto& h : write_hooks_)
    if (h.space == 2 && address >= h.first && address <= h.last && h.write(a)) break;
}

void Adapter::window_enforce(uint32_t address) {
  const uint32_t cur = load_be32(r_.window + address);
  const uint32_t want = apply_stuck(2, address, cur);
  if (want != cur) store_be32(r_.window + address, want);
}

void Adapter::on_read(unsigned space, uint32_t first, uint32_t last, ReadHook hook) {
  read_hooks_.push_back(Hook{space, first & ~3u, last, std::move(hook), nullptr});
}

void Adapter::on_write(unsigned space, uint32_t first, uint32_t last, WriteHook hook) {
  write_hooks_.push_back(Hook{space, first & ~3u, last, nullptr, std::move(hook)});
  if (effective_space(space) == 2 && first < kWindowBytes)
    window_watches_.push_back(WindowWatch{first & ~3u, last < kWindowBytes ? last : kWindowBytes - 1});
}

void* Adapter::shared_block(const std::string& key, size_t bytes) {
  if (key.empty() || key.size() >= sizeof(SharedBlock::key)) return nullptr;
  for (size_t i = 0; i < kBlocks; ++i) {
    SharedBlock& b = s_->blocks[i];
    if (b.key[0] == '\0') {
      const uint64_t size = (bytes + 63) / 64 * 64;
      if (s_->arena_used + size > kArenaBytes) return nullptr;
      std::memcpy(b.key, key.c_str(), key.size() + 1);
      b.offset = s_->arena_used;
      b.size = size;
      s_->arena_used += size;
      return r_.arena + b.offset;
    }
    if (key == b.key) return r_.arena + b.offset;
  }
  return nullptr;
}

void Adapter::event(EventKind kind, unsigned space, uint32_t address, uint32_t value) {
  const Identity me = current_identity();
  const uint64_t seq = s_->event_seq++;
  s_->events[seq % kTraceEvents] = TraceEvent{seq, me.pid, me.tid, uint16_t(kind), uint16_t(space), address, value};
  if (trace_fd_ >= 0) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s pid=%d tid=%d %s space=%u addr=0x%08x value=0x%08x\n",
                          cfg_.bdf.c_str(), me.pid, me.tid, event_name(kind), space, address, value);
    if (n > 0) real::write(trace_fd_, line, size_t(n));
  }
}

}  // namespace vemu
