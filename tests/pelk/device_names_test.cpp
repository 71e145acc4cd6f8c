// Device names: which transport a name asks for and which function it names.
// Path names come from requests, so only their canonical spelling is accepted.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "pelk/pelk_ul/pelk_names.h"

namespace {

// One accepted name and what the parser must report for it. The address fields are compared only
// when type is not QORV_IB, so the zeros in the QORV_IB rows only fill the struct.
struct NameCase {
    const char* name;
    MType type;
    int force;
    unsigned domain, bus, dev, func;
};

// Numbers in the paths are hexadecimal: "0001:af:1f.7" must give domain 1, bus 0xaf, device 0x1f,
// function 7. The tail picks the transport under /sys, config for QORV_PCICONF and resource0 for
// QORV_PCI. A /proc path without a domain, such as "03/00.0", must give domain 0.
const NameCase kCases[] = {
    {"/sys/bus/pci/devices/0000:03:00.0/config", QORV_PCICONF, 1, 0, 3, 0, 0},
    {"/sys/bus/pci/devices/0001:af:1f.7/resource0", QORV_PCI, 1, 1, 0xaf, 0x1f, 7},
    {"/proc/bus/pci/0000:03/00.1", QORV_PCICONF, 1, 0, 3, 0, 1},
    {"/proc/bus/pci/03/00.0", QORV_PCICONF, 1, 0, 3, 0, 0},
    {"lid-0x10", QORV_IB, 1, 0, 0, 0, 0},
    {"iblid-5,vohca0,1", QORV_IB, 1, 0, 0, 0, 0},
    {"ibdr-0,1,vrqa5_0", QORV_IB, 1, 0, 0, 0, 0},
};

// Anything but the canonical path is refused: another tail, "..", other
// spellings of the numbers, numbers out of range.
const char* const kRefused[] = {
    "/sys/bus/pci/devices/0000:03:00.0/../../../../../etc/config",
    "/sys/bus/pci/devices/../devices/0000:03:00.0/config",
    "/sys/bus/pci/devices/0000:3:0.0/config",
    "/sys/bus/pci/devices/0000:03:00.0/config/",
    "/sys/bus/pci/devices/0000:03:00.0 /config",
    "/sys/bus/pci/devices/0000:03:20.0/config",
    "/sys/bus/pci/devices/0000:03:00.8/resource0",
    "/sys/bus/pci/devices/0x0:03:00.0/config",
    "/tmp/attacker/config",
    "/tmp/attacker/resource0",
    "/proc/bus/pci/0000:03/00.0/../../../../etc/passwd",
    "/proc/bus/pci/devices",
    "/proc/bus/pci/3/0.0",
    "xyz",
    "",
    "03:00.8",
    "03:20.0",
    "3:0",
    "1:2:3:4.5",
    "1:2:3:4:",
    "0:3:0:0",
    "03:00.0 ",
    "pciconf-",
    "pciconf-03:00",
    "vohca0/../../../etc",
    "vrqa4_",
};

TEST(DeviceNames, ParseTable)
{
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        int force = -1;
        // Neither 99 nor the -1 in force is an expected value in the table, so an output the
        // parser leaves unwritten fails the comparison.
        unsigned d = 99, b = 99, s = 99, f = 99;
        errno = 0;
        testing::internal::CaptureStderr();
        MType tp = pelk_parse_name(c.name, &force, &d, &b, &s, &f);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.type, tp);
        EXPECT_EQ("", err);
        EXPECT_EQ(c.force, force);
        if (c.type != QORV_IB) {
            EXPECT_EQ(c.domain, d);
            EXPECT_EQ(c.bus, b);
            EXPECT_EQ(c.dev, s);
            EXPECT_EQ(c.func, f);
        }
    }
}

// A refusal shows in three ways: a return of 0, one stderr line repeating the name unchanged, and
// EINVAL in errno. The output variables are not looked at afterwards, so they start uninitialized.
TEST(DeviceNames, NonCanonicalNamesAreRefused)
{
    for (const char* name : kRefused) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        int force;
        unsigned d, b, s, f;
        // Cleared on each pass, so EINVAL left by the previous name cannot satisfy the check
        // below.
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, pelk_parse_name(name, &force, &d, &b, &s, &f));
        // Fetching the text also ends the capture, which must happen before the next pass starts
        // another one.
        EXPECT_EQ(std::string("Unable to parse device name ") + name + "\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(EINVAL, errno);
    }
}

TEST(DeviceNames, PciAddressForms)
{
    unsigned d, b, s, f;
    ASSERT_TRUE(pelk_parse_pci_address("0000:03:00.0", &d, &b, &s, &f));
    EXPECT_EQ(0u, d);
    EXPECT_EQ(3u, b);
    ASSERT_TRUE(pelk_parse_pci_address("03:00.0", &d, &b, &s, &f));
    EXPECT_EQ(0u, d);
    EXPECT_EQ(3u, b);
    // The largest value accepted here in each field; device and function stop at 0x1f and 7.
    ASSERT_TRUE(pelk_parse_pci_address("ffff:ff:1f.7", &d, &b, &s, &f));
    EXPECT_EQ(0xffffu, d);
    EXPECT_EQ(0x1fu, s);
    EXPECT_EQ(7u, f);
    // One hex digit too many in the domain, then in the bus, and last a trailing newline: the
    // whole string has to match, not just its start.
    EXPECT_FALSE(pelk_parse_pci_address("10000:03:00.0", &d, &b, &s, &f));
    EXPECT_FALSE(pelk_parse_pci_address("100:00.0", &d, &b, &s, &f));
    EXPECT_FALSE(pelk_parse_pci_address("03:00.0\n", &d, &b, &s, &f));
}

// Kept apart from kRefused because that loop builds a std::string from each name, which a null
// pointer does not allow.
TEST(DeviceNames, NullNameIsRefused)
{
    int force;
    unsigned d, b, s, f;
    errno = 0;
    EXPECT_EQ(0, pelk_parse_name(nullptr, &force, &d, &b, &s, &f));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
