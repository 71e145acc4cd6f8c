// The firmware runs a command only for a caller that holds the mailbox's semaphore,
// and the hardware semaphores hold through memory-mapped windows as through the
// gateway: the product's own paths take them, raw commands without them are refused.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/tools_cif.h"
#include "tests/pelk/emulated_device.h"
#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

namespace {

const char* const kIcmd = "0000:01:00.0";
const char* const kSlow = "0000:02:00.0";  // every command takes 3 ms
const char* const kTools = "0000:03:00.0";
// Every command takes 30 s: far longer than the real time any preemption adds,
// so the polls of a command must sleep (virtually) through most of it.
const char* const kSlower = "0000:04:00.0";
const int kEcho = 0x8000;
const u_int32_t kIcmdSemaphore = 0xe250c;  // hardware id 0x209
const u_int32_t kHcrCtrl = 0x80798, kHcrGo = 1u << 23;

Handle open_gateway(const char* bdf)
{
    return open_device((std::string("pciconf-") + bdf).c_str());
}
Handle open_mapped(const char* bdf)
{
    return open_device((std::string("/sys/bus/pci/devices/") + bdf + "/resource0").c_str());
}

u_int32_t read_word(mfile* mf, u_int32_t addr)
{
    u_int32_t v = 0xdeadbeef;
    EXPECT_EQ(4, mread4(mf, addr, &v)) << std::hex << addr;
    return v;
}

class FirmwareSemaphore : public EmulatedDeviceTest {
protected:
    void SetUp() override
    {
        EmulatedDeviceTest::SetUp();
        for (const char* bdf : {kIcmd, kSlow, kTools, kSlower}) {
            vantrel_emulator_api()->trace_reset(bdf);
        }
    }
    // Mapped stores reach the firmware through the emulator's watcher thread.
    void TearDown() override { vantrel_emulator_api()->set_virtual_sleep(1); }
    static void real_sleeps() { vantrel_emulator_api()->set_virtual_sleep(0); }

