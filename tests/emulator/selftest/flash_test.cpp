// The emulated SPI flash as a chip behind the CR-space gateway: address forms,
// page wrap, write-in-progress time, block protection and the flash-enable
// bit, driven with raw gateway commands.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"
#include "tests/support/time_bound.h"

namespace {

constexpr uint32_t kCmd = 0xf0400, kAddr = 0xf0404, kData = 0xf0410;
constexpr uint32_t kRead = 1u << 0, kInstr = 1u << 2, kAddrPhase = 1u << 3, kDataPhase = 1u << 4;
constexpr uint32_t kEnable = 1u << 13, kFourByte = 1u << 14, kGo = 1u << 30;

// One SPI command per gateway word; the flash acts when the chip select drops.
struct Spi {
    selftest::Gateway g;
    uint32_t extra = 0;  // bits every command carries

    explicit Spi(const char* bdf) : g(selftest::open_gateway(bdf)) {}

    void run(uint32_t op, uint32_t bits, uint32_t size_log2 = 0)
    {
        ASSERT_TRUE(g.write_word(2, kCmd, op << 16 | bits | size_log2 << 8 | kGo | extra));
    }
    std::vector<uint8_t> read(uint32_t op, uint32_t addr, uint32_t bits = 0)
    {
        EXPECT_TRUE(g.write_word(2, kAddr, addr));
        run(op, kRead | kInstr | kAddrPhase | kDataPhase | bits, 4);
        return data();
    }
    std::vector<uint8_t> data()
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t w = 0;
            EXPECT_TRUE(g.read_word(2, kData + 4 * i, w));
            for (int b = 3; b >= 0; --b)
                out.push_back(uint8_t(w >> (8 * b)));
        }
        return out;
    }
    uint8_t status()
    {
        run(0x05, kRead | kInstr | kDataPhase, 2);
        return data()[0];
    }
    void write_enable() { run(0x06, kInstr); }
    void program(uint32_t addr, const uint8_t* bytes)
    {
        write_enable();
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_TRUE(g.write_word(2, kData + 4 * i,
                                     uint32_t(bytes[4 * i]) << 24 | uint32_t(bytes[4 * i + 1]) << 16 |
                                         uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3]));
        ASSERT_TRUE(g.write_word(2, kAddr, addr));
        run(0x02, kInstr | kAddrPhase | kDataPhase, 4);
    }
    void erase(uint32_t addr)
    {
        write_enable();
        ASSERT_TRUE(g.write_word(2, kAddr, addr));
        run(0x20, kInstr | kAddrPhase);
    }
    void write_status(uint8_t v, bool enable = true)
    {
        if (enable)
            write_enable();
        ASSERT_TRUE(g.write_word(2, kData, uint32_t(v) << 24));
        run(0x01, kInstr | kDataPhase);
    }
};

// The "pattern" contents: each big-endian word holds its own address.
std::vector<uint8_t> pattern(uint32_t addr)
{
    std::vector<uint8_t> v;
    for (uint32_t a = addr; a < addr + 16; ++a)
        v.push_back(uint8_t((a & ~3u) >> (24 - 8 * (a & 3))));
    return v;
}

const std::vector<uint8_t> kErased(16, 0xff);

// The program and erase time of the flash at 0000:42:00.0 (fixtures/flash.json):
// ten minutes, longer than any preemption, so it stays busy until the test lets
// that much emulated time pass.
constexpr useconds_t kSlowWriteUs = 600000000;

// Lets the slow flash's write time pass on the emulated clock (this program's
// sleeps are virtual), then waits within a bound for the flash to be ready.
void finishWrite(Spi& spi)
{
    usleep(kSlowWriteUs);
    EXPECT_TRUE(vantrel_test::waitFor([&] { return (spi.status() & 1) == 0; }));
}

class FlashModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulator preloaded";
        vantrel_emulator_api()->set_virtual_sleep(1);  // a real ten-minute sleep would stall the test
    }
};

