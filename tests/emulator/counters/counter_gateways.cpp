// Emulated counter gateways of an Arvexa3 adapter. The control word of a gateway:
// bit 31 lock, bit 30 busy, bit 28 read flag, an index field below it; the data
// block follows the control word at a gateway-specific offset.
//
//  - A read of the control word that finds the lock bit clear takes the lock for
//    the reader (the device sets bit 31 behind the read).
//  - A write with bits 31 and 30 set starts an operation on the index of the
//    word: a read fills the data block with the record, a write stores the data
//    block as the record. The busy bit clears when the record is ready.
//  - Writing 0 releases the gateway.
//
// Section "counter_gateways" of an adapter:
//   "gateways": [{"address", "index_start_bit", "index_size", "data_offset",
//                 "data_size"}, ...]   default: the adapter's eleven counter gateways
//   "lock_held": another party holds every gateway lock and never lets go
//   "lock_free_after_reads": n   that party lets go after n reads of a control word
//   "busy_stuck": the busy bit never clears
//   "busy_reads": n   the busy bit clears on the n-th read after the start (default 1)
// Records never written read as counter_record_word(gateway, index, word).
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/counters/counter_records.h"
#include "tests/emulator/src/description.h"

namespace counters_emu {
namespace {

using vantrel_emulator::Access;
using vantrel_emulator::Device;

constexpr uint32_t kLock = 1u << 31, kBusy = 1u << 30, kReadFlag = 1u << 28;
constexpr unsigned kMaxRecords = 512, kMaxWords = 8, kMaxGateways = 16;
// The hooks also answer through space 6, which shows space 2.
constexpr unsigned kSpaces[] = {2, 6};

struct Geometry {
    uint32_t address, start_bit, index_size, data_offset, data_size;
};

// The gateways as the counter dumpers drive them.
const Geometry kDefaultGateways[] = {
    {0x127e0, 20, 8, 4, 8},   {0x12720, 22, 6, 4, 12}, {0x114a0, 23, 5, 12, 16}, {0x11ca0, 23, 5, 12, 16},
    {0x127d0, 22, 6, 4, 8},   {0x83940, 21, 7, 4, 24}, {0x1d2a0, 23, 5, 4, 24},  {0x1d6a0, 23, 5, 4, 24},
    {0x83900, 19, 9, 12, 16}, {0x1d290, 22, 6, 4, 8},  {0x1d690, 22, 6, 4, 8},   {0x40158, 23, 5, 0, 4},
};

struct GatewayState {
    uint32_t foreign_lock;   // another party holds the lock
    uint32_t foreign_reads;  // reads left until it lets go (0: never)
    uint32_t busy_reads_left;
    uint8_t written[kMaxRecords];
    uint32_t records[kMaxRecords][kMaxWords];
};

struct Shared {
    uint32_t initialised;
    GatewayState gw[kMaxGateways];
};

uint32_t number(const Json::Value& v, const char* key, uint32_t dflt)
{
    return v.isMember(key) ? uint32_t(vemu::json_number(v[key], key)) : dflt;
}

class CounterGateways {
public:
    CounterGateways(Device& dev, const Json::Value& s) : dev_(dev)
    {
        if (s.isMember("gateways")) {
            for (const auto& g : s["gateways"])
                gws_.push_back(Geometry{number(g, "address", 0), number(g, "index_start_bit", 0),
                                        number(g, "index_size", 0), number(g, "data_offset", 4),
                                        number(g, "data_size", 8)});
        } else {
            gws_.assign(std::begin(kDefaultGateways), std::end(kDefaultGateways));
        }
        if (gws_.size() > kMaxGateways)
            throw std::runtime_error("\"counter_gateways\": too many gateways");
        for (const Geometry& g : gws_)
            if (g.data_size % 4 || g.data_size / 4 > kMaxWords || g.index_size > 32 || g.address % 4)
                throw std::runtime_error("\"counter_gateways\": bad gateway geometry");
        busy_stuck_ = s.get("busy_stuck", false).asBool();
        busy_reads_ = number(s, "busy_reads", 1);
        shared_ = static_cast<Shared*>(dev.shared_block("counters:" + dev.bdf(), sizeof(Shared)));
        if (!shared_)
            throw std::runtime_error("\"counter_gateways\": shared area exhausted");
        if (dev.first_process() && !shared_->initialised) {
            const bool held = s.get("lock_held", false).asBool() || s.isMember("lock_free_after_reads");
            for (size_t i = 0; i < gws_.size(); ++i) {
                shared_->gw[i].foreign_lock = held;
                shared_->gw[i].foreign_reads = number(s, "lock_free_after_reads", 0);
                dev.poke(2, gws_[i].address, held ? kLock : 0);
            }
            shared_->initialised = 1;
        }
        for (size_t i = 0; i < gws_.size(); ++i) {
            const uint32_t a = gws_[i].address;
            for (unsigned space : kSpaces) {
                dev.on_read(space, a, a, [this, i](Access& acc) { return on_ctrl_read(i, acc); });
                dev.on_write(space, a, a, [this, i](const Access& acc) { return on_ctrl_write(i, acc); });
            }
        }
    }

private:
    bool on_ctrl_read(size_t i, Access& acc)
    {
        GatewayState& st = shared_->gw[i];
        uint32_t cur = dev_.peek(2, gws_[i].address);
        if (st.foreign_lock) {
            if (st.foreign_reads && --st.foreign_reads == 0) {
                st.foreign_lock = 0;
                dev_.poke(2, gws_[i].address, 0);
            }
            acc.value = kLock;
            return true;
        }
        if (!(cur & kLock)) {
            acc.value = cur;  // the reader now holds the gateway
            dev_.poke(2, gws_[i].address, cur | kLock);
            return true;
        }
        if ((cur & kBusy) && !busy_stuck_ && (st.busy_reads_left == 0 || --st.busy_reads_left == 0)) {
            cur &= ~kBusy;
            dev_.poke(2, gws_[i].address, cur);
        }
        acc.value = cur;
        return true;
    }

