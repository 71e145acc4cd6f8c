// The configuration-space model: header and capability chain, the gateway's
// semaphore, space selection and word transfer, the legacy window, and the
// protocol trace.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"

namespace {

using selftest::Gateway;
using selftest::open_gateway;
using selftest::unset_word;

vantrel_emulator_stats stats(const char* bdf)
{
    vantrel_emulator_stats s{};
    EXPECT_EQ(vantrel_emulator_api()->trace_stats(bdf, &s), 0);
    return s;
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulator preloaded"; }
};

TEST_F(GatewayTest, HeaderAndCapabilityChain)
{
    Gateway g = open_gateway("0000:03:00.0");
    ASSERT_GE(g.fd, 0);
    uint32_t w;
    ASSERT_TRUE(selftest::cfg_read(g.fd, 0, w));
    EXPECT_EQ(w, 0x7a101f3cu);  // device id, vendor id
    EXPECT_NE(g.cap, 0u);
    EXPECT_EQ(selftest::find_capability(g.fd, 0x10) != 0, true);
    close(g.fd);

    // The same bytes through a stdio stream.
    FILE* f = fopen(selftest::config_path("0000:03:00.0").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
    ASSERT_EQ(fread(&w, 4, 1, f), 1u);
    EXPECT_EQ(w, 0x7a101f3cu);
    fclose(f);

    struct {
        const char* bdf;
        bool gateway;
    } cases[] = {{"0000:06:00.0", false}, {"0000:07:00.0", false}, {"0000:0b:00.0", false}, {"0000:05:00.0", true}};
    for (const auto& c : cases) {
        Gateway x = open_gateway(c.bdf);
        ASSERT_GE(x.fd, 0) << c.bdf;
        EXPECT_EQ(x.cap != 0, c.gateway) << c.bdf;
        close(x.fd);
    }
}

TEST_F(GatewayTest, WordsReadTheirDescribedOrDefaultValues)
{
    Gateway g = open_gateway("0000:03:00.0");
    struct {
        unsigned space;
        uint32_t address, value;
    } cases[] = {
        {2, 0xf0014, 0x00010209},  // hardware id and revision
        {2, 0x1000, 0x11223344},   // explicit word inside the window
        {2, 0x200000, 0x22},       // explicit word beyond 1 MiB
        {2, 0x2000, unset_word(0x2000)},
        {3, 0x0, 0x33},
        {3, 0x4, unset_word(0x4)},
        {6, 0x1000, 0x11223344},  // space 6 shows space 2
        {10, 0x0, 0x0},           // semaphores start free
        {2, 0x3ffffffc, unset_word(0x3ffffffc)},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        ASSERT_TRUE(g.read_word(c.space, c.address, v)) << c.address;
        EXPECT_EQ(v, c.value) << "space " << c.space << " address " << std::hex << c.address;
    }
    close(g.fd);

    Gateway own6 = open_gateway("0000:04:00.0");
    uint32_t v;
    ASSERT_TRUE(own6.read_word(6, 0x10, v));
    EXPECT_EQ(v, 0x66u);
    ASSERT_TRUE(own6.read_word(6, 0x14, v));
    EXPECT_EQ(v, unset_word(0x14));  // an own space 6 no longer mirrors space 2
    close(own6.fd);
}

TEST_F(GatewayTest, WritesLandInTheirSpace)
{
    Gateway g = open_gateway("0000:03:00.0");
    ASSERT_TRUE(g.write_word(2, 0x3000, 0xcafe0001));
    ASSERT_TRUE(g.write_word(6, 0x3004, 0xcafe0002));  // space 6 writes reach space 2
    ASSERT_TRUE(g.write_word(3, 0x3000, 0xcafe0003));
    uint32_t v;
    EXPECT_EQ(vantrel_emulator_api()->peek("0000:03:00.0", 2, 0x3000, &v), 0);
    EXPECT_EQ(v, 0xcafe0001u);
    EXPECT_EQ(vantrel_emulator_api()->peek("0000:03:00.0", 2, 0x3004, &v), 0);
    EXPECT_EQ(v, 0xcafe0002u);
    ASSERT_TRUE(g.read_word(3, 0x3000, v));
    EXPECT_EQ(v, 0xcafe0003u);

    // Semaphore space: taken by a write while free, unchanged by a second owner, freed by 0.
    ASSERT_TRUE(g.write_word(10, 0x10, 1234));
    ASSERT_TRUE(g.write_word(10, 0x10, 5678));
    ASSERT_TRUE(g.read_word(10, 0x10, v));
    EXPECT_EQ(v, 1234u);
    ASSERT_TRUE(g.write_word(10, 0x10, 0));
    ASSERT_TRUE(g.read_word(10, 0x10, v));
    EXPECT_EQ(v, 0u);
    close(g.fd);
}

TEST_F(GatewayTest, SpaceSelectionReportsOfferedSpaces)
{
    Gateway g = open_gateway("0000:05:00.0");
    ASSERT_TRUE(g.take());
    for (unsigned s : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 15u})
        EXPECT_TRUE(g.select(s)) << s;
    for (unsigned s : {0u, 8u, 9u, 10u, 11u})
        EXPECT_FALSE(g.select(s)) << s;
    // Bits 16-28 keep what was written.
    uint32_t v;
    ASSERT_TRUE(selftest::cfg_write(g.fd, g.cap + Gateway::kSpace, 0x00ab0002));
    ASSERT_TRUE(selftest::cfg_read(g.fd, g.cap + Gateway::kSpace, v));
    EXPECT_EQ(v & 0x1fffffffu, 0x00ab0002u);
    g.release();
    close(g.fd);
}

TEST_F(GatewayTest, SemaphoreTicketsAndOwnership)
{
    const char* bdf = "0000:03:00.0";
    Gateway g = open_gateway(bdf);
    uint32_t t1, t2;
    ASSERT_TRUE(selftest::cfg_read(g.fd, g.cap + Gateway::kCounter, t1));
    ASSERT_TRUE(selftest::cfg_read(g.fd, g.cap + Gateway::kCounter, t2));
    EXPECT_EQ(t2, t1 + 1);  // each read is a new ticket

    ASSERT_TRUE(g.take());
    EXPECT_FALSE(g.try_take());  // held: a second take fails
    vantrel_emulator_stats s = stats(bdf);
    EXPECT_EQ(s.semaphore, g.ticket);
    EXPECT_EQ(s.semaphore_owner_pid, getpid());
    ASSERT_TRUE(g.release());
    EXPECT_EQ(stats(bdf).semaphore, 0u);
    close(g.fd);
}

TEST_F(GatewayTest, TraceSeparatesCleanUseFromViolations)
{
    const char* bdf = "0000:03:00.0";
    vantrel_emulator_api()->trace_reset(bdf);
    Gateway g = open_gateway(bdf);
    uint32_t v;
    ASSERT_TRUE(g.read_word(2, 0xf0014, v));
    vantrel_emulator_stats s = stats(bdf);
    EXPECT_GT(s.gateway_accesses, 0u);
    EXPECT_EQ(s.unlocked_accesses, 0u);
    EXPECT_EQ(s.semaphore_takes, 1u);
    EXPECT_EQ(s.semaphore_releases, 1u);
    EXPECT_EQ(s.semaphore, 0u);

    // An access without the semaphore, and a release of a semaphore held by a thread of ours.
    ASSERT_TRUE(g.read(0xf0014, v));
    ASSERT_TRUE(g.take());
    std::thread other([&] { EXPECT_TRUE(g.release()); });
    other.join();
    s = stats(bdf);
    EXPECT_EQ(s.unlocked_accesses, 3u);  // address write, flag poll, data read
    EXPECT_EQ(s.foreign_releases, 1u);
    std::string text(4096, '\0');
    vantrel_emulator_api()->trace_text(bdf, text.data(), text.size());
    EXPECT_NE(text.find("unlocked_access"), std::string::npos);
    EXPECT_NE(text.find("foreign_release"), std::string::npos);

    // Partial accesses to gateway registers are counted too.
    uint16_t half;
    ASSERT_EQ(pread(g.fd, &half, 2, g.cap + Gateway::kData), 2);
    EXPECT_EQ(stats(bdf).partial_accesses, 1u);
    close(g.fd);
}

TEST_F(GatewayTest, OperationsInAnAbsentSpaceAreFlagged)
{
    const char* bdf = "0000:05:00.0";
    vantrel_emulator_api()->trace_reset(bdf);
    Gateway g = open_gateway(bdf);
    ASSERT_TRUE(g.take());
    EXPECT_FALSE(g.select(10));
    uint32_t v;
    ASSERT_TRUE(g.read(0, v));
    g.release();
    EXPECT_EQ(stats(bdf).bad_space_accesses, 1u);
    close(g.fd);
}

TEST_F(GatewayTest, LegacyWindow)
{
    // Read-back address register: address to 0x58, word at 0x5c.
    Gateway g = open_gateway("0000:03:00.0");
    uint32_t v;
    ASSERT_TRUE(selftest::cfg_write(g.fd, 0x58, 0xf0014));
    ASSERT_TRUE(selftest::cfg_read(g.fd, 0x58, v));
    EXPECT_EQ(v, 0xf0014u);
    ASSERT_TRUE(selftest::cfg_read(g.fd, 0x5c, v));
    EXPECT_EQ(v, 0x00010209u);
    ASSERT_TRUE(selftest::cfg_write(g.fd, 0x58, 0x4000));
    ASSERT_TRUE(selftest::cfg_write(g.fd, 0x5c, 0x5a5a));
    ASSERT_TRUE(g.read_word(2, 0x4000, v));
    EXPECT_EQ(v, 0x5a5au);
    close(g.fd);

    // Write-only address register: reads back 0xbadacce5; bit 0 starts a read,
    // a write takes the word written to 0x5c before.
    int fd = open(selftest::config_path("0000:06:00.0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(selftest::cfg_write(fd, 0x58, 0xf0014));
    ASSERT_TRUE(selftest::cfg_read(fd, 0x58, v));
    EXPECT_EQ(v, 0xbadacce5u);
    ASSERT_TRUE(selftest::cfg_write(fd, 0x58, 0xf0014 | 1));
    ASSERT_TRUE(selftest::cfg_read(fd, 0x5c, v));
    EXPECT_EQ(v, 0x00b00190u);
    ASSERT_TRUE(selftest::cfg_write(fd, 0x5c, 0x1234));
    ASSERT_TRUE(selftest::cfg_write(fd, 0x58, 0x4000));
    ASSERT_TRUE(selftest::cfg_write(fd, 0x58, 0x4000 | 1));
    ASSERT_TRUE(selftest::cfg_read(fd, 0x5c, v));
    EXPECT_EQ(v, 0x1234u);
    close(fd);
}

TEST_F(GatewayTest, WritesToAnotherVendorsFunctionAreCounted)
{
    const char* bdf = "0000:0b:00.0";
    vantrel_emulator_api()->trace_reset(bdf);
    int fd = open(selftest::config_path(bdf).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t v;
    ASSERT_TRUE(selftest::cfg_read(fd, 0, v));
    EXPECT_EQ(v, 0x15338086u);
    EXPECT_EQ(stats(bdf).foreign_function_writes, 0u);
    ASSERT_TRUE(selftest::cfg_write(fd, 0x58, 0xf0014));
    EXPECT_EQ(stats(bdf).foreign_function_writes, 1u);
    ASSERT_TRUE(selftest::cfg_read(fd, 0x58, v));
    EXPECT_EQ(v, 0u);  // no window on that function
    close(fd);
}

}  // namespace
