// Emulated SPI flash behind the CR-space flash gateway: the command and status
// word at 0xf0400 (with its lock bit), the address word, the four-word data
// buffer, the third-generation flash semaphore at 0xf03fc and the firmware's
// cache-replacement words. The flashes answer JEDEC identification, electronic
// signature, status and configuration registers, reads, write enable, page
// program and sector erase, with the 3- and 4-byte address forms, page wrap,
// write-in-progress time and block protection of real chips.
//
// Written from what the device does, with its own bit helpers: it shares no code
// with the product's flash library.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/description.h"
#include "tests/emulator/src/real_libc.h"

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
constexpr uint32_t kProgrammingSemaphore = 0xf03a0;
constexpr unsigned kMaxBanks = 4;

// Command word fields.
inline bool bit(uint32_t w, unsigned n)
{
    return (w >> n) & 1u;
}
inline uint32_t field(uint32_t w, unsigned lo, unsigned width)
{
    return (w >> lo) & ((1u << width) - 1);
}

// Devices whose gateway drives the flash chip select only with the flash-enable bit.
// The third-generation gateways have no lock bit: their flash is taken through
// the semaphore word 0xf03fc.
bool locks_by_semaphore(uint16_t hw_id)
{
    return hw_id == 0x190 || hw_id == 0x1f5 || hw_id == 0x1f7;
}

// Arvexa3 and Arvexa3Pro also guard flash programming with a hardware semaphore
// word of their own, whoever drives the flash (the gateway or the firmware).
bool has_programming_semaphore(uint16_t hw_id)
{
    return hw_id == 0x1f5 || hw_id == 0x1f7;
}

bool needs_flash_enable(uint16_t hw_id)
{
    switch (hw_id) {
        case 0x190:
        case 0x1f5:
        case 0x1f7:
        case 0x1b3:
        case 0x245: return true;
        default: return false;
    }
}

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
    uint8_t status[3] = {0, 0, 0};  // status registers 1 to 3
    bool firmware_access = false;
    uint32_t program_us = 100;       // write in progress after a page or byte program
    uint32_t erase_us = 2000;        // after a sector erase
    uint32_t status_write_us = 100;  // after a register write
};

// State shared by every process on the description.
struct BankState {
    uint8_t sr[3];    // status registers 1 to 3 (write-in-progress and write-enable bits live apart)
    uint8_t cr;       // configuration register (opcode 0x15 on Macronix)
    uint8_t fr;       // function register (0x48 / 0x42)
    uint8_t nvcr[2];  // non-volatile configuration (0xB5 / 0xB1), bytes in wire order
    uint8_t write_enabled;
    uint64_t busy_until_ns;  // write in progress until this emulated time
};

struct State {
    uint32_t initialised;
    uint32_t lock_busy_left;       // gateway lock reads still showing another owner
    uint32_t semaphore_busy_left;  // flash semaphore reads still showing another owner
    uint32_t opcode;               // of the SPI transaction in progress
    uint32_t bank;                 // its chip select
    uint32_t address;              // next flash offset of that transaction
    uint32_t start_address;        // its first address
    uint32_t data_bytes;           // data bytes moved so far
    uint32_t bad;                  // the transaction is malformed: the flash ignores it
    uint8_t pending[256];          // page being programmed or register bytes being written
    BankState bank_state[kMaxBanks];
    uint32_t commands;         // commands executed
    uint32_t protocol_errors;  // malformed transactions
    uint8_t contents[1];       // banks * bank_size bytes follow
};

