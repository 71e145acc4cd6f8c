// Emulated SPI flash behind the CR-space flash gateway: the command and status
// word at 0xf0400 (with its lock bit), the address word, the four-word data
// buffer, the third-generation flash semaphore at 0xf03fc and the firmware's
// cache-replacement words. The flashes answer JEDEC identification, electronic
// signature, status, read, write enable, page program and sector erase.
//
// Written from what the device does, with its own bit helpers: it shares no code
// with the product's flash library.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/description.h"

namespace flashemu {
namespace {

using vantrel_emulator::Access;
using vantrel_emulator::Device;

constexpr uint32_t kCmd = 0xf0400;
constexpr uint32_t kAddr = 0xf0404;
constexpr uint32_t kCacheOffset = 0xf0408;
constexpr uint32_t kCacheCmd = 0xf040c;
constexpr uint32_t kData = 0xf0410;
constexpr uint32_t kSemaphore = 0xf03fc;
constexpr uint32_t kCacheEnable = 0xf0420;
constexpr unsigned kMaxBanks = 4;

// Command word fields.
inline bool bit(uint32_t w, unsigned n) { return (w >> n) & 1u; }
inline uint32_t field(uint32_t w, unsigned lo, unsigned width) { return (w >> lo) & ((1u << width) - 1); }

struct Config {
  uint32_t jedec[kMaxBanks] = {};  // manufacturer << 16 | type << 8 | capacity; 0xffffff: no flash
  unsigned banks = 1;
  uint32_t bank_size = 1u << 20;
  uint8_t signature = 0xff;
  std::string contents = "pattern";
  std::string file;
  uint64_t seed = 0;
  int64_t read_fail_from = -1;  // linear flash offset from which reads never complete
  bool lock_held = false;
  uint32_t lock_busy_reads = 0;
  bool semaphore_held = false;
  uint32_t semaphore_busy_reads = 0;
  bool busy_stuck = false;
  bool wip_stuck = false;
  uint8_t status = 0;
  bool firmware_access = false;
};

// State shared by every process on the description.
struct State {
  uint32_t initialised;
  uint32_t lock_busy_left;       // gateway lock reads still showing another owner
  uint32_t semaphore_busy_left;  // flash semaphore reads still showing another owner
  uint32_t opcode;               // of the SPI transaction in progress
  uint32_t address;              // next flash offset of that transaction
  uint32_t write_enabled;
  uint32_t status[kMaxBanks];
  uint32_t commands;             // commands executed
  uint32_t unlocked_commands;    // commands written while the lock bit was not held
  uint8_t contents[1];           // banks * bank_size bytes follow
};

Config parse(const Json::Value& s) {
  Config c;
  uint32_t jedec = 0xc22014;
  if (s.isMember("jedec_id")) jedec = uint32_t(vemu::json_number(s["jedec_id"], "flash.jedec_id"));
  if (s.isMember("banks")) c.banks = unsigned(vemu::json_number(s["banks"], "flash.banks"));
  if (c.banks < 1 || c.banks > kMaxBanks) throw std::runtime_error("\"flash\" \"banks\": 1 to 4");
  const unsigned capacity = jedec & 0xff;
  if (capacity >= 16 && capacity <= 25) c.bank_size = 1u << capacity;
  if (s.isMember("size")) c.bank_size = uint32_t(vemu::json_number(s["size"], "flash.size"));
  if (c.bank_size < 4096 || (c.bank_size & (c.bank_size - 1)) || uint64_t(c.bank_size) * c.banks > (64u << 20))
    throw std::runtime_error("\"flash\" \"size\": a power of two, 4 KiB to 64 MiB in all");
  for (unsigned b = 0; b < kMaxBanks; ++b) c.jedec[b] = jedec;
  if (s.isMember("bank_jedec")) {
    const Json::Value& list = s["bank_jedec"];
    if (!list.isArray() || list.size() > kMaxBanks) throw std::runtime_error("\"flash\" \"bank_jedec\": up to 4 ids");
    for (unsigned b = 0; b < list.size(); ++b) c.jedec[b] = uint32_t(vemu::json_number(list[b], "flash.bank_jedec"));
  }
  if (s.isMember("signature")) c.signature = uint8_t(vemu::json_number(s["signature"], "flash.signature"));
  if (s.isMember("contents")) {
    const Json::Value& v = s["contents"];
    if (v.isObject() && v.isMember("file")) {
      c.contents = "file";
      c.file = v["file"].asString();
    } else if (v.isObject() && v.isMember("random")) {
      c.contents = "random";
      c.seed = uint64_t(vemu::json_number(v["random"], "flash.contents.random"));
    } else if (v.isString() && (v.asString() == "pattern" || v.asString() == "erased")) {
      c.contents = v.asString();
    } else {
      throw std::runtime_error("\"flash\" \"contents\": \"pattern\", \"erased\", {\"file\": path} or {\"random\": seed}");
    }
  }
  if (s.isMember("lock_held")) c.lock_held = s["lock_held"].asBool();
  if (s.isMember("lock_busy_reads")) c.lock_busy_reads = uint32_t(vemu::json_number(s["lock_busy_reads"], "flash.lock_busy_reads"));
  if (s.isMember("semaphore_held")) c.semaphore_held = s["semaphore_held"].asBool();
  if (s.isMember("semaphore_busy_reads"))
    c.semaphore_busy_reads = uint32_t(vemu::json_number(s["semaphore_busy_reads"], "flash.semaphore_busy_reads"));
  if (s.isMember("busy_stuck")) c.busy_stuck = s["busy_stuck"].asBool();
  if (s.isMember("wip_stuck")) c.wip_stuck = s["wip_stuck"].asBool();
  if (s.isMember("status")) c.status = uint8_t(vemu::json_number(s["status"], "flash.status"));
  if (s.isMember("firmware_access")) c.firmware_access = s["firmware_access"].asBool();
  if (s.isMember("read_fail_from"))
    c.read_fail_from = int64_t(vemu::json_number(s["read_fail_from"], "flash.read_fail_from"));
  static const char* const known[] = {"jedec_id", "banks", "size", "bank_jedec", "signature", "contents",
                                      "lock_held", "lock_busy_reads", "semaphore_held", "semaphore_busy_reads",
                                      "busy_stuck", "wip_stuck", "status", "firmware_access", "read_fail_from",
                                      "comment"};
  for (const std::string& key : s.getMemberNames()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw std::runtime_error("\"flash\": unknown key \"" + key + "\"");
  }
  return c;
}

class FlashModel {
 public:
  FlashModel(Device& dev, const Json::Value& section) : dev_(dev), cfg_(parse(section)) {
    const size_t bytes = offsetof(State, contents) + size_t(cfg_.banks) * cfg_.bank_size;
    st_ = static_cast<State*>(dev.shared_block("flash:" + dev.bdf(), bytes));
    if (!st_) throw std::runtime_error("\"flash\": no room for the flash contents");
    if (dev.first_process() && !st_->initialised) init_state();
    dev.on_read(2, kCmd, kCmd, [this](Access& a) { return read_cmd(a); });
    dev.on_write(2, kCmd, kCmd, [this](const Access& a) { return write_cmd(a); });
    dev.on_read(2, kSemaphore, kSemaphore, [this](Access& a) { return read_semaphore(a); });
  }

