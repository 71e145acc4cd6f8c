// Emulated FSM debug mailbox of a Kelvane switch's firmware. The firmware
// publishes the mailbox address, the buffer length and its snapshot revision in
// three CR words; a write of a request word with the go bit set makes it fill the
// buffer behind the mailbox word for the request's local port and clear the go
// bit.
//
// Section "fsm_debug" of an adapter:
//   "info_address": first of the three published words (address, length,
//                   snapshot revision)                        default 0x80100
//   "mailbox", "size", "snapshot_rev"                         default 0x90000, 1024, 1
//   "local_port_bit", "local_port_width", "go_bit"            default 0, 8, 31
//   "go_clear_after_reads": n  the n-th read of the mailbox word after the request
//                              shows the go bit clear (0: at once)  default 1
//   "go_stuck": the go bit never clears
// The buffer words (mailbox word excluded) hold fsm_buffer_word(port, i) for at
// least 1100 bytes; the mailbox word keeps the request with the go bit clear.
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

constexpr uint32_t kLegacyReadBytes = 1100;
constexpr unsigned kSpaces[] = {2, 6};

uint32_t number(const Json::Value& v, const char* key, uint32_t dflt)
{
    return v.isMember(key) ? uint32_t(vemu::json_number(v[key], key)) : dflt;
}

struct Shared {
    uint32_t initialised;
    uint32_t reads_since_request;
    uint32_t requests;
};

class FsmMailbox {
public:
    FsmMailbox(Device& dev, const Json::Value& s) : dev_(dev)
    {
        info_ = number(s, "info_address", 0x80100);
        mailbox_ = number(s, "mailbox", 0x90000);
        size_ = number(s, "size", 1024);
        port_bit_ = number(s, "local_port_bit", 0);
        port_width_ = number(s, "local_port_width", 8);
        go_bit_ = number(s, "go_bit", 31);
        clear_after_ = number(s, "go_clear_after_reads", 1);
        go_stuck_ = s.get("go_stuck", false).asBool();
        if (port_bit_ > 31 || go_bit_ > 31 || port_width_ > 32 || mailbox_ % 4)
            throw std::runtime_error("\"fsm_debug\": bad mailbox layout");
        shared_ = static_cast<Shared*>(dev.shared_block("fsm_debug:" + dev.bdf(), sizeof(Shared)));
        if (!shared_)
            throw std::runtime_error("\"fsm_debug\": shared area exhausted");
        if (dev.first_process() && !shared_->initialised) {
            dev.poke(2, info_, mailbox_);
            dev.poke(2, info_ + 4, size_);
            dev.poke(2, info_ + 8, number(s, "snapshot_rev", 1));
            dev.poke(2, mailbox_, 0);
            shared_->initialised = 1;
        }
        for (unsigned space : kSpaces) {
            dev.on_write(space, mailbox_, mailbox_, [this](const Access& a) { return on_write(a.value); });
            dev.on_read(space, mailbox_, mailbox_, [this](Access& a) { return on_read(a); });
        }
    }

private:
    uint32_t go() const { return 1u << go_bit_; }

    bool on_write(uint32_t value)
    {
        dev_.poke(2, mailbox_, value);
        if (!(value & go()))
            return true;
        ++shared_->requests;
        shared_->reads_since_request = 0;
        const uint32_t port = port_width_ >= 32 ? value : (value >> port_bit_) & ((1u << port_width_) - 1);
        const uint32_t bytes = size_ > kLegacyReadBytes ? size_ : kLegacyReadBytes;
        for (uint32_t w = 1; w < (bytes + 3) / 4; ++w)
            dev_.poke(2, mailbox_ + 4 * w, fsm_buffer_word(port, w));
        if (clear_after_ == 0 && !go_stuck_)
            dev_.poke(2, mailbox_, value & ~go());
        return true;
    }

    bool on_read(Access& a)
    {
        uint32_t cur = dev_.peek(2, mailbox_);
        if ((cur & go()) && !go_stuck_ && ++shared_->reads_since_request >= clear_after_) {
            cur &= ~go();
            dev_.poke(2, mailbox_, cur);
        }
        a.value = cur;
        return true;
    }

    Device& dev_;
    uint32_t info_, mailbox_, size_, port_bit_, port_width_, go_bit_, clear_after_;
    bool go_stuck_;
    Shared* shared_ = nullptr;
};

void make_fsm_mailbox(Device& dev, const Json::Value& section)
{
    static std::vector<std::unique_ptr<FsmMailbox>> agents;
    agents.emplace_back(new FsmMailbox(dev, section));
}

}  // namespace
}  // namespace counters_emu

VANTREL_EMULATOR_AGENT("fsm_debug", counters_emu::make_fsm_mailbox);