Config parse(const Json::Value& s)
{
    Config c;
    uint32_t jedec = 0xc22014;
    if (s.isMember("jedec_id"))
        jedec = uint32_t(vemu::json_number(s["jedec_id"], "flash.jedec_id"));
    if (s.isMember("banks"))
        c.banks = unsigned(vemu::json_number(s["banks"], "flash.banks"));
    if (c.banks < 1 || c.banks > kMaxBanks)
        throw std::runtime_error("\"flash\" \"banks\": 1 to 4");
    const unsigned capacity = jedec & 0xff;
    if (capacity >= 16 && capacity <= 25)
        c.bank_size = 1u << capacity;
    if (s.isMember("size"))
        c.bank_size = uint32_t(vemu::json_number(s["size"], "flash.size"));
    if (c.bank_size < 4096 || (c.bank_size & (c.bank_size - 1)) || uint64_t(c.bank_size) * c.banks > (64u << 20))
        throw std::runtime_error("\"flash\" \"size\": a power of two, 4 KiB to 64 MiB in all");
    for (unsigned b = 0; b < kMaxBanks; ++b)
        c.jedec[b] = jedec;
    if (s.isMember("bank_jedec")) {
        const Json::Value& list = s["bank_jedec"];
        if (!list.isArray() || list.size() > kMaxBanks)
            throw std::runtime_error("\"flash\" \"bank_jedec\": up to 4 ids");
        for (unsigned b = 0; b < list.size(); ++b)
            c.jedec[b] = uint32_t(vemu::json_number(list[b], "flash.bank_jedec"));
    }
    if (s.isMember("signature"))
        c.signature = uint8_t(vemu::json_number(s["signature"], "flash.signature"));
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
            throw std::runtime_error(
                "\"flash\" \"contents\": \"pattern\", \"erased\", {\"file\": path} or {\"random\": seed}");
        }
    }
    if (s.isMember("lock_held"))
        c.lock_held = s["lock_held"].asBool();
    if (s.isMember("lock_busy_reads"))
        c.lock_busy_reads = uint32_t(vemu::json_number(s["lock_busy_reads"], "flash.lock_busy_reads"));
    if (s.isMember("semaphore_held"))
        c.semaphore_held = s["semaphore_held"].asBool();
    if (s.isMember("semaphore_busy_reads"))
        c.semaphore_busy_reads = uint32_t(vemu::json_number(s["semaphore_busy_reads"], "flash.semaphore_busy_reads"));
    if (s.isMember("busy_stuck"))
        c.busy_stuck = s["busy_stuck"].asBool();
    if (s.isMember("wip_stuck"))
        c.wip_stuck = s["wip_stuck"].asBool();
    if (s.isMember("status"))
        c.status[0] = uint8_t(vemu::json_number(s["status"], "flash.status"));
    if (s.isMember("status2"))
        c.status[1] = uint8_t(vemu::json_number(s["status2"], "flash.status2"));
    if (s.isMember("status3"))
        c.status[2] = uint8_t(vemu::json_number(s["status3"], "flash.status3"));
    if (s.isMember("firmware_access"))
        c.firmware_access = s["firmware_access"].asBool();
    if (s.isMember("read_fail_from"))
        c.read_fail_from = int64_t(vemu::json_number(s["read_fail_from"], "flash.read_fail_from"));
    if (s.isMember("program_us"))
        c.program_us = uint32_t(vemu::json_number(s["program_us"], "flash.program_us"));
    if (s.isMember("erase_us"))
        c.erase_us = uint32_t(vemu::json_number(s["erase_us"], "flash.erase_us"));
    if (s.isMember("status_write_us"))
        c.status_write_us = uint32_t(vemu::json_number(s["status_write_us"], "flash.status_write_us"));
    static const char* const known[] = {
        "jedec_id",        "banks",           "size",           "bank_jedec",           "signature",  "contents",
        "lock_held",       "lock_busy_reads", "semaphore_held", "semaphore_busy_reads", "busy_stuck", "wip_stuck",
        "status",          "status2",         "status3",        "firmware_access",      "program_us", "erase_us",
        "status_write_us", "read_fail_from",  "comment"};
    for (const std::string& key : s.getMemberNames()) {
        bool ok = false;
        for (const char* k : known)
            ok = ok || key == k;
        if (!ok)
            throw std::runtime_error("\"flash\": unknown key \"" + key + "\"");
    }
    return c;
}

// Opcodes of the flash chips (their own data sheets' numbering).
enum : uint8_t {
    kWrsr = 0x01,
    kPp = 0x02,
    kRead = 0x03,
    kWrdi = 0x04,
    kRdsr = 0x05,
    kWren = 0x06,
    kWrsr3 = 0x11,
    k4Pp = 0x12,
    k4Read = 0x13,
    kRdsr3OrCr = 0x15,
    kSe4k = 0x20,
    k4Se4k = 0x21,
    kWrsr2 = 0x31,
    kRdsr2 = 0x35,
    kWrfr = 0x42,
    kRdfr = 0x48,
    kRdid = 0x9f,
    kRes = 0xab,
    kWrnvcr = 0xb1,
    kRdnvcr = 0xb5,
    kSe64k = 0xd8,
    k4Se64k = 0xdc,
};