 private:
  void init_state() {
    uint8_t* c = st_->contents;
    const size_t total = size_t(cfg_.banks) * cfg_.bank_size;
    if (cfg_.contents == "erased") {
      std::memset(c, 0xff, total);
    } else if (cfg_.contents == "file") {
      std::memset(c, 0xff, total);
      FILE* f = std::fopen(cfg_.file.c_str(), "rb");
      if (!f) throw std::runtime_error("\"flash\" contents file cannot be opened: " + cfg_.file);
      const size_t n = std::fread(c, 1, total, f);
      (void)n;
      std::fclose(f);
    } else if (cfg_.contents == "random") {
      // splitmix64 from the seed, each value's bytes least significant first.
      uint64_t x = cfg_.seed;
      for (size_t a = 0; a < total; a += 8) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (size_t i = 0; i < 8 && a + i < total; ++i) c[a + i] = uint8_t(z >> (8 * i));
      }
    } else {
      // Each big-endian word holds its own linear address.
      for (size_t a = 0; a < total; a += 4) {
        c[a] = uint8_t(a >> 24);
        c[a + 1] = uint8_t(a >> 16);
        c[a + 2] = uint8_t(a >> 8);
        c[a + 3] = uint8_t(a);
      }
    }
    for (unsigned b = 0; b < kMaxBanks; ++b) st_->status[b] = cfg_.status;
    st_->lock_busy_left = cfg_.lock_busy_reads;
    st_->semaphore_busy_left = cfg_.semaphore_busy_reads;
    dev_.poke(2, kCmd, 0);
    dev_.poke(2, kSemaphore, cfg_.semaphore_held ? 1 : 0);
    dev_.poke(2, kCacheOffset, cfg_.firmware_access ? 0x1000 : 0);
    dev_.poke(2, kCacheCmd, cfg_.firmware_access ? (0x03u << 16) : 0);
    dev_.poke(2, kCacheEnable, 1);
    st_->initialised = 1;
  }

  // Reading the word with the lock bit clear takes the lock: the next reads show it set.
  bool read_cmd(Access& a) {
    uint32_t w = dev_.peek(2, kCmd);
    if (cfg_.busy_stuck) w |= 1u << 30;
    if (cfg_.lock_held || st_->lock_busy_left) {
      if (st_->lock_busy_left) --st_->lock_busy_left;
      a.value = w | (1u << 31);
      return true;
    }
    a.value = w;
    if (!bit(w, 31)) dev_.poke(2, kCmd, w | (1u << 31));
    return true;
  }

  bool write_cmd(const Access& a) {
    const uint32_t w = a.value;
    if (!bit(w, 30)) {  // no command: a release of the lock
      dev_.poke(2, kCmd, w);
      return true;
    }
    if (!bit(dev_.peek(2, kCmd), 31)) ++st_->unlocked_commands;
    if (cfg_.busy_stuck || unreadable(w)) {
      dev_.poke(2, kCmd, w);
      return true;
    }
    execute(w);
    dev_.poke(2, kCmd, w & ~(1u << 30));
    return true;
  }

