// BAR0 as mapped memory (sysfs resource0, /proc/bus/pci with the map request,
// /dev/mem) and the kernel driver's nodes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"

namespace {

constexpr size_t kWindow = 0x100000;
constexpr unsigned long kMapAsMemory = 0x50434902;

// Returns the first number of the file's first line, the BAR's start address, or 0 when the file
// can't be opened or the line doesn't hold three hex numbers. Callers check for 0 before using it
// as a mapping offset.
uint64_t bar_start(const std::string& bdf)
{
    FILE* f = fopen(("/sys/bus/pci/devices/" + bdf + "/resource").c_str(), "r");
    unsigned long long start = 0, end, flags;
    if (f) {
        if (fscanf(f, "0x%llx 0x%llx 0x%llx", &start, &end, &flags) != 3)
            start = 0;
        fclose(f);
    }
    return start;
}

// Owns one descriptor and one mapping, and releases both at scope end, including when an ASSERT
// leaves the test early. MAP_FAILED and -1 mean nothing to release, so a half-finished map()
// cleans up correctly.
struct Mapping {
    int fd = -1;
    void* p = MAP_FAILED;
    ~Mapping()
    {
        if (p != MAP_FAILED)
            munmap(p, kWindow);
        if (fd >= 0)
            close(fd);
    }
    // Needs a mapping that succeeded: p isn't checked, so tests assert it against MAP_FAILED
    // first.
    uint32_t word(uint32_t address) const { return selftest::be32(static_cast<const volatile uint8_t*>(p) + address); }
};

// A failed ASSERT here returns from this helper only, not from the test. The mapping then stays
// MAP_FAILED, which is why callers look at m.p. The result of mmap isn't judged here, since some
// tests expect it to fail and then read errno.
void map(Mapping& m, const std::string& path, off_t off, bool request = false)
{
    m.fd = open(path.c_str(), O_RDWR | O_SYNC);
    ASSERT_GE(m.fd, 0) << path;
    if (request) {
        ASSERT_EQ(ioctl(m.fd, kMapAsMemory, 0), 0);
    }
    m.p = mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, off);
}

TEST(Window, MappedWordsAreTheGatewaysWords)
{
    const std::string bdf = "0000:03:00.0";
    Mapping m;
    map(m, "/sys/bus/pci/devices/" + bdf + "/resource0", 0);
    ASSERT_NE(m.p, MAP_FAILED);
    EXPECT_EQ(m.word(0xf0014), 0x00010209u);  // big-endian in the window
    EXPECT_EQ(m.word(0x1000), 0x11223344u);
    EXPECT_EQ(m.word(0x8), selftest::unset_word(0x8));

    // A store through the window is what the gateway then reads, and the reverse.
    auto* b = static_cast<volatile uint8_t*>(m.p) + 0x5000;
    // Written byte by byte, most significant first, so the expected word 0xdeadbeef doesn't depend
    // on the host's byte order.
    b[0] = 0xde;
    b[1] = 0xad;
    b[2] = 0xbe;
    b[3] = 0xef;
    selftest::Gateway g = selftest::open_gateway(bdf);
    uint32_t v;
    ASSERT_TRUE(g.read_word(2, 0x5000, v));
    EXPECT_EQ(v, 0xdeadbeefu);
    ASSERT_TRUE(g.write_word(2, 0x5004, 0x01020304));
    EXPECT_EQ(m.word(0x5004), 0x01020304u);
    close(g.fd);
}

TEST(Window, ProcFileAndDevMemMapAtTheBarStart)
{
    // These two files take the BAR's bus address as the mmap offset, while resource0 counts from 0
    // at the start of the BAR.
    const uint64_t start = bar_start("0000:03:00.0");
    ASSERT_NE(start, 0u);
    {
        Mapping m;
        map(m, "/proc/bus/pci/03/00.0", off_t(start), true);
        ASSERT_NE(m.p, MAP_FAILED);
        EXPECT_EQ(m.word(0xf0014), 0x00010209u);
    }
    {
        Mapping m;  // without the map-as-memory request the file maps no memory
        map(m, "/proc/bus/pci/03/00.0", off_t(start));
        EXPECT_EQ(m.p, MAP_FAILED);
    }
    {
        Mapping m;
        map(m, "/dev/mem", off_t(start));
        ASSERT_NE(m.p, MAP_FAILED);
        EXPECT_EQ(m.word(0xf0014), 0x00010209u);
    }
    {
        Mapping m;  // nothing else is behind the emulated /dev/mem
        map(m, "/dev/mem", 0x1000);
        EXPECT_EQ(m.p, MAP_FAILED);
        EXPECT_EQ(errno, EPERM);
    }
    {
        Mapping m;  // larger than the BAR
        // Opened directly because map() asks for kWindow bytes, and this case needs twice that,
        // 0x200000.
        m.fd = open("/sys/bus/pci/devices/0000:03:00.0/resource0", O_RDWR);
        m.p = mmap(nullptr, 2 * kWindow, PROT_READ, MAP_SHARED, m.fd, 0);
        EXPECT_EQ(m.p, MAP_FAILED);
    }
}