bool is_4byte_opcode(uint32_t op)
{
    return op == k4Pp || op == k4Read || op == k4Se4k || op == k4Se64k;
}
bool is_3byte_opcode(uint32_t op)
{
    return op == kPp || op == kRead || op == kSe4k || op == kSe64k;
}

uint64_t now_ns()
{
    timespec t{};
    vemu::real::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec) + vantrel_emulator::virtual_offset_ns();
}

class FlashModel {
public:
    FlashModel(Device& dev, const Json::Value& section)
        : dev_(dev),
          cfg_(parse(section)),
          needs_enable_(needs_flash_enable(dev.hw_id())),
          semaphore_lock_(locks_by_semaphore(dev.hw_id()))
    {
        const size_t bytes = offsetof(State, contents) + size_t(cfg_.banks) * cfg_.bank_size;
        st_ = static_cast<State*>(dev.shared_block("flash:" + dev.bdf(), bytes));
        if (!st_)
            throw std::runtime_error("\"flash\": no room for the flash contents");
        if (dev.first_process() && !st_->initialised)
            init_state();
        dev.on_read(2, kCmd, kCmd, [this](Access& a) { return read_cmd(a); });
        dev.on_write(2, kCmd, kCmd, [this](const Access& a) { return write_cmd(a); });
        dev.on_read(2, kSemaphore, kSemaphore, [this](Access& a) { return read_semaphore(a); });
        // The command word and the semaphore are device registers: a load through a
        // mapped window takes the lock and sees the busy bit the gateway clears, and
        // a store starts the command at once, as on the other paths.
        dev.trap_mapped_loads(kCmd);
        dev.trap_mapped_loads(kSemaphore);
        dev.cr_data(kAddr, kCacheCmd);
        dev.cr_data(kData, kData + 12);
        dev.cr_data(kCacheEnable, kCacheEnable);
        if (has_programming_semaphore(dev.hw_id()))
            dev.cr_semaphore(kProgrammingSemaphore);
    }

private:
    void init_state()
    {
        uint8_t* c = st_->contents;
        const size_t total = size_t(cfg_.banks) * cfg_.bank_size;
        if (cfg_.contents == "erased") {
            std::memset(c, 0xff, total);
        } else if (cfg_.contents == "file") {
            std::memset(c, 0xff, total);
            FILE* f = std::fopen(cfg_.file.c_str(), "rb");
            if (!f)
                throw std::runtime_error("\"flash\" contents file cannot be opened: " + cfg_.file);
            const size_t n = std::fread(c, 1, total, f);
            (void)n;
            std::fclose(f);
        } else if (cfg_.contents == "random") {
            vemu::fill_splitmix64(c, total, cfg_.seed);
        } else {
            // Each big-endian word holds its own linear address.
            for (size_t a = 0; a < total; a += 4) {
                c[a] = uint8_t(a >> 24);
                c[a + 1] = uint8_t(a >> 16);
                c[a + 2] = uint8_t(a >> 8);
                c[a + 3] = uint8_t(a);
            }
        }
        for (unsigned b = 0; b < kMaxBanks; ++b) {
            BankState& bs = st_->bank_state[b];
            std::memcpy(bs.sr, cfg_.status, sizeof bs.sr);
            bs.sr[0] &= uint8_t(~3u);
            bs.nvcr[0] = bs.nvcr[1] = 0xff;
        }
        st_->lock_busy_left = cfg_.lock_busy_reads;
        st_->semaphore_busy_left = cfg_.semaphore_busy_reads;
        dev_.poke(2, kCmd, 0);
        dev_.poke(2, kSemaphore, cfg_.semaphore_held ? 1 : 0);
        if (has_programming_semaphore(dev_.hw_id()))
            dev_.poke(2, kProgrammingSemaphore, 0);
        dev_.poke(2, kCacheOffset, cfg_.firmware_access ? 0x1000 : 0);
        dev_.poke(2, kCacheCmd, cfg_.firmware_access ? (0x03u << 16) : 0);
        dev_.poke(2, kCacheEnable, 1);
        st_->initialised = 1;
    }

