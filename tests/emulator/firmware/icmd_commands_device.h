// Emulated answers of the device commands that only tools use: ICM lines (0x8000) and
// contexts (0x8001), host memory (0x8002, 0x801e), the receive-slice packet (0x8008),
// boot stage (0x8005), heartbeats (0x8004) and link LEDs (0x8006), from the
// "device_commands" object of the firmware section. ICM and host memory are words of
// their own that writes change. Unset ICM words read as their address XOR 0x1c3c5c7c,
// unset host words as their address XOR 0x0f0f0f0f (0xf0f0f0f0 by 0x801e); byte j of
// the packet of slice s is s * 7 + j (mod 256).
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_COMMANDS_DEVICE_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_COMMANDS_DEVICE_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>

namespace fwemu {

class DeviceCommands {
public:
    explicit DeviceCommands(const Json::Value& section);
    // True when the opcode is one of these commands; the reply replaces the image.
    bool answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status);

private:
    uint32_t icm_line(uint8_t* img, size_t bytes);
    uint32_t host_memory(uint8_t* img, size_t bytes, bool full);
    uint32_t context(uint8_t* img, size_t bytes);
    uint32_t rx_slice_packet(uint8_t* img, size_t bytes);

    std::map<uint64_t, uint32_t> icm_, host_;
    unsigned boot_stage_ = 0, packet_size_ = 0;
    uint32_t heartbeats_ = 0;
};

}  // namespace fwemu

#endif