    bool on_ctrl_write(size_t i, const Access& acc)
    {
        const Geometry& g = gws_[i];
        if (shared_->gw[i].foreign_lock)
            return true;  // the holder ignores other writers
        if ((acc.value & (kLock | kBusy)) == (kLock | kBusy)) {
            run(i, acc.value);
            shared_->gw[i].busy_reads_left = busy_reads_;
            dev_.poke(2, g.address, busy_reads_ || busy_stuck_ ? acc.value : acc.value & ~kBusy);
        } else {
            dev_.poke(2, g.address, acc.value);  // 0 releases
        }
        return true;
    }

    void run(size_t i, uint32_t ctrl)
    {
        const Geometry& g = gws_[i];
        GatewayState& st = shared_->gw[i];
        const uint64_t mask = (uint64_t(1) << g.index_size) - 1;
        const uint32_t index = g.index_size >= 32 ? ctrl : uint32_t((ctrl >> g.start_bit) & mask);
        // A whole-word index leaves no room for the read flag: such a gateway only reads.
        const bool read = g.index_size >= 32 || (ctrl & kReadFlag) != 0;
        const unsigned rec = index % kMaxRecords;
        const uint32_t data = g.address + 4 + g.data_offset;
        for (uint32_t w = 0; w < g.data_size / 4; ++w) {
            if (read) {
                dev_.poke(2, data + 4 * w,
                          st.written[rec] ? st.records[rec][w] : counter_record_word(g.address, index, w));
            } else {
                st.records[rec][w] = dev_.peek(2, data + 4 * w);
            }
        }
        if (!read)
            st.written[rec] = 1;
    }

    Device& dev_;
    std::vector<Geometry> gws_;
    bool busy_stuck_ = false;
    uint32_t busy_reads_ = 1;
    Shared* shared_ = nullptr;
};

void make_counter_gateways(Device& dev, const Json::Value& section)
{
    static std::vector<std::unique_ptr<CounterGateways>> agents;
    agents.emplace_back(new CounterGateways(dev, section));
}

}  // namespace
}  // namespace counters_emu

VANTREL_EMULATOR_AGENT("counter_gateways", counters_emu::make_counter_gateways);