TEST_F(FlashModelTest, AddressFormsOfTheOpcodeAndTheGateway)
{
    Spi spi("0000:41:00.0");
    ASSERT_GE(spi.g.fd, 0);
    const uint32_t high = 0x1000010;
    EXPECT_EQ(spi.read(0x03, high), pattern(0x10));  // three address bytes: the top one is lost
    EXPECT_EQ(spi.read(0x13, high, kFourByte), pattern(high));
    EXPECT_EQ(spi.read(0x13, high), kErased);             // a 4-byte opcode given three bytes
    EXPECT_EQ(spi.read(0x03, high, kFourByte), kErased);  // and the reverse
    EXPECT_EQ(spi.read(0x03, 0x10), pattern(0x10));       // the flash answers again afterwards
}

TEST_F(FlashModelTest, ProgrammingWrapsAtThePageAndTakesTime)
{
    Spi spi("0000:42:00.0");
    std::vector<uint8_t> bytes(16);
    for (uint32_t i = 0; i < 16; ++i)
        bytes[i] = uint8_t(0x10 + i);
    spi.program(0x1f8, bytes.data());
    EXPECT_EQ(spi.status() & 1, 1);             // write in progress
    EXPECT_EQ(spi.read(0x03, 0x1f0), kErased);  // a busy flash answers only its status
    finishWrite(spi);
    EXPECT_EQ(spi.status() & 3, 0);  // done, write enable cleared
    std::vector<uint8_t> page_end = spi.read(0x03, 0x1f0);
    std::vector<uint8_t> page_start = spi.read(0x03, 0x100);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(page_end[8 + i], bytes[i]);
        EXPECT_EQ(page_start[i], bytes[8 + i]);  // wrapped to the start of the same page
        EXPECT_EQ(page_start[8 + i], 0xff);
    }
    EXPECT_EQ(spi.read(0x03, 0x200), kErased);
    // Without write enable nothing is programmed.
    ASSERT_TRUE(spi.g.write_word(2, kData, 0));
    ASSERT_TRUE(spi.g.write_word(2, kAddr, 0x300));
    spi.run(0x02, kInstr | kAddrPhase | kDataPhase, 2);
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0x300), kErased);
}

TEST_F(FlashModelTest, BlockProtectionKeepsTheFlashAsItIs)
{
    Spi spi("0000:42:00.0");
    std::vector<uint8_t> zeros(16, 0);
    spi.write_status(0x1c);  // every block protected
    finishWrite(spi);
    EXPECT_EQ(spi.status(), 0x1c);
    spi.program(0x4000, zeros.data());
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0x4000), kErased);
    spi.write_status(0x0c);  // BP 3: the top 256 KiB
    finishWrite(spi);
    spi.program(0x4000, zeros.data());
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0x4000), zeros);
    spi.program(0xf0000, zeros.data());
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0xf0000), kErased);
    spi.write_status(0x2c);  // the same from the bottom
    finishWrite(spi);
    spi.erase(0x4000);
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0x4000), zeros);
    spi.write_status(0);
    finishWrite(spi);
    spi.erase(0x4000);
    EXPECT_EQ(spi.status() & 1, 1);
    finishWrite(spi);
    EXPECT_EQ(spi.read(0x03, 0x4000), kErased);
}

TEST_F(FlashModelTest, FlashEnableBitOnTheOlderGateways)
{
    Spi spi("0000:43:00.0");
    spi.run(0x9f, kRead | kInstr | kDataPhase, 2);
    EXPECT_EQ(spi.data()[0], 0xff);  // the chip select never reached the flash
    spi.extra = kEnable;
    spi.run(0x9f, kRead | kInstr | kDataPhase, 2);
    const std::vector<uint8_t> id = spi.data();
    EXPECT_EQ(id[0], 0xc2);
    EXPECT_EQ(id[1], 0x20);
    EXPECT_EQ(id[2], 0x14);
}

}  // namespace
