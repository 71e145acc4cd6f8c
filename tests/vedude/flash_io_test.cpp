// Flash I/O class over the emulated flash: opening, reads and their error texts,
// address conversion, the error holder.
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo_utils/kivo_signal.h"
#include "vrqafwops/lib/flash_io.h"

namespace {

u_int8_t pattern_byte(u_int32_t a)
{
    return (u_int8_t)((a & ~3u) >> (24 - 8 * (a & 3)));
}

bool open_flash(Flash& f, const char* dev)
{
    return f.open(dev, false, false, -1, nullptr, 0, true, 0);
}

TEST(FlashIo, OpensReadsAndReportsItsDevice)
{
    Flash f;
    EXPECT_EQ(f.err(), nullptr);
    EXPECT_EQ(f.getMfileObj(), nullptr);
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    EXPECT_EQ(f.get_size(), 1u << 20);
    EXPECT_EQ(f.get_dev_id(), 0x209u);
    EXPECT_NE(f.getMfileObj(), nullptr);
    EXPECT_STREQ(f.getFlashType(), "MX25L16xxx");

    const u_int32_t last = (1u << 20) - 4096;
    std::vector<u_int8_t> buf(4096);
    ASSERT_TRUE(f.read(last, buf.data(), 4096)) << f.err();
    for (u_int32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(buf[i], pattern_byte(last + i));
    }
    f.close();
    EXPECT_EQ(f.getMfileObj(), nullptr);
}

TEST(FlashIo, ReadErrorsNameTheAddress)
{
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    u_int8_t buf[16];
    struct Case {
        u_int32_t addr;
        int len;
        const char* text;
    } cases[] = {
        {2, 4, "Address should be 4-bytes aligned."},
        {0, 6, "Length should be 4-bytes aligned."},
        {1u << 20, 4, "Flash read failed at address 0x100000 : MFE_OUT_OF_RANGE"},
        {(1u << 20) - 4, 8, "Flash read failed at address 0xffffc : MFE_OUT_OF_RANGE"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(f.read(c.addr, buf, c.len));
        EXPECT_STREQ(f.err(), c.text);
    }
    // The text stays after a later success.
    EXPECT_TRUE(f.read(0, buf, 16));
    EXPECT_STREQ(f.err(), cases[3].text);
}

TEST(FlashIo, AddressConversion)
{
    Flash f;
    EXPECT_EQ(f.get_phys_from_cont(0x100000, 20, true), 0x300000u);
    EXPECT_EQ(f.get_phys_from_cont(0x100010, 20, false), 0x200010u);
    EXPECT_EQ(f.get_phys_from_cont(0x1234, 0, true), 0x1234u);
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    // Contiguous image of 4 KiB chunks in the odd chunks: contiguous 0x1000 is physical 0x3000.
    f.set_address_convertor(12, true);
    std::vector<u_int8_t> buf(0x1010);
    ASSERT_TRUE(f.read(0xff0, buf.data(), 0x20)) << f.err();
    for (u_int32_t i = 0; i < 0x10; ++i) {
        EXPECT_EQ(buf[i], pattern_byte(0x1ff0 + i));
        EXPECT_EQ(buf[0x10 + i], pattern_byte(0x3000 + i));
    }
    EXPECT_FALSE(f.read(0x80000, buf.data(), 4));
    EXPECT_STREQ(f.err(), "Flash read failed at address physical 0x80000 : MFE_OUT_OF_RANGE");
}

TEST(FlashIo, OpenFailuresCarryAdvice)
{
    Flash held;
    EXPECT_FALSE(open_flash(held, "0000:27:00.0"));
    EXPECT_STREQ(held.err(), "Can not obtain Flash semaphore. You can run \"torvik -clear_semaphore -d <device>\" to "
                             "force semaphore unlock. See help for details.");
    Flash missing;
    EXPECT_FALSE(open_flash(missing, "0000:7f:00.0"));
    EXPECT_NE(std::string(missing.err()).find("MFE_CR_ERROR"), std::string::npos) << missing.err();
}

TEST(FlashIo, ErrorHolderKeepsLongTexts)
{
    TorvikErrMsg e;
    const std::string long_text(3000, 'x');
    EXPECT_FALSE(e.errmsg("%s", long_text.c_str()));
    EXPECT_EQ(std::string(e.err()), long_text);
    EXPECT_EQ(e.errmsgWCode(7, "code %d", 7), 7);
    EXPECT_STREQ(e.err(), "code 7");
    EXPECT_EQ(e.getErrorCode(), 7);
    EXPECT_FALSE(e.errmsgAdv(false, "normal %s", "advice", "text"));
    EXPECT_STREQ(e.err(), "normal text");
    e.err_clear();
    EXPECT_EQ(e.err(), nullptr);
}

volatile sig_atomic_t g_usr1 = 0;
void on_usr1(int) { g_usr1 = g_usr1 + 1; }

// A read leaves the signal-deferral bracket it entered: a signal raised after
// the read reaches the handler at once.
TEST(FlashIo, ReadsLeaveTheSignalBracket)
{
    signal(SIGUSR1, on_usr1);
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    u_int8_t buf[64];
    ASSERT_TRUE(f.read(0, buf, 64));
    EXPECT_EQ(kivo_signal_is_fired(), 0);
    raise(SIGUSR1);
    EXPECT_EQ(g_usr1, 1);
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