// Mapping succeeds on both devices, but each load gives a fixed pattern instead of the hardware
// id. These are the two patterns that Adapter::init_state writes into dead_window.
TEST(Window, UnusableWindows)
{
    struct {
        const char* bdf;
        uint32_t signature;
    } cases[] = {{"0000:0d:00.0", 0xffffffffu}, {"0001:0e:00.0", 0xbadacce5u}};
    for (const auto& c : cases) {
        Mapping m;
        map(m, std::string("/sys/bus/pci/devices/") + c.bdf + "/resource0", 0);
        ASSERT_NE(m.p, MAP_FAILED);
        EXPECT_EQ(m.word(0xf0014), c.signature) << c.bdf;
        // The gateway still reaches the device.
        selftest::Gateway g = selftest::open_gateway(c.bdf);
        uint32_t v;
        ASSERT_TRUE(g.read_word(2, 0xf0014, v));
        EXPECT_EQ(v, 0x209u);
        close(g.fd);
    }
}

// Passed to the driver by address as an ioctl argument, so field order and widths are part of the
// interface. A read returns its result in data.
struct Word {
    uint32_t space, offset, data;
};
// The size counts bytes, not words: the full array is 64 x 4 = 256.
struct Block {
    uint32_t space, offset;
    int32_t size;
    uint32_t data[64];
};
struct Params {
    uint32_t domain, bus, slot, func, bar, device, vendor, subsystem_device, subsystem_vendor, vendor_specific_cap;
};
struct Vpd {
    uint32_t offset, timeout, data;
};

constexpr unsigned long kParams = 0x8028d001, kSlot = 0x8004d501, kRead4 = 0x800cd101, kWrite4 = 0x400cd102,
                        kReadBlock = 0x800cd203, kWriteBlock = 0x410cd204, kVpd = 0x800cd601;

TEST(DriverNodes, ConfigurationNodeRequests)
{
    int fd = open("/dev/0000:03:00.0_qorvconf", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    Params p{};
    ASSERT_EQ(ioctl(fd, kParams, &p), 0);
    EXPECT_EQ(p.bus, 3u);
    EXPECT_EQ(p.device, 0x7a10u);
    EXPECT_EQ(p.vendor, 0x1f3cu);
    EXPECT_NE(p.vendor_specific_cap, 0u);

    Word w{2, 0xf0014, 0};
    ASSERT_EQ(ioctl(fd, kRead4, &w), 0);
    EXPECT_EQ(w.data, 0x00010209u);
    // Rebuilt for each request, because the read before it has overwritten data.
    w = Word{3, 0x0, 0};
    ASSERT_EQ(ioctl(fd, kRead4, &w), 0);
    EXPECT_EQ(w.data, 0x33u);
    w = Word{9, 0x0, 0};  // a space the gateway does not offer
    EXPECT_EQ(ioctl(fd, kRead4, &w), -1);
    EXPECT_EQ(errno, EINVAL);

    Block b{2, 0x6000, 256, {}};
    // Fills 0x100 to 0x100 + 63 = 0x13f. The read below uses a second, zeroed block, so the values
    // can only have come back from the device.
    for (int i = 0; i < 64; ++i)
        b.data[i] = 0x100u + unsigned(i);
    ASSERT_EQ(ioctl(fd, kWriteBlock, &b), 0);
    Block r{2, 0x6000, 256, {}};
    ASSERT_EQ(ioctl(fd, kReadBlock, &r), 0);
    EXPECT_EQ(r.data[0], 0x100u);
    EXPECT_EQ(r.data[63], 0x13fu);
    // One size over the 256-byte array, one negative and one that isn't a whole number of words.
    for (int32_t bad : {260, -4, 6}) {
        Block x{2, 0x6000, bad, {}};
        EXPECT_EQ(ioctl(fd, kReadBlock, &x), -1) << bad;
    }

    Vpd v{4, 0, 0};
    ASSERT_EQ(ioctl(fd, kVpd, &v), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&v.data), 4), "BCDx");
    // An unknown request gives ENOTTY, whereas a known request with a bad space gave EINVAL above.
    EXPECT_EQ(ioctl(fd, 0x1234, &v), -1);
    EXPECT_EQ(errno, ENOTTY);

    // A semaphore held through the configuration file makes the driver's own
    // transaction fail rather than run inside someone else's hold.
    selftest::Gateway g = selftest::open_gateway("0000:03:00.0");
    ASSERT_TRUE(g.take());
    w = Word{2, 0xf0014, 0};
    EXPECT_EQ(ioctl(fd, kRead4, &w), -1);
    EXPECT_EQ(errno, EBUSY);
    g.release();
    close(g.fd);
    close(fd);
}

TEST(DriverNodes, CrNodeReachesCrSpace)
{
    int fd = open("/dev/0000:03:00.0_qorvcr", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    uint32_t slot = 0;
    ASSERT_EQ(ioctl(fd, kSlot, &slot), 0);
    EXPECT_EQ(slot, 3u);
    Word w{0, 0x7000, 0xabcd};
    ASSERT_EQ(ioctl(fd, kWrite4, &w), 0);
    // Cleared so that the value compared below must come from the read and not from what was left
    // by the write.
    w.data = 0;
    ASSERT_EQ(ioctl(fd, kRead4, &w), 0);
    EXPECT_EQ(w.data, 0xabcdu);
    Vpd v{0, 0, 0};
    EXPECT_EQ(ioctl(fd, kVpd, &v), -1);  // VPD goes to the configuration node
    close(fd);
}

}  // namespace