    // Polls a control word until `busy` is clear; the word then.
    static u_int32_t wait_clear(mfile* mf, u_int32_t addr, u_int32_t busy)
    {
        u_int32_t v = busy;
        EXPECT_TRUE(vantrel_test::waitFor([&] {
            v = read_word(mf, addr);
            return (v & busy) == 0;
        })) << std::hex
            << "word 0x" << addr;
        return v;
    }
};

TEST_F(FirmwareSemaphore, ProductCommandsHoldTheSemaphore)
{
    real_sleeps();
    Handle gw = open_gateway(kIcmd);
    Handle mapped = open_mapped(kIcmd);
    Handle tools = open_gateway(kTools);
    ASSERT_TRUE(gw && mapped && tools);
    for (mfile* mf : {gw.get(), mapped.get()}) {
        u_int8_t data[8] = {0, 0, 0, 1, 0, 0, 0, 2};
        ASSERT_EQ(ME_OK, icmd_send_command(mf, kEcho, data, sizeof(data), 0));
        EXPECT_EQ(2, data[3]);
        EXPECT_EQ(3, data[7]);
    }
    EXPECT_EQ(ME_OK, tools_cmdif_is_supported(tools.get()));
    for (const char* bdf : {kIcmd, kTools}) {
        const vantrel_emulator_stats s = emulator_stats(bdf);
        EXPECT_EQ(0u, s.unlocked_commands) << bdf;
        EXPECT_EQ(0u, s.stray_stores) << bdf;
    }
    EXPECT_EQ(0u, emulator_word(kIcmd, 2, kIcmdSemaphore));  // released
}

// A go bit raised by hand: refused as busy (status 5) without the semaphore, run with it.
TEST_F(FirmwareSemaphore, IcmdWithoutTheSemaphoreIsRefused)
{
    real_sleeps();
    Handle gw = open_gateway(kIcmd);
    Handle mapped = open_mapped(kIcmd);
    ASSERT_TRUE(gw && mapped);
    ASSERT_EQ(ME_OK, icmd_open(gw.get()));
    ASSERT_EQ(ME_OK, icmd_open(mapped.get()));
    const u_int32_t go = ((u_int32_t)kEcho << 16) | 1;

    auto raw_go_gateway = [&] {
        EXPECT_EQ(0, mset_addr_space(gw.get(), 3));
        EXPECT_EQ(4, mwrite4(gw.get(), 0, go));
        const u_int32_t ctrl = read_word(gw.get(), 0);
        mset_addr_space(gw.get(), 2);
        return ctrl;
    };
    auto raw_go_mapped = [&] {
        const u_int32_t ctrl_addr = (u_int32_t)mapped->icmd.ctrl_addr;
        EXPECT_EQ(4, mwrite4(mapped.get(), ctrl_addr, go));
        return wait_clear(mapped.get(), ctrl_addr, 1);
    };
    EXPECT_EQ(0x500u, raw_go_gateway() & 0xff01);
    EXPECT_EQ(0x500u, raw_go_mapped() & 0xff01);
    EXPECT_EQ(2u, emulator_stats(kIcmd).unlocked_commands);

    ASSERT_EQ(ME_OK, icmd_take_semaphore(gw.get()));
    EXPECT_EQ(0u, raw_go_gateway() & 0xff01);
    ASSERT_EQ(ME_OK, icmd_clear_semaphore(gw.get()));
    ASSERT_EQ(ME_OK, icmd_take_semaphore(mapped.get()));
    EXPECT_EQ(0u, raw_go_mapped() & 0xff01);
    ASSERT_EQ(ME_OK, icmd_clear_semaphore(mapped.get()));
    EXPECT_EQ(2u, emulator_stats(kIcmd).unlocked_commands);
}

TEST_F(FirmwareSemaphore, ToolsCommandWithoutTheSemaphoreIsRefused)
{
    Handle h = open_gateway(kTools);
    ASSERT_TRUE(h);
    const u_int32_t go = 0x70 | kHcrGo;  // a mailbox write, raised by hand
    ASSERT_EQ(4, mwrite4(h.get(), kHcrCtrl, go));
    EXPECT_EQ(1u, read_word(h.get(), kHcrCtrl) >> 24);  // busy
    EXPECT_EQ(1u, emulator_stats(kTools).unlocked_commands);
}

// Reading 0 takes the semaphore, through any handle; a taken one reads 1 to all.
TEST_F(FirmwareSemaphore, MappedHandlesContendForTheSemaphore)
{
    real_sleeps();
    Handle a = open_mapped(kIcmd);
    Handle b = open_mapped(kIcmd);
    Handle gw = open_gateway(kIcmd);
    ASSERT_TRUE(a && b && gw);
    EXPECT_EQ(0u, read_word(a.get(), kIcmdSemaphore));
    EXPECT_EQ(1u, read_word(b.get(), kIcmdSemaphore));
    EXPECT_EQ(1u, read_word(gw.get(), kIcmdSemaphore));
    EXPECT_EQ(1u, emulator_word(kIcmd, 2, kIcmdSemaphore));

    const pid_t child = fork();
    if (child == 0) {
        Handle c = open_mapped(kIcmd);
        u_int32_t v = 0;
        _exit(c && mread4(c.get(), kIcmdSemaphore, &v) == 4 && v == 1 ? 0 : 1);
    }
    EXPECT_TRUE(vantrel_test::reapChild(child, "the other process", std::chrono::seconds(60)).exitedWith(0))
        << "another process took a held semaphore";

    ASSERT_EQ(4, mwrite4(a.get(), kIcmdSemaphore, 0));
    EXPECT_EQ(0u, read_word(b.get(), kIcmdSemaphore));
    EXPECT_EQ(1u, read_word(a.get(), kIcmdSemaphore));
    ASSERT_EQ(4, mwrite4(b.get(), kIcmdSemaphore, 0));
    EXPECT_EQ(0u, emulator_word(kIcmd, 2, kIcmdSemaphore));
    EXPECT_EQ(0u, emulator_stats(kIcmd).stray_stores);
}

// Stores of the wrong kind through the window: a value into a semaphore, a word
// that holds no data.
TEST_F(FirmwareSemaphore, StrayMappedStoresAreCounted)
{
    real_sleeps();
    Handle h = open_mapped(kIcmd);
    ASSERT_TRUE(h);
    ASSERT_EQ(4, mwrite4(h.get(), kIcmdSemaphore, (u_int32_t)getpid()));
    EXPECT_EQ(0u, emulator_word(kIcmd, 2, kIcmdSemaphore));
    EXPECT_EQ(1u, emulator_stats(kIcmd).stray_stores);
    ASSERT_EQ(4, mwrite4(h.get(), 0x10, 0x1234));
    EXPECT_TRUE(vantrel_test::waitFor([] { return emulator_stats(kIcmd).stray_stores >= 2; }));
    EXPECT_EQ(2u, emulator_stats(kIcmd).stray_stores);
}

// A command that takes time is polled until it ends, on both paths.
TEST_F(FirmwareSemaphore, CommandsThatTakeTimeArePolled)
{
    Handle gw = open_gateway(kSlower);
    ASSERT_TRUE(gw);
    const u_int64_t before = vantrel_emulator_api()->clock_offset();
    u_int8_t data[4] = {0, 0, 0, 7};
    ASSERT_EQ(ME_OK, icmd_send_command(gw.get(), kEcho, data, sizeof(data), 0));
    EXPECT_EQ(8, data[3]);
    // Slept through the polls (real time passes beside the virtual sleeps, never half the command).
    EXPECT_GE(vantrel_emulator_api()->clock_offset() - before, 15000000000u);

    real_sleeps();
    Handle mapped = open_mapped(kSlow);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(ME_OK, icmd_send_command(mapped.get(), kEcho, data, sizeof(data), 0));
    EXPECT_EQ(9, data[3]);
    EXPECT_EQ(0u, emulator_stats(kSlow).unlocked_commands);
}

}  // namespace
