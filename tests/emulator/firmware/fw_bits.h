// Bit access of the emulated firmware: big-endian images whose bit 0 is the most
// significant bit of byte 0. Written bit by bit on purpose: it shares nothing with
// the product's layout routines, so a layout mistake shows up as a failing test.
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_FW_BITS_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_FW_BITS_H

#include <cstddef>
#include <cstdint>

namespace fwemu {

inline uint32_t get_bits(const uint8_t* img, unsigned offset, unsigned width)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned p = offset + i;
        v = (v << 1) | ((img[p / 8] >> (7 - p % 8)) & 1u);
    }
    return v;
}

inline void set_bits(uint8_t* img, unsigned offset, unsigned width, uint32_t value)
{
    for (unsigned i = 0; i < width; ++i) {
        const unsigned p = offset + i;
        const uint8_t mask = uint8_t(0x80u >> (p % 8));
        if ((value >> (width - 1 - i)) & 1u)
            img[p / 8] |= mask;
        else
            img[p / 8] &= uint8_t(~mask);
    }
}

inline uint64_t get_bits64(const uint8_t* img, unsigned offset)
{
    return (uint64_t(get_bits(img, offset, 32)) << 32) | get_bits(img, offset + 32, 32);
}

inline void set_bits64(uint8_t* img, unsigned offset, uint64_t value)
{
    set_bits(img, offset, 32, uint32_t(value >> 32));
    set_bits(img, offset + 32, 32, uint32_t(value));
}

}  // namespace fwemu

#endif
