/*
 * Answers device commands on an image that is request and reply at once: the memory, context and
 * packet handlers check the length, read their fields by bit offset and write the reply over the
 * same bytes. A request they refuse returns status 4 before the image or the stored words change.
 * ICM and host memory are sparse maps keyed by address, and both host opcodes work on the same
 * map.
 */
#include "tests/emulator/firmware/icmd_commands_device.h"
#include "tests/emulator/agent.h"

#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/description.h"

namespace fwemu {
namespace {

// Where the device reads its fields (bit offsets from the top of byte 0).
constexpr unsigned kLineRw = 512, kLineAddr = 576, kLineBytes = 80;
constexpr unsigned kHostRw = 2048, kHostDwords = 2096, kHostAddr = 2112, kHostBytes = 296, kHostMaxDwords = 64;
constexpr unsigned kCtxRw = 0, kCtxNum = 64, kCtxBytes = 96, kCtxFirstDataByte = 16;
constexpr unsigned kSlice = 4120, kSliceOffset = 4128, kSliceSize = 4144, kSlicePacketSize = 4176, kSliceBytes = 524,
                   kSliceData = 512;
constexpr unsigned kStatusBadParam = 4;

uint32_t icm_word(uint64_t addr)
{
    return uint32_t(addr) ^ 0x1c3c5c7cu;
}
uint32_t host_word(uint64_t addr, bool full)
{
    return uint32_t(addr) ^ (full ? 0xf0f0f0f0u : 0x0f0f0f0fu);
}
uint8_t packet_byte(unsigned slice, unsigned at)
{
    return uint8_t(slice * 7 + at);
}

// Looks up without inserting, so reading an unset word does not store it.
uint32_t word_of(const std::map<uint64_t, uint32_t>& mem, uint64_t addr, uint32_t unset)
{
    auto it = mem.find(addr);
    return it == mem.end() ? unset : it->second;
}

}  // namespace

DeviceCommands::DeviceCommands(const Json::Value& s)
{
    boot_stage_ = unsigned(vemu::json_number(s.get("boot_stage", 0), "boot_stage"));
    // Without "rx_packet_size" the packet is empty and all its data bytes read as zero.
    packet_size_ = unsigned(vemu::json_number(s.get("rx_packet_size", 0), "rx_packet_size"));
}

uint32_t DeviceCommands::icm_line(uint8_t* img, size_t bytes)
{
    if (bytes < kLineBytes)
        return kStatusBadParam;
    const uint64_t addr = get_bits64(img, kLineAddr);
    if (addr % 64)
        return kStatusBadParam;
    for (unsigned i = 0; i < 16; ++i) {
        // The direction bit is read again on each pass. That works because it sits at byte 64,
        // just past the 16 reply words in bytes 0 to 63.
        if (get_bits(img, kLineRw, 1))
            set_bits(img + 4 * i, 0, 32, word_of(icm_, addr + 4 * i, icm_word(addr + 4 * i)));
        else
            icm_[addr + 4 * i] = get_bits(img + 4 * i, 0, 32);
    }
    return 0;
}

uint32_t DeviceCommands::host_memory(uint8_t* img, size_t bytes, bool full)
{
    if (bytes < kHostBytes)
        return kStatusBadParam;
    const unsigned n = get_bits(img, kHostDwords, 16);
    // 64 dwords fill bytes 0 to 255; one more would overwrite the direction bit at byte 256, which
    // the loop below still reads.
    if (n > kHostMaxDwords)
        return kStatusBadParam;
    const uint64_t addr = get_bits64(img, kHostAddr);
    for (unsigned i = 0; i < n; ++i) {
        // `full` changes only the value of unset words; a word written through either opcode reads
        // back the same through both.
        if (get_bits(img, kHostRw, 1))
            set_bits(img + 4 * i, 0, 32, word_of(host_, addr + 4 * i, host_word(addr + 4 * i, full)));
        else
            host_[addr + 4 * i] = get_bits(img + 4 * i, 0, 32);
    }
    return 0;
}

uint32_t DeviceCommands::context(uint8_t* img, size_t bytes)
{
    if (bytes < kCtxBytes)
        return kStatusBadParam;
    if (get_bits(img, kCtxRw, 1) == 0)
        return 0;  // a written context is acknowledged as sent
    const uint32_t index = uint32_t(get_bits64(img, kCtxNum));
    // Each word is the context number plus its own byte offset: context 5 reads 21 at byte 16, 25
    // at byte 20 and 97 at byte 92.
    for (unsigned at = kCtxFirstDataByte; at < kCtxBytes; at += 4)
        set_bits(img + at, 0, 32, index + at);
    return 0;
}

uint32_t DeviceCommands::rx_slice_packet(uint8_t* img, size_t bytes)
{
    if (bytes < kSliceBytes)
        return kStatusBadParam;
    const unsigned slice = get_bits(img, kSlice, 8);
    const unsigned offset = get_bits(img, kSliceOffset, 16), size = get_bits(img, kSliceSize, 16);
    if (size > kSliceData)
        return kStatusBadParam;
    // Fills the whole data area, with zeros past the requested size or the packet's end. With a
    // 100-byte packet, offset 64 and size 64, bytes 0 to 35 carry data and the rest are zero.
    for (unsigned i = 0; i < kSliceData; ++i)
        img[i] = i < size && offset + i < packet_size_ ? packet_byte(slice, offset + i) : 0;
    // Reports the length of the whole packet, not of the part returned, so a caller can tell how
    // much is left to fetch.
    set_bits(img, kSlicePacketSize, 16, packet_size_);
    return 0;
}

bool DeviceCommands::answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status)
{
    *status = 0;
    switch (opcode) {
        case 0x8000: *status = icm_line(img, bytes); return true;
        case 0x8001: *status = context(img, bytes); return true;
        case 0x8002: *status = host_memory(img, bytes, false); return true;
        case 0x801e: *status = host_memory(img, bytes, true); return true;
        case 0x8008: *status = rx_slice_packet(img, bytes); return true;
        case 0x8004: set_bits(img, 0, 32, ++heartbeats_); return true;
        case 0x8005: set_bits(img, 16, 16, boot_stage_); return true;
        // The multiplication copies a 4-bit value into both halves of the byte: 3 comes back as
        // 0x33.
        case 0x8006: set_bits(img, 56, 8, get_bits(img, 24, 8) * 0x11u); return true;
        default: return false;
    }
}

}  // namespace fwemu

VANTREL_EMULATOR_KEYS("firmware.device_commands", "boot_stage", "rx_packet_size");
