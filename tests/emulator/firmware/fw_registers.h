// Register-access frames answered by the emulated firmware: operation TLV, register
// TLV and register data, as the ICMD mailbox (opcode 0x9001) and the tools command
// interface (command 0x3b) carry them.
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_FW_REGISTERS_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_FW_REGISTERS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/emulator/agent.h"

namespace fwemu {

// Device status codes of the operation TLV.
enum : uint8_t {
    kStatusOk = 0,
    kStatusBadTlv = 3,
    kStatusRegNotSupported = 4,
    kStatusClassNotSupported = 5,
    kStatusMethodNotSupported = 6,
    kStatusBadParam = 7,
};

// A register of the description's "registers" store: a plain image that GET answers
// and SET replaces, with the methods and the status the description gives.
struct StoredRegister {
    uint32_t size = 0;           // register bytes
    std::vector<uint8_t> image;  // contents at start, size bytes
    bool get = true, set = true;
    uint8_t status = kStatusOk;  // the device status of every access
    size_t state_offset = 0;     // where RegisterState keeps its current contents
};

// What the registers answer, from the adapter's "firmware" section.
struct RegisterConfig {
    uint16_t device_id = 0;
    uint16_t hw_rev = 0;
    uint16_t hw_dev_id = 0;
    uint8_t num_ports = 1;
    uint8_t fw_major = 0, fw_minor = 0, fw_sub_minor = 0;
    bool secured = false;
    std::string psid;
    uint32_t jedec_id = 0xc22018;
    uint32_t flash_size = 1u << 20;
    unsigned flash_num = 1;
    unsigned sector_size_log2 = 12;
    uint32_t capability_mask = 0x30000;
    bool bulk_64kb_erase = false;  // MFPA flags: 64 KB erase, sector and subsector write protection
    bool sector_wrp = false;
    bool sub_sector_wrp = false;
    bool random_contents = false;  // "random": seed, as the gateway flash's contents
    uint64_t random_seed = 0;
    std::map<uint16_t, uint8_t> forced_status;  // register id -> device status
    std::map<uint16_t, StoredRegister> stored;  // register id -> stored register
};

RegisterConfig parse_register_config(const vantrel_emulator::Device& dev, const Json::Value& section);

// State the registers keep across commands and processes (in a shared block).
// MFMC settings of one flash.
struct FlashConfigState {
    uint8_t wrp_en, wrp_block_count, block_size, quad_en, dummy_clock_cycles;
};

struct RegisterState {
    uint32_t initialised;
    uint32_t locked;  // MLOCK
    uint64_t key;
    FlashConfigState mfmc[4];  // per flash select
    uint8_t flash[1];          // flash_num * flash_size bytes follow, flash after flash, then the stored registers
};
size_t register_state_bytes(const RegisterConfig& cfg);
void init_register_state(const RegisterConfig& cfg, RegisterState& st);

// Answers the frame in place; frame_len bytes are available.
void answer_register_frame(vantrel_emulator::Device& dev, const RegisterConfig& cfg, RegisterState& st, uint8_t* frame,
                           size_t frame_len);

}  // namespace fwemu

#endif
