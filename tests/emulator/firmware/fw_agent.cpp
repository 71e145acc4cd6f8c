// The emulated firmware: the ICMD mailbox (gateway spaces 3 and 10, or CR space) and
// the tools command interface (HCR and its mailbox), both answering register-access
// frames from the adapter's description. Knobs of the "firmware" section inject
// statuses, busy bits that never clear and semaphores held by another agent.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/description.h"
#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/firmware/flow_steering_model.h"
#include "tests/emulator/firmware/fw_registers.h"
#include "tests/emulator/firmware/icmd_commands_device.h"
#include "tests/emulator/firmware/icmd_log.h"
#include "tests/emulator/firmware/phy_uc_firmware.h"
#include "tests/emulator/ibmad/lease_slots.h"
#include "tests/emulator/src/shared_state.h"

namespace fwemu {
namespace {

using vantrel_emulator::Access;
using vantrel_emulator::Device;
using vantrel_emulator::Path;

constexpr uint32_t kHwIdWord = 0xf0014;
constexpr unsigned kCrSpace = 2, kIcmdSpace = 3, kSemSpace = 10;

// Gateway mailbox geometry (ICMD space).
constexpr uint32_t kVcrCtrl = 0x0, kVcrSize = 0x1000, kVcrMailbox = 0x100000;
// CR mailbox geometry: the control word sits 0x3fc above the mailbox.
constexpr uint32_t kCrCtrlOffset = 0x3fc, kCrMailboxBytes = 768;
constexpr uint32_t kRegAccessOpcode = 0x9001;

// Tools command interface.
constexpr uint32_t kHcr = 0x80780, kHcrCtrl = kHcr + 24, kHcrSem = 0xf03bc, kCrMbox = 0xe0000;
constexpr uint32_t kHcrGo = 1u << 23;
constexpr size_t kHcrMailboxBytes = 288;

// Statuses of a command refused because its caller does not hold the semaphore.
constexpr uint32_t kIcmdBusy = 5, kHcrBusy = 1;

// Where each hardware id keeps its ICMD words in CR space: the semaphore, the word
// whose bit tells that the firmware is not ready yet, and the base word that
// holds the interface version and the mailbox address. One entry per device.
struct IcmdWords {
    uint16_t hw_id;
    uint32_t semaphore;
    uint32_t not_ready;
    unsigned not_ready_bit;
    uint32_t base;
};

constexpr IcmdWords kIcmdWords[] = {
    // adapters of the first ICMD generation
    {0x1ff, 0xe27f8, 0xb0004, 31, 0},
    {0x209, 0xe250c, 0xb0004, 31, 0},
    {0x20b, 0xe250c, 0xb0004, 31, 0},
    {0x20d, 0xe74e0, 0xb5e04, 31, 0},
    {0x211, 0xe74e0, 0xb5e04, 31, 0},
    {0x20f, 0xe74e0, 0xb5f04, 31, 0},
    {0x212, 0xe74e0, 0xb5f04, 31, 0},
    {0x214, 0xe74e0, 0xb5f04, 31, 0},
    {0x216, 0xe74e0, 0xb5f04, 31, 0},
    // switches: the ICMD block starts at a base of its own
    {0x247, 0xa24f8, 0x80010, 0, 0x80000},
    {0x249, 0xa24f8, 0x80010, 0, 0x80000},
    {0x24b, 0xa24f8, 0x80010, 0, 0x80000},
    {0x24d, 0xa68f8, 0x100010, 0, 0x100000},
    {0x24e, 0xa68f8, 0x100010, 0, 0x100000},
    {0x250, 0xa68f8, 0x100010, 0, 0x100000},
};

const IcmdWords* icmd_words_of(uint16_t hw_id)
{
    for (const IcmdWords& w : kIcmdWords)
        if (w.hw_id == hw_id)
            return &w;
    return nullptr;
}

bool flag(const Json::Value& s, const char* key)
{
    return s.isMember(key) && s[key].asBool();
}

// One mailbox's control word as the firmware sees it: the last value, to see the
// busy (go) bit rise, and a command that has run but is reported done only once
// its time has passed.
struct Control {
    uint32_t seen;
    uint32_t pending;  // 1 while a finished command still shows busy
    uint32_t final;    // the control word it then shows
    uint64_t done_ns;  // the emulated clock's time at which it does
};

// Agent state shared by every process on the description.
struct Shared {
    uint32_t initialised;
    Control gw, cr, hcr;     // gateway ICMD, CR-space ICMD, tools HCR
    uint32_t icmd_commands;  // commands executed, for tests through the trace
    uint32_t gw_written;     // gateway mailbox bytes written since the last command (to the last word)
    uint8_t hcr_mailbox[kHcrMailboxBytes];
};

using ibemu::LeaseSlots;

uint64_t now_ns()
{
    // The emulated process's clock: virtual sleeps move it on.
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class Firmware {
public:
    Firmware(Device& dev, const Json::Value& s) : dev_(dev), regs_(parse_register_config(dev, s))
    {
        const uint16_t hw = dev.hw_id();
        const bool tools_ids = hw == 0x1f5 || hw == 0x1f7;
        icmd_ = s.isMember("icmd") ? s["icmd"].asBool() : icmd_words_of(hw) != nullptr;
        hcr_ = s.isMember("tools_hcr") ? s["tools_hcr"].asBool() : tools_ids;
        cr_mbox_ = s.isMember("cr_mbox") ? s["cr_mbox"].asBool() : true;
        busy_stuck_ = flag(s, "busy_stuck");
        busy_before_go_ = flag(s, "busy_before_go");
        go_stuck_ = flag(s, "go_stuck");
        not_ready_ = flag(s, "not_ready");
        icmd_version_ = s.isMember("icmd_version") ? uint32_t(vemu::json_number(s["icmd_version"], "icmd_version")) : 1;
        gw_mailbox_bytes_ =
            s.isMember("mailbox_size") ? uint32_t(vemu::json_number(s["mailbox_size"], "mailbox_size")) : 832;
        command_ns_ =
            s.isMember("command_time_us") ? vemu::json_number(s["command_time_us"], "command_time_us") * 1000 : 0;
        icmd_status_all_ = s.isMember("icmd_status") && !s["icmd_status"].isObject()
                               ? int(vemu::json_number(s["icmd_status"], "icmd_status"))
                               : -1;
        if (s["icmd_status"].isObject())
            for (const auto& k : s["icmd_status"].getMemberNames())
                icmd_status_[uint32_t(std::stoul(k, nullptr, 0))] =
                    uint32_t(vemu::json_number(s["icmd_status"][k], "icmd_status"));
        hcr_status_ = s.isMember("hcr_status") ? uint32_t(vemu::json_number(s["hcr_status"], "hcr_status")) : 0;
        if (s["echo_opcodes"].isArray())
            for (const auto& o : s["echo_opcodes"])
                echo_.push_back(uint32_t(vemu::json_number(o, "echo_opcodes")));

        if (s.isMember("flow_steering")) {
            void* calls = dev.shared_block("firmware-fs:" + dev.bdf(), FlowSteeringModel::kCommands * sizeof(uint32_t));
            if (!calls)
                throw std::runtime_error("\"firmware\": shared area exhausted");
            flow_.reset(new FlowSteeringModel(s["flow_steering"], static_cast<uint32_t*>(calls)));
        }
        if (s["device_commands"].isObject())
            device_cmds_.reset(new DeviceCommands(s["device_commands"]));
        if (s["cmdif"]["phy_uc"].isObject())
            phy_uc_.reset(new PhyUcFirmware(dev, s["cmdif"]["phy_uc"]));
        icmd_log_ = icmd_log_block(dev);
        shared_ = static_cast<Shared*>(dev.shared_block("firmware:" + dev.bdf(), sizeof(Shared)));
        reg_state_ =
            static_cast<RegisterState*>(dev.shared_block("firmware-regs:" + dev.bdf(), register_state_bytes(regs_)));
        leases_ = static_cast<LeaseSlots*>(dev.shared_block("inband-sem:" + dev.bdf(), sizeof(LeaseSlots)));
        if (!shared_ || !reg_state_ || !leases_)
            throw std::runtime_error("\"firmware\": shared area exhausted");
        init_register_state(regs_, *reg_state_);

        const IcmdWords* row = icmd_words_of(hw);
        if (icmd_ && row)
            setup_cr_icmd(*row, s);
        if (icmd_ && dev.has_space(kIcmdSpace) && dev.has_space(kSemSpace))
            setup_gateway_icmd(s);
        if (hcr_)
            setup_hcr(s);
        shared_->initialised = 1;
    }

private:
    // --- ICMD ---------------------------------------------------------------------------

    void setup_gateway_icmd(const Json::Value& s)
    {
        if (!shared_->initialised) {
            dev_.poke(kIcmdSpace, kVcrSize, gw_mailbox_bytes_);
            const uint32_t ctrl = busy_before_go_ ? 1u : 0u;
            dev_.poke(kIcmdSpace, kVcrCtrl, ctrl);
            shared_->gw = Control{ctrl, 0, 0, 0};
            if (flag(s, "semaphore_held"))
                dev_.poke(kSemSpace, 0, uint32_t(vemu::json_number(s.get("semaphore_owner", 1), "semaphore_owner")));
        }
        dev_.on_write(kIcmdSpace, kVcrCtrl, kVcrCtrl, [this](const Access& a) {
            const bool held = dev_.held_by_caller(kSemSpace, 0, a.path);
            return on_icmd_ctrl(a, held, kIcmdSpace, kVcrCtrl, kVcrMailbox, gw_mailbox_bytes_, shared_->gw);
        });
        dev_.on_read(kIcmdSpace, kVcrCtrl, kVcrCtrl, [this](Access& a) { return on_ctrl_read(a, shared_->gw); });
        // Watch, for the command log, how much of the mailbox the caller writes before a
        // command and reads after it; the words themselves are stored and read as ever.
        const uint32_t last = kVcrMailbox + gw_mailbox_bytes_ - 4;
        dev_.on_write(kIcmdSpace, kVcrMailbox, last, [this](const Access& a) {
            shared_->gw_written = std::max(shared_->gw_written, a.address - kVcrMailbox + 4);
            return false;
        });
        dev_.on_read(kIcmdSpace, kVcrMailbox, last, [this](Access& a) {
            icmd_log_reply_read(icmd_log_, a.address - kVcrMailbox + 4);
            return false;
        });
    }

    void setup_cr_icmd(const IcmdWords& row, const Json::Value& s)
    {
        cr_mailbox_ =
            s.isMember("cr_mailbox") ? uint32_t(vemu::json_number(s["cr_mailbox"], "cr_mailbox")) : row.base + 0x3000;
        const uint32_t ctrl_addr = cr_mailbox_ + kCrCtrlOffset;
        if (!shared_->initialised) {
            dev_.poke(kCrSpace, row.base, (icmd_version_ << 24) | (cr_mailbox_ & 0xffffff));
            const uint32_t nr = dev_.peek(kCrSpace, row.not_ready);
            const uint32_t bit = 1u << row.not_ready_bit;
            dev_.poke(kCrSpace, row.not_ready, not_ready_ ? (nr | bit) : (nr & ~bit));
            dev_.poke(kCrSpace, row.semaphore, flag(s, "semaphore_held") ? 1u : 0u);
            const uint32_t ctrl = busy_before_go_ ? 1u : 0u;
            dev_.poke(kCrSpace, ctrl_addr, ctrl);
            shared_->cr = Control{ctrl, 0, 0, 0};
        }
        // The hardware semaphore: a read that finds it free takes it; writing 0 frees it.
        const uint32_t sem = row.semaphore;
        dev_.cr_semaphore(sem);
        dev_.cr_data(cr_mailbox_, cr_mailbox_ + kCrMailboxBytes - 4);
        dev_.on_write(kCrSpace, ctrl_addr, ctrl_addr, [this, ctrl_addr, sem](const Access& a) {
            // A lease on slot 0 stands for the semaphore, for its holder only.
            const bool leased =
                a.path == Path::InBand && leases_->keys[0] && leases_->owners[0] == vemu::current_identity().pid;
            const bool held = dev_.held_by_caller(kCrSpace, sem, a.path) || leased;
            return on_icmd_ctrl(a, held, kCrSpace, ctrl_addr, cr_mailbox_, kCrMailboxBytes, shared_->cr);
        });
        dev_.on_read(kCrSpace, ctrl_addr, ctrl_addr, [this](Access& a) { return on_ctrl_read(a, shared_->cr); });
        // A command that takes time is polled: mapped loads of the control word must see it end.
        if (command_ns_)
            dev_.trap_mapped_loads(ctrl_addr);
    }

    // Control word write: a rising busy bit runs the command, when the caller holds
    // the semaphore; without it the firmware refuses the command as busy.
    bool on_icmd_ctrl(const Access& a, bool held, unsigned space, uint32_t ctrl_addr, uint32_t mailbox, uint32_t bytes,
                      Control& c)
    {
        const bool rising = (a.value & 1u) && !(c.seen & 1u);
        uint32_t ctrl = a.value;
        if (rising && !busy_stuck_) {
            const uint32_t opcode = ctrl >> 16;
            uint32_t status = kIcmdBusy;
            if (held)
                status = run_icmd(space, mailbox, bytes, opcode);
            else
                dev_.unlocked_command(opcode);
            ctrl = finish(c, ctrl, (ctrl & ~0xff01u) | (status << 8));
        }
        c.seen = ctrl;
        dev_.poke(space, ctrl_addr, ctrl);
        return true;
    }

    // The control word to show now for a command that ends with `done`: at once, or
    // after the programmed command time, with the busy bit set until then.
    uint32_t finish(Control& c, uint32_t busy, uint32_t done)
    {
        if (!command_ns_)
            return done;
        c.pending = 1;
        c.final = done;
        c.done_ns = now_ns() + command_ns_;
        return busy;
    }

    // Control word read: a command whose time has passed now shows its end.
    bool on_ctrl_read(Access& a, Control& c)
    {
        if (c.pending && now_ns() >= c.done_ns) {
            c.pending = 0;
            c.seen = c.final;
            dev_.poke(a.space, a.address, c.final);
        }
        a.value = dev_.peek(a.space, a.address);
        return true;
    }

    uint32_t run_icmd(unsigned space, uint32_t mailbox, uint32_t bytes, uint32_t opcode)
    {
        ++shared_->icmd_commands;
        std::vector<uint8_t> img(bytes);
        for (uint32_t i = 0; i < bytes; i += 4)
            set_bits(&img[i], 0, 32, dev_.peek(space, mailbox + i));
        const std::vector<uint8_t> request = img;
        const uint32_t status = execute_icmd(space, mailbox, img, opcode);
        const uint32_t written = space == kIcmdSpace ? shared_->gw_written : 0;
        if (space == kIcmdSpace)
            shared_->gw_written = 0;
        icmd_log_record(icmd_log_, opcode, request.data(), request.size(), status, written);
        return status;
    }

    uint32_t execute_icmd(unsigned space, uint32_t mailbox, std::vector<uint8_t>& img, uint32_t opcode)
    {
        const uint32_t bytes = uint32_t(img.size());
        auto forced = icmd_status_.find(opcode);
        if (forced != icmd_status_.end())
            return forced->second;
        if (icmd_status_all_ >= 0)
            return uint32_t(icmd_status_all_);
        if (uint32_t st = 0; phy_uc_ && phy_uc_->answer(opcode, img.data(), img.size(), &st)) {
            if (st)
                return st;
        } else if (opcode == kRegAccessOpcode) {
            answer_register_frame(dev_, regs_, *reg_state_, img.data(), img.size());
        } else if (is_echo(opcode)) {
            for (uint32_t i = 0; i < bytes; i += 4)
                set_bits(&img[i], 0, 32, get_bits(&img[i], 0, 32) + 1);
        } else if (uint32_t st = 0; flow_ && flow_->answer(opcode, img.data(), img.size(), &st)) {
            if (st)
                return st;
        } else if (device_cmds_ && device_cmds_->answer(opcode, img.data(), img.size(), &st)) {
            if (st)
                return st;
        } else {
            return 1;  // invalid opcode
        }
        for (uint32_t i = 0; i < bytes; i += 4)
            dev_.poke(space, mailbox + i, get_bits(&img[i], 0, 32));
        return 0;
    }

    bool is_echo(uint32_t opcode) const
    {
        for (uint32_t o : echo_)
            if (o == opcode)
                return true;
        return false;
    }

    // --- Tools command interface ----------------------------------------------------

    void setup_hcr(const Json::Value& s)
    {
        if (!shared_->initialised) {
            for (uint32_t w = 0; w < 7; ++w)
                dev_.poke(kCrSpace, kHcr + 4 * w, 0);
            dev_.poke(kCrSpace, kHcrSem, flag(s, "hcr_semaphore_held") ? 1u : 0u);
            shared_->hcr = Control{};
            // What the firmware keeps in its mailbox: byte offset -> big-endian words.
            const Json::Value& mailbox = s["hcr_mailbox"];
            for (const auto& k : mailbox.getMemberNames()) {
                uint32_t at = uint32_t(std::stoul(k, nullptr, 0));
                for (const auto& w : mailbox[k]) {
                    if (at % 4 || at + 4 > kHcrMailboxBytes)
                        throw std::runtime_error("\"firmware\": hcr_mailbox outside the mailbox");
                    set_bits(shared_->hcr_mailbox + at, 0, 32, uint32_t(vemu::json_number(w, "hcr_mailbox")));
                    at += 4;
                }
            }
        }
        dev_.cr_semaphore(kHcrSem);
        dev_.cr_data(kHcr, kHcrCtrl);
        dev_.cr_data(kCrMbox, kCrMbox + kHcrMailboxBytes - 4);
        dev_.on_write(kCrSpace, kHcrCtrl, kHcrCtrl, [this](const Access& a) { return on_hcr_ctrl(a); });
        dev_.on_read(kCrSpace, kHcrCtrl, kHcrCtrl, [this](Access& a) { return on_ctrl_read(a, shared_->hcr); });
        if (command_ns_)
            dev_.trap_mapped_loads(kHcrCtrl);
        if (!cr_mbox_) {
            // No CR mailbox: its words do not keep what is written.
            dev_.on_write(kCrSpace, kCrMbox, kCrMbox + kHcrMailboxBytes - 4, [this](const Access& a) {
                dev_.poke(kCrSpace, a.address, 0);
                return true;
            });
        }
    }

    bool on_hcr_ctrl(const Access& a)
    {
        Control& c = shared_->hcr;
        const bool rising = (a.value & kHcrGo) && !(c.seen & kHcrGo);
        uint32_t ctrl = a.value;
        if (rising && !go_stuck_) {
            uint32_t status = kHcrBusy;
            if (dev_.held_by_caller(kCrSpace, kHcrSem, a.path))
                status = run_hcr(ctrl & 0xfff, dev_.peek(kCrSpace, kHcr + 8));
            else
                dev_.unlocked_command(ctrl & 0xfff);
            ctrl = finish(c, ctrl, (ctrl & ~(kHcrGo | 0xff000000u)) | (status << 24));
        }
        c.seen = ctrl;
        dev_.poke(kCrSpace, kHcrCtrl, ctrl);
        return true;
    }

    uint32_t run_hcr(uint32_t opcode, uint32_t input_modifier)
    {
        if (hcr_status_)
            return hcr_status_;
        uint8_t* mb = shared_->hcr_mailbox;
        switch (opcode) {
            case 0x3:  // query device capabilities: they stay in the mailbox
                return 0;
            case 0x70: {  // 8 bytes into the mailbox at an even word offset
                if (input_modifier % 2 || input_modifier * 4 + 8 > kHcrMailboxBytes)
                    return 4;
                set_bits(mb + 4 * input_modifier, 0, 32, dev_.peek(kCrSpace, kHcr + 4));      // in_param_l
                set_bits(mb + 4 * input_modifier + 4, 0, 32, dev_.peek(kCrSpace, kHcr + 0));  // in_param_h
                return 0;
            }
            case 0x71: {
                if (input_modifier % 2 || input_modifier * 4 + 8 > kHcrMailboxBytes)
                    return 4;
                dev_.poke(kCrSpace, kHcr + 16, get_bits(mb + 4 * input_modifier, 0, 32));      // out_param_l
                dev_.poke(kCrSpace, kHcr + 12, get_bits(mb + 4 * input_modifier + 4, 0, 32));  // out_param_h
                return 0;
            }
            case 0x3b: {  // access register: the frame in the CR mailbox (modifier 1) or the HCR mailbox
                uint8_t img[kHcrMailboxBytes];
                if (input_modifier == 1) {
                    if (!cr_mbox_)
                        return 4;
                    for (uint32_t i = 0; i < kHcrMailboxBytes; i += 4)
                        set_bits(img + i, 0, 32, dev_.peek(kCrSpace, kCrMbox + i));
                } else {
                    std::memcpy(img, mb, sizeof img);
                }
                answer_register_frame(dev_, regs_, *reg_state_, img, sizeof img);
                if (input_modifier == 1)
                    for (uint32_t i = 0; i < kHcrMailboxBytes; i += 4)
                        dev_.poke(kCrSpace, kCrMbox + i, get_bits(img + i, 0, 32));
                else
                    std::memcpy(mb, img, sizeof img);
                return 0;
            }
            default: return 2;  // bad operation
        }
    }

    Device& dev_;
    RegisterConfig regs_;
    Shared* shared_ = nullptr;
    RegisterState* reg_state_ = nullptr;
    LeaseSlots* leases_ = nullptr;
    bool icmd_ = false, hcr_ = false, cr_mbox_ = true;
    bool busy_stuck_ = false, busy_before_go_ = false, go_stuck_ = false, not_ready_ = false;
    uint32_t icmd_version_ = 1, gw_mailbox_bytes_ = 832, cr_mailbox_ = 0, hcr_status_ = 0;
    uint64_t command_ns_ = 0;
    int icmd_status_all_ = -1;
    std::map<uint32_t, uint32_t> icmd_status_;
    std::vector<uint32_t> echo_;
    std::unique_ptr<PhyUcFirmware> phy_uc_;        // PHY microcontroller commands
    std::unique_ptr<FlowSteeringModel> flow_;      // flow-steering commands
    std::unique_ptr<DeviceCommands> device_cmds_;  // memory, context, slice and status commands
    IcmdLogBlock* icmd_log_ = nullptr;
};

void make_firmware(Device& dev, const Json::Value& section)
{
    // One agent per adapter for the life of the process: the hooks refer to it.
    static std::vector<std::unique_ptr<Firmware>> agents;
    // Under the model lock: a process that attaches while another sets up the
    // shared mailbox, array and log state waits for it instead of seeing half of it.
    dev.locked([&] { agents.emplace_back(new Firmware(dev, section)); });
}

}  // namespace
}  // namespace fwemu

VANTREL_EMULATOR_AGENT("firmware", fwemu::make_firmware);
VANTREL_EMULATOR_KEYS("firmware", "icmd", "mailbox_size", "cr_mailbox", "icmd_version", "icmd_status", "echo_opcodes",
                      "busy_stuck", "busy_before_go", "semaphore_held", "semaphore_owner", "not_ready", "tools_hcr",
                      "cr_mbox", "hcr_status", "go_stuck", "hcr_semaphore_held", "command_time_us", "hcr_mailbox");
