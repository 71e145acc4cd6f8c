// A minimal client of the configuration-space gateway and the legacy window,
// written for these tests from the register description alone.
#ifndef VANTREL_TESTS_EMULATOR_SELFTEST_GATEWAY_CLIENT_H
#define VANTREL_TESTS_EMULATOR_SELFTEST_GATEWAY_CLIENT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace selftest {

// Reaches an adapter's registers through its sysfs config file, four bytes at a time. open_gateway
// opens that file and looks up the vendor-specific capability, whose offset the Gateway methods
// add to each register offset. A whole word transfer takes the semaphore, selects a space, moves
// the word through the address and data registers and releases the semaphore. The lower-level
// select, read and write leave the semaphore to their caller.
inline std::string config_path(const std::string& bdf)
{
    return "/sys/bus/pci/devices/" + bdf + "/config";
}

inline bool cfg_read(int fd, uint32_t off, uint32_t& v)
{
    return pread(fd, &v, 4, off) == 4;
}
inline bool cfg_write(int fd, uint32_t off, uint32_t v)
{
    return pwrite(fd, &v, 4, off) == 4;
}

// Walks the capability list for `id`; 0 when absent or looping.
inline uint32_t find_capability(int fd, uint8_t id)
{
    uint8_t ptr = 0;
    if (pread(fd, &ptr, 1, 0x34) != 1)
        return 0;
    bool seen[256] = {};
    // Pointers below 0x40 fall in the standard header, so they end the walk, the terminating 0
    // included.
    while (ptr >= 0x40 && !seen[ptr]) {
        seen[ptr] = true;
        uint8_t hdr[2];
        if (pread(fd, hdr, 2, ptr) != 2)
            return 0;
        if (hdr[0] == id)
            return ptr;
        ptr = hdr[1];
    }
    return 0;
}

struct Gateway {
    // Nothing in this struct closes the descriptor, and copies share it; closing is up to the
    // caller.
    int fd = -1;
    uint32_t cap = 0;
    uint32_t ticket = 0;

    static constexpr uint32_t kSpace = 0x4, kCounter = 0x8, kSem = 0xc, kAddr = 0x10, kData = 0x14;

    // One attempt as a client would make it: a free semaphore gets our ticket.
    bool try_take()
    {
        uint32_t sem;
        if (!cfg_read(fd, cap + kSem, sem) || sem != 0)
            return false;
        // Zero is refused as a ticket because writing it would mark the semaphore free.
        if (!cfg_read(fd, cap + kCounter, ticket) || ticket == 0)
            return false;
        // Two clients may both have seen the semaphore free; the read-back tells which ticket
        // stuck.
        if (!cfg_write(fd, cap + kSem, ticket) || !cfg_read(fd, cap + kSem, sem))
            return false;
        return sem == ticket;
    }
    bool take(int attempts = 100)
    {
        for (int i = 0; i < attempts; ++i)
            if (try_take())
                return true;
        return false;
    }
    bool release() { return cfg_write(fd, cap + kSem, 0); }

    // True when the status bits say the space exists.
    bool select(unsigned space)
    {
        uint32_t v;
        if (!cfg_read(fd, cap + kSpace, v))
            return false;
        // Only the low 16 bits choose the space; the rest goes back as it was read.
        v = (v & ~0xffffu) | space;
        if (!cfg_write(fd, cap + kSpace, v) || !cfg_read(fd, cap + kSpace, v))
            return false;
        return (v >> 29) != 0;
    }

    // Bit 31 of the address register signals completion: 1 after a read, 0 after a write. Polls
    // without sleeping.
    bool wait_flag(uint32_t want, int polls = 64)
    {
        for (int i = 0; i < polls; ++i) {
            uint32_t v;
            if (!cfg_read(fd, cap + kAddr, v))
                return false;
            if ((v >> 31) == want)
                return true;
        }
        return false;
    }

    bool read(uint32_t address, uint32_t& v)
    {
        return cfg_write(fd, cap + kAddr, address & 0x3fffffffu) && wait_flag(1) && cfg_read(fd, cap + kData, v);
    }
    bool write(uint32_t address, uint32_t v)
    {
        // The data must be in place first, since the address write with bit 31 set starts the
        // transfer.
        return cfg_write(fd, cap + kData, v) && cfg_write(fd, cap + kAddr, (address & 0x3fffffffu) | 0x80000000u) &&
               wait_flag(0);
    }

    // Whole transactions: take, select, access, release.
    bool read_word(unsigned space, uint32_t address, uint32_t& v)
    {
        if (!take())
            return false;
        bool ok = select(space) && read(address, v);
        release();
        return ok;
    }
    bool write_word(unsigned space, uint32_t address, uint32_t v)
    {
        if (!take())
            return false;
        bool ok = select(space) && write(address, v);
        release();
        return ok;
    }
};

inline Gateway open_gateway(const std::string& bdf)
{
    Gateway g;
    g.fd = open(config_path(bdf).c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (g.fd >= 0)
        g.cap = find_capability(g.fd, 9);
    return g;
}

// Default of a word nobody set: 0x2000 gives 0xa5a585a5.
constexpr uint32_t unset_word(uint32_t address)
{
    return address ^ 0xA5A5A5A5u;
}

inline uint32_t be32(const volatile void* p)
{
    auto* b = static_cast<const volatile uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace selftest

#endif