  // A read starting at or beyond read_fail_from keeps the busy bit set until the
  // lock is released.
  bool unreadable(uint32_t w) {
    if (cfg_.read_fail_from < 0 || !bit(w, 2) || !bit(w, 3)) return false;
    const uint32_t op = field(w, 16, 8);
    if (op != 0x03 && op != 0x13 && op != 0x0b && op != 0x0c) return false;
    const uint64_t at = uint64_t(field(w, 11, 2)) * cfg_.bank_size + (dev_.peek(2, kAddr) & (cfg_.bank_size - 1));
    return at >= uint64_t(cfg_.read_fail_from);
  }

  bool read_semaphore(Access& a) {
    if (st_->semaphore_busy_left) {
      --st_->semaphore_busy_left;
      a.value = 1;
      return true;
    }
    const uint32_t v = dev_.peek(2, kSemaphore);
    a.value = v;
    if (v == 0) dev_.poke(2, kSemaphore, 1);
    return true;
  }

  uint8_t* bank_bytes(unsigned bank) { return st_->contents + size_t(bank) * cfg_.bank_size; }
  // A bank whose identification reads all ones answers only its electronic signature.
  bool present(unsigned bank) const { return bank < cfg_.banks; }

  uint32_t read_byte(unsigned bank, unsigned index) {
    if (!present(bank)) return 0xff;
    switch (st_->opcode) {
      case 0x9f: {
        const uint32_t id = cfg_.jedec[bank];
        return index < 3 ? (id >> (16 - 8 * index)) & 0xff : 0;
      }
      case 0xab: return cfg_.signature;
      case 0x05: {
        uint32_t s = st_->status[bank] & ~3u;
        if (st_->write_enabled) s |= 2;
        if (cfg_.wip_stuck) s |= 1;
        return s;
      }
      case 0x03:
      case 0x13:
      case 0x0b:
      case 0x3b:
      case 0x3c: {
        const uint8_t v = bank_bytes(bank)[st_->address & (cfg_.bank_size - 1)];
        ++st_->address;
        return v;
      }
      default: return 0xff;
    }
  }

  void write_byte(unsigned bank, uint8_t v) {
    if (!present(bank)) return;
    switch (st_->opcode) {
      case 0x02:
      case 0x12:
        if (st_->write_enabled) bank_bytes(bank)[st_->address & (cfg_.bank_size - 1)] &= v;  // NOR: programming clears bits
        ++st_->address;
        break;
      case 0x01:
        if (st_->write_enabled) st_->status[bank] = v & ~3u;
        break;
      default: break;
    }
  }

  void erase(unsigned bank, uint32_t size) {
    if (!present(bank) || !st_->write_enabled) return;
    const uint32_t start = st_->address & (cfg_.bank_size - 1) & ~(size - 1);
    std::memset(bank_bytes(bank) + start, 0xff, size);
  }

  void execute(uint32_t w) {
    ++st_->commands;
    const unsigned bank = field(w, 11, 2);
    if (bit(w, 2)) {  // instruction phase: a new transaction
      st_->opcode = field(w, 16, 8);
      st_->address = bit(w, 3) ? dev_.peek(2, kAddr) : 0;
    }
    const uint32_t len = 1u << field(w, 8, 3);
    if (bit(w, 4)) {
      if (bit(w, 0)) {
        uint8_t bytes[16];
        for (uint32_t i = 0; i < 16; ++i) bytes[i] = i < len ? uint8_t(read_byte(bank, i)) : 0;
        for (uint32_t i = 0; i < 4; ++i)
          dev_.poke(2, kData + 4 * i,
                    uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 | uint32_t(bytes[4 * i + 2]) << 8 |
                        bytes[4 * i + 3]);
      } else {
        for (uint32_t i = 0; i < len && i < 16; ++i) {
          const uint32_t word = dev_.peek(2, kData + 4 * (i / 4));
          write_byte(bank, uint8_t(word >> (24 - 8 * (i % 4))));
        }
      }
    }
    if (bit(w, 5)) return;  // the transaction goes on
    switch (st_->opcode) {
      case 0x06: st_->write_enabled = 1; return;
      case 0x20:
      case 0x21: erase(bank, 4096); break;
      case 0xd8:
      case 0xdc: erase(bank, 0x10000); break;
      case 0x02:
      case 0x12:
      case 0x01: break;
      default: return;
    }
    st_->write_enabled = 0;
  }

  Device& dev_;
  Config cfg_;
  State* st_ = nullptr;
};

std::vector<FlashModel*>& models() {
  static std::vector<FlashModel*> list;
  return list;
}

void make_flash(Device& dev, const Json::Value& section) { models().push_back(new FlashModel(dev, section)); }

}  // namespace
}  // namespace flashemu

VANTREL_EMULATOR_AGENT("flash", flashemu::make_flash);