    // Reading the word with the lock bit clear takes the lock: the next reads show it set.
    bool read_cmd(Access& a)
    {
        uint32_t w = dev_.peek(2, kCmd);
        if (cfg_.busy_stuck)
            w |= 1u << 30;
        if (cfg_.lock_held || st_->lock_busy_left) {
            if (st_->lock_busy_left)
                --st_->lock_busy_left;
            a.value = w | (1u << 31);
            return true;
        }
        a.value = w;
        if (!bit(w, 31))
            dev_.poke(2, kCmd, w | (1u << 31));
        return true;
    }

    bool write_cmd(const Access& a)
    {
        const uint32_t w = a.value;
        if (!bit(w, 30)) {  // no command: a release of the lock
            dev_.poke(2, kCmd, w);
            return true;
        }
        const bool locked = semaphore_lock_ ? dev_.peek(2, kSemaphore) != 0 : bit(dev_.peek(2, kCmd), 31);
        if (!locked)
            dev_.unlocked_flash_command(w);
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
    bool unreadable(uint32_t w)
    {
        if (cfg_.read_fail_from < 0 || !bit(w, 2) || !bit(w, 3))
            return false;
        const uint32_t op = field(w, 16, 8);
        if (op != kRead && op != k4Read)
            return false;
        const uint64_t at = uint64_t(field(w, 11, 2)) * cfg_.bank_size + (dev_.peek(2, kAddr) & (cfg_.bank_size - 1));
        return at >= uint64_t(cfg_.read_fail_from);
    }

    bool read_semaphore(Access& a)
    {
        if (st_->semaphore_busy_left) {
            --st_->semaphore_busy_left;
            a.value = 1;
            return true;
        }
        const uint32_t v = dev_.peek(2, kSemaphore);
        a.value = v;
        if (v == 0)
            dev_.poke(2, kSemaphore, 1);
        return true;
    }

    uint8_t* bank_bytes(unsigned bank) { return st_->contents + size_t(bank) * cfg_.bank_size; }
    bool present(unsigned bank) const { return bank < cfg_.banks; }
    BankState& bs(unsigned bank) { return st_->bank_state[bank]; }
    uint8_t manufacturer(unsigned bank) const { return uint8_t(cfg_.jedec[bank] >> 16); }
    bool busy(unsigned bank) { return now_ns() < bs(bank).busy_until_ns; }
    void set_busy(unsigned bank, uint32_t us) { bs(bank).busy_until_ns = now_ns() + uint64_t(us) * 1000u; }

    // Block protection as each maker lays it out: the protected bytes at the top
    // of the flash, or at the bottom with the top/bottom bit.
    bool is_protected(unsigned bank, uint32_t first, uint32_t size)
    {
        const BankState& b = bs(bank);
        unsigned bp = 0;
        bool bottom = false;
        uint32_t unit = 64u << 10;
        switch (manufacturer(bank)) {
            case 0x20:  // Micron: BP3 in bit 6
                bp = field(b.sr[0], 2, 3) | (bit(b.sr[0], 6) << 3);
                bottom = bit(b.sr[0], 5);
                break;
            case 0xc2:  // Macronix: BP0-3, top/bottom in the configuration register
                bp = field(b.sr[0], 2, 4);
                bottom = bit(b.cr, 3);
                break;
            case 0x9d:  // ISSI: BP0-3, top/bottom in the function register
                bp = field(b.sr[0], 2, 4);
                bottom = bit(b.fr, 1);
                break;
            default: {
                // Winbond's W25Q (type 0x70) and Spansion's S25FL (0x60) count the
                // protected part in 64ths of a 16 MiB array, and the 32 MiB W25Q has
                // BP0-3 with top/bottom in bit 6.
                const uint8_t type = uint8_t(cfg_.jedec[bank] >> 8);
                const bool w25q_s25fl =
                    (manufacturer(bank) == 0xef && type == 0x70) || (manufacturer(bank) == 0x01 && type == 0x60);
                if (w25q_s25fl && cfg_.bank_size >= (32u << 20)) {
                    bp = field(b.sr[0], 2, 4);
                    bottom = bit(b.sr[0], 6);
                    break;
                }
                // BP0-2, top/bottom in bit 5, 4 KiB units with bit 6
                bp = field(b.sr[0], 2, 3);
                bottom = bit(b.sr[0], 5);
                if (bit(b.sr[0], 6))
                    unit = 4u << 10;
                else if (w25q_s25fl && cfg_.bank_size == (16u << 20))
                    unit = 256u << 10;
                break;
            }
        }
        if (bp == 0)
            return false;
        const uint64_t prot = std::min<uint64_t>(uint64_t(unit) << (bp - 1), cfg_.bank_size);
        const uint64_t lo = bottom ? 0 : cfg_.bank_size - prot, hi = bottom ? prot : cfg_.bank_size;
        return uint64_t(first) < hi && uint64_t(first) + size > lo;
    }

    uint8_t register_byte(unsigned bank, unsigned index)
    {
        BankState& b = bs(bank);
        switch (st_->opcode) {
            case kRdsr:
                return uint8_t((b.sr[0] & ~3u) | (b.write_enabled ? 2 : 0) | (busy(bank) || cfg_.wip_stuck ? 1 : 0));
            case kRdsr2: return b.sr[1];
            case kRdsr3OrCr: return manufacturer(bank) == 0xc2 ? b.cr : b.sr[2];
            case kRdfr: return b.fr;
            case kRdnvcr: return b.nvcr[index % 2];
            default: return 0xff;
        }
    }

    uint8_t read_byte(unsigned bank, unsigned index)
    {
        if (!present(bank) || st_->bad)
            return 0xff;
        switch (st_->opcode) {
            case kRdid: {
                const uint32_t id = cfg_.jedec[bank];
                return index < 3 ? (id >> (16 - 8 * index)) & 0xff : 0;
            }
            case kRes: return cfg_.signature;
            case kRead:
            case k4Read: {
                const uint8_t v = bank_bytes(bank)[st_->address & (cfg_.bank_size - 1)];
                ++st_->address;
                return v;
            }
            default: return register_byte(bank, index);
        }
    }

    // Data bytes of a program or register write are collected until the chip
    // select is released; only then does the flash act on them.
    void write_byte(uint8_t v)
    {
        const uint32_t i = st_->data_bytes;
        if (st_->opcode == kPp || st_->opcode == k4Pp) {
            st_->pending[(st_->start_address + i) & 0xff] = v;  // the page wraps
        } else if (i < sizeof st_->pending) {
            st_->pending[i] = v;
        }
    }

    void program(unsigned bank)
    {
        const uint32_t page = st_->start_address & (cfg_.bank_size - 1) & ~0xffu;
        if (is_protected(bank, page, 256))
            return;
        uint8_t* p = bank_bytes(bank) + page;
        for (unsigned i = 0; i < 256; ++i)
            p[i] &= st_->pending[i];  // NOR: programming clears bits
        set_busy(bank, cfg_.program_us);
    }

    void erase(unsigned bank, uint32_t size)
    {
        const uint32_t start = st_->start_address & (cfg_.bank_size - 1) & ~(size - 1);
        if (is_protected(bank, start, size))
            return;
        std::memset(bank_bytes(bank) + start, 0xff, size);
        set_busy(bank, cfg_.erase_us);
    }

    void write_registers(unsigned bank)
    {
        BankState& b = bs(bank);
        const uint32_t n = std::min<uint32_t>(st_->data_bytes, 3);
        if (n == 0)
            return;
        const uint8_t* d = st_->pending;
        switch (st_->opcode) {
            case kWrsr:
                b.sr[0] = uint8_t(d[0] & ~3u);
                if (n > 1)
                    (manufacturer(bank) == 0xc2 ? b.cr : b.sr[1]) = d[1];
                if (n > 2 && manufacturer(bank) != 0xc2)
                    b.sr[2] = d[2];
                break;
            case kWrsr2: b.sr[1] = d[0]; break;
            case kWrsr3: b.sr[2] = d[0]; break;
            case kWrfr: b.fr = d[0]; break;
            case kWrnvcr:
                b.nvcr[0] = d[0];
                if (n > 1)
                    b.nvcr[1] = d[1];
                break;
            default: return;
        }
        set_busy(bank, cfg_.status_write_us);
    }

    // A command at the end of its transaction (chip select released).
    void finish(unsigned bank)
    {
        BankState& b = bs(bank);
        if (st_->bad || !present(bank))
            return;
        const uint32_t op = st_->opcode;
        if (op == kWren) {
            b.write_enabled = 1;
            return;
        }
        if (op == kWrdi) {
            b.write_enabled = 0;
            return;
        }
        const bool writes = op == kPp || op == k4Pp || op == kSe4k || op == k4Se4k || op == kSe64k || op == k4Se64k ||
                            op == kWrsr || op == kWrsr2 || op == kWrsr3 || op == kWrfr || op == kWrnvcr;
        if (!writes || !b.write_enabled)
            return;
        if (op == kPp || op == k4Pp)
            program(bank);
        else if (op == kSe4k || op == k4Se4k)
            erase(bank, 4096);
        else if (op == kSe64k || op == k4Se64k)
            erase(bank, 0x10000);
        else
            write_registers(bank);
        b.write_enabled = 0;
    }

    void start(uint32_t w, unsigned bank)
    {
        st_->opcode = field(w, 16, 8);
        st_->bank = bank;
        st_->data_bytes = 0;
        st_->bad = 0;
        std::memset(st_->pending, 0xff, sizeof st_->pending);
        const bool addressed = is_3byte_opcode(st_->opcode) || is_4byte_opcode(st_->opcode);
        // The gateway sends three address bytes, four with bit 14; the flash takes
        // as many as its opcode names.
        if (bit(w, 3) != addressed || (addressed && bit(w, 14) != is_4byte_opcode(st_->opcode)))
            st_->bad = 1;
        const uint32_t a = dev_.peek(2, kAddr);
        st_->address = st_->start_address = bit(w, 14) ? a : (a & 0xffffffu);
        // A busy flash answers nothing but its status register.
        if (present(bank) && busy(bank) && st_->opcode != kRdsr)
            st_->bad = 1;
        if (st_->bad)
            ++st_->protocol_errors;
    }

    void execute(uint32_t w)
    {
        ++st_->commands;
        const unsigned bank = field(w, 11, 2);
        const bool enabled = !needs_enable_ || bit(w, 13);
        if (bit(w, 2)) {  // instruction phase: a new transaction
            start(w, bank);
        } else if (bank != st_->bank) {
            st_->bad = 1;  // another chip select in the middle of a transaction
        }
        if (!enabled)
            st_->bad = 1;  // the chip select never reached the flash
        const uint32_t len = 1u << field(w, 8, 3);
        if (bit(w, 4)) {
            if (bit(w, 0)) {
                uint8_t bytes[16];
                for (uint32_t i = 0; i < 16; ++i)
                    bytes[i] = i < len ? uint8_t(read_byte(bank, st_->data_bytes + i)) : 0;
                st_->data_bytes += std::min<uint32_t>(len, 16);
                for (uint32_t i = 0; i < 4; ++i)
                    dev_.poke(2, kData + 4 * i,
                              uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                                  uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3]);
            } else {
                for (uint32_t i = 0; i < len && i < 16; ++i) {
                    const uint32_t word = dev_.peek(2, kData + 4 * (i / 4));
                    write_byte(uint8_t(word >> (24 - 8 * (i % 4))));
                    ++st_->data_bytes;
                }
            }
        }
        if (bit(w, 5))
            return;  // the transaction goes on
        finish(bank);
    }

    Device& dev_;
    Config cfg_;
    const bool needs_enable_;
    const bool semaphore_lock_;  // a command runs under the semaphore word, not the gateway's lock bit
    State* st_ = nullptr;
};

std::vector<FlashModel*>& models()
{
    static std::vector<FlashModel*> list;
    return list;
}

void make_flash(Device& dev, const Json::Value& section)
{
    models().push_back(new FlashModel(dev, section));
}

}  // namespace
}  // namespace flashemu

VANTREL_EMULATOR_AGENT("flash", flashemu::make_flash);
