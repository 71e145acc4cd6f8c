// Big-endian 32-bit words in a dumper's data block (most significant byte first).
#ifndef UDUMP_UDUMP_BYTES_H
#define UDUMP_UDUMP_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace udump {

inline uint32_t getBe32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void putBe32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

inline void putBe32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    putBe32(&out[at], v);
}

}  // namespace udump

#endif
