// Bit and byte helpers of the emulated adapter. The emulator encodes with these
// and never with the product's own helpers, so it stays an independent check.
#ifndef VANTREL_TESTS_EMULATOR_BITS_H
#define VANTREL_TESTS_EMULATOR_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vemu {

constexpr uint32_t field(uint32_t word, unsigned low, unsigned width)
{
    return width >= 32 ? word >> low : (word >> low) & ((1u << width) - 1u);
}

constexpr uint32_t with_field(uint32_t word, unsigned low, unsigned width, uint32_t value)
{
    const uint32_t mask = (width >= 32 ? 0xffffffffu : ((1u << width) - 1u)) << low;
    return (word & ~mask) | ((value << low) & mask);
}

constexpr bool bit(uint32_t word, unsigned n)
{
    return (word >> n) & 1u;
}

// CR words as they sit in the memory window: most significant byte first.
inline uint32_t load_be32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

inline void store_be32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// Configuration space is little-endian, like PCI.
inline uint32_t load_le32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

inline void store_le32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

inline void store_le16(void* p, uint16_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}

// What a CR word reads as when nothing has set it.
constexpr uint32_t unset_word(uint32_t address)
{
    return address ^ 0xA5A5A5A5u;
}

// A flash's {"random": seed} contents: splitmix64 values from the seed, each
// value's eight bytes least significant first (a test computes the same image).
inline void fill_splitmix64(uint8_t* c, size_t total, uint64_t seed)
{
    uint64_t x = seed;
    for (size_t a = 0; a < total; a += 8) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        for (size_t i = 0; i < 8 && a + i < total; ++i)
            c[a + i] = uint8_t(z >> (8 * i));
    }
}

}  // namespace vemu

#endif
