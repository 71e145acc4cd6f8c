// The ICMD mailbox against the emulated firmware, through the gateway's ICMD and
// semaphore spaces and through CR space on memory-mapped handles.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk.h"
#include "pelk/pelk_ul/reg_transport.h"
#include "tests/emulator/emulator_api.h"

namespace {

const int kEcho = 0x8000;  // the emulated firmware adds 1 to every mailbox word

struct Closer {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, Closer>;

Handle open_gateway(const char* bdf)
{
    Handle h(mopen((std::string("pciconf-") + bdf).c_str()));
    EXPECT_TRUE(h) << bdf;
    if (h) {
        EXPECT_EQ(QORV_PCICONF, h->tp);
    }
    return h;
}

// On memory-mapped handles the emulated firmware sees the go bit from a watcher
// thread, so those commands run with real sleeps to give it time.
struct RealSleeps {
    RealSleeps() { set(0); }
    ~RealSleeps() { set(1); }
    static void set(int on)
    {
        if (const VantrelEmulatorApi* api = vantrel_emulator_api()) {
            api->set_virtual_sleep(on);
        }
    }
};

Handle open_mapped(const char* bdf)
{
    Handle h(mopen((std::string("/sys/bus/pci/devices/") + bdf + "/resource0").c_str()));
    EXPECT_TRUE(h) << bdf;
    if (h) {
        EXPECT_EQ(QORV_PCI, h->tp);
    }
    return h;
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Words in big-endian image order, as the mailbox carries them.
std::vector<u_int8_t> be_words(std::initializer_list<u_int32_t> words)
{
    std::vector<u_int8_t> out;
    for (u_int32_t w : words) {
        for (int s = 24; s >= 0; s -= 8) {
            out.push_back((u_int8_t)(w >> s));
        }
    }
    return out;
}

TEST(Icmd, EchoThroughTheGateway)
{
    Handle h = open_gateway("0000:01:00.0");
    ASSERT_TRUE(h);
    std::vector<u_int8_t> data = be_words({0x01020304, 0xfffffffe, 0, 0x7f});
    ASSERT_EQ(ME_OK, icmd_send_command(h.get(), kEcho, data.data(), (int)data.size(), 0));
    EXPECT_EQ(be_words({0x01020305, 0xffffffff, 1, 0x80}), data);
    EXPECT_EQ(0x100000, h->icmd.cmd_addr);
    EXPECT_EQ(0, h->icmd.took_semaphore);
    EXPECT_EQ(2, mget_addr_space(h.get()));
}

TEST(Icmd, EchoThroughMappedCrSpace)
{
    RealSleeps real;
    Handle h = open_mapped("0000:01:00.0");
    ASSERT_TRUE(h);
    std::vector<u_int8_t> data = be_words({0xa0b0c0d0, 41});
    ASSERT_EQ(ME_OK, icmd_send_command(h.get(), kEcho, data.data(), (int)data.size(), 0));
    EXPECT_EQ(be_words({0xa0b0c0d1, 42}), data);
    EXPECT_EQ(768u, h->icmd.max_cmd_size);
    EXPECT_EQ(h->icmd.cmd_addr + 0x3fc, h->icmd.ctrl_addr);
}

// Each model with the mailbox, through the legacy window (CR space without
// address spaces), where its hardware id alone places the semaphore, the mailbox
// and the not-ready bit: a command runs while the firmware is ready and is refused
// once it reports not ready.
TEST(Icmd, EachModelFindsItsMailboxInCrSpace)
{
    const struct {
        const char* model;
        const char* ready;
        const char* not_ready;
    } cases[] = {
        {"Tolmera", "0000:20:00.0", "0000:40:00.0"},   {"Arvexa4", "0000:21:00.0", "0000:41:00.0"},
        {"Arvexa4LX", "0000:22:00.0", "0000:42:00.0"}, {"Arvexa5", "0000:23:00.0", "0000:43:00.0"},
        {"Orrinth", "0000:24:00.0", "0000:44:00.0"},   {"Arvexa6", "0000:25:00.0", "0000:45:00.0"},
        {"Arvexa6DX", "0000:26:00.0", "0000:46:00.0"}, {"Orrinth2", "0000:27:00.0", "0000:47:00.0"},
        {"Arvexa6LX", "0000:28:00.0", "0000:48:00.0"}, {"Halvik", "0000:29:00.0", "0000:49:00.0"},
        {"Lumora", "0000:2a:00.0", "0000:4a:00.0"},    {"Halvik2", "0000:2b:00.0", "0000:4b:00.0"},
        {"Zephal", "0000:2c:00.0", "0000:4c:00.0"},    {"Lumora2", "0000:2d:00.0", "0000:4d:00.0"},
        {"Lumora3", "0000:2e:00.0", "0000:4e:00.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Handle ready = open_gateway(c.ready);
        ASSERT_TRUE(ready);
        std::vector<u_int8_t> data = be_words({0x10203040, 7});
        EXPECT_EQ(ME_OK, icmd_send_command(ready.get(), kEcho, data.data(), (int)data.size(), 0));
        EXPECT_EQ(be_words({0x10203041, 8}), data);
        EXPECT_EQ(0, ready->icmd.took_semaphore);
        EXPECT_EQ(0, ready->vsec_supp);

        Handle not_ready = open_gateway(c.not_ready);
        ASSERT_TRUE(not_ready);
        EXPECT_EQ(ME_ICMD_STATUS_ICMD_NOT_READY,
                  icmd_send_command(not_ready.get(), kEcho, data.data(), (int)data.size(), 0));
    }
}

TEST(Icmd, EveryFirmwareStatus)
{
    Handle h = open_gateway("0000:01:00.0");
    ASSERT_TRUE(h);
    const int want[][2] = {
        {0x8001, ME_ICMD_INVALID_OPCODE}, {0x8002, ME_ICMD_INVALID_CMD},    {0x8003, ME_ICMD_OPERATIONAL_ERROR},
        {0x8004, ME_ICMD_BAD_PARAM},      {0x8005, ME_ICMD_BUSY},           {0x8006, ME_ICMD_ICM_NOT_AVAIL},
        {0x8007, ME_ICMD_WRITE_PROTECT},  {0x8009, ME_ICMD_UNKNOWN_STATUS}, {0x7777, ME_ICMD_INVALID_OPCODE}};
    for (const auto& w : want) {
        u_int8_t data[8] = {};
        EXPECT_EQ(w[1], icmd_send_command(h.get(), w[0], data, sizeof(data), 0)) << std::hex << w[0];
    }
}

TEST(Icmd, BusyBitThatNeverClearsTimesOutAndReleases)
{
    Handle h = open_gateway("0000:02:00.0");
    ASSERT_TRUE(h);
    u_int8_t data[8] = {};
    const double start = now_s();
    EXPECT_EQ(ME_ICMD_STATUS_EXECUTE_TO, icmd_send_command(h.get(), kEcho, data, sizeof(data), 0));
    // polls 6 to 5120 are each preceded by 1, 2, 4 and then 8 ms (virtual time)
    EXPECT_GE(now_s() - start, (1 + 2 + 4 + 8 * 5112) / 1000.0);
    EXPECT_EQ(0, h->icmd.took_semaphore);
    // the semaphore was released: a second command gets past it to the busy bit, still set
    Handle other = open_gateway("0000:02:00.0");
    ASSERT_TRUE(other);
    EXPECT_EQ(ME_ICMD_STATUS_IFC_BUSY, icmd_send_command(other.get(), kEcho, data, sizeof(data), 0));
}

// Virtual time slept by one command that times out.
double slept_ms_in_timeout(mfile* mf)
{
    EXPECT_EQ(ME_OK, MWRITE4_ICMD(mf, 0, 0));  // clear the busy bit the last time-out left
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    if (!api) {
        ADD_FAILURE() << "runs under the emulator only";
        return 0;
    }
    const uint64_t before = api->clock_offset();
    u_int8_t data[8] = {};
    EXPECT_EQ(ME_ICMD_STATUS_EXECUTE_TO, icmd_send_command(mf, kEcho, data, sizeof(data), 0));
    return (double)(api->clock_offset() - before) / 1e6;
}

TEST(Icmd, PollScheduleFollowsKivoCmdSleep)
{
    Handle h = open_gateway("0000:02:00.0");
    ASSERT_TRUE(h);
    const struct {
        const char* value;
        double slept_ms;
    } cases[] = {
        {nullptr, 1 + 2 + 4 + 8.0 * 5112},  // sleeps before polls 6..5120
        {"5", 5 + 1 + 2 + 4 + 8.0 * 5114},  // 5 ms before poll 3, then the steps from poll 4
        {"5ms", 1 + 2 + 4 + 8.0 * 5112},    // not a whole number: ignored
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("KIVO_CMD_SLEEP", c.value, 1);
        } else {
            unsetenv("KIVO_CMD_SLEEP");
        }
        EXPECT_DOUBLE_EQ(c.slept_ms, slept_ms_in_timeout(h.get())) << (c.value ? c.value : "unset");
    }
    unsetenv("KIVO_CMD_SLEEP");
}

TEST(Icmd, BusyBeforeGoIsRefused)
{
    Handle h = open_gateway("0000:03:00.0");
    ASSERT_TRUE(h);
    u_int8_t data[8] = {};
    EXPECT_EQ(ME_ICMD_STATUS_IFC_BUSY, icmd_send_command(h.get(), kEcho, data, sizeof(data), 0));
    // the go bit was not raised by us: the control word still shows only the busy bit it had
    u_int32_t ctrl = 0;
    ASSERT_EQ(ME_OK, MREAD4_ICMD(h.get(), 0, &ctrl));
    EXPECT_EQ(1u, ctrl & 0xff01u);
}

TEST(Icmd, SemaphoreHeldElsewhere)
{
    Handle h = open_gateway("0000:04:00.0");
    ASSERT_TRUE(h);
    u_int8_t data[8] = {};
    EXPECT_EQ(ME_ICMD_STATUS_SEMAPHORE_TO, icmd_send_command(h.get(), kEcho, data, sizeof(data), 0));
    EXPECT_EQ(ME_ICMD_STATUS_SEMAPHORE_TO, icmd_take_semaphore(h.get()));
    // releasing without holding leaves the other owner's semaphore alone
    EXPECT_EQ(ME_OK, icmd_clear_semaphore(h.get()));
    u_int32_t owner = 0;
    ASSERT_EQ(ME_OK, MREAD4_SEMAPHORE(h.get(), 0, &owner));
    EXPECT_EQ(1u, owner);
}

TEST(Icmd, FirmwareNotReady)
{
    Handle h = open_gateway("0000:05:00.0");
    ASSERT_TRUE(h);
    u_int8_t data[8] = {};
    EXPECT_EQ(ME_ICMD_STATUS_ICMD_NOT_READY, icmd_send_command(h.get(), kEcho, data, sizeof(data), 0));
}

TEST(Icmd, OpenRefusals)
{
    Handle tools = open_gateway("0000:06:00.0");
    ASSERT_TRUE(tools);
    EXPECT_EQ(ME_ICMD_NOT_SUPPORTED, icmd_open(tools.get()));

    Handle v2 = open_mapped("0000:08:00.0");
    ASSERT_TRUE(v2);
    EXPECT_EQ(ME_ICMD_UNSUPPORTED_ICMD_VERSION, icmd_open(v2.get()));
}

TEST(Icmd, SizeLimits)
{
    std::vector<u_int8_t> data(900);
    RealSleeps real;
    Handle mapped = open_mapped("0000:01:00.0");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(ME_ICMD_SIZE_EXCEEDS_LIMIT, icmd_send_command(mapped.get(), kEcho, data.data(), 800, 0));
    EXPECT_EQ(ME_OK, icmd_send_command(mapped.get(), kEcho, data.data(), 768, 0));

    Handle gw = open_gateway("0000:01:00.0");
    ASSERT_TRUE(gw);
    EXPECT_EQ(ME_OK, icmd_open(gw.get()));
    EXPECT_EQ(832u, gw->icmd.max_cmd_size);  // read from the ICMD space
    EXPECT_EQ(ME_ICMD_SIZE_EXCEEDS_LIMIT, icmd_send_command_int(gw.get(), kEcho, data.data(), 8, 833, 0));
}

// The mailbox carries whole words: a 22-byte command is refused on every transport,
// never answered with a reply nobody read.
TEST(Icmd, CommandOfPartWordsFails)
{
    RealSleeps real;
    Handle mapped = open_mapped("0000:01:00.0");
    Handle gw = open_gateway("0000:01:00.0");
    ASSERT_TRUE(mapped && gw);
    for (mfile* mf : {mapped.get(), gw.get()}) {
        std::vector<u_int8_t> data(24, 0x11);
        EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, icmd_send_command(mf, kEcho, data.data(), 22, 0)) << mf->tp;
        EXPECT_EQ(0, mf->icmd.took_semaphore);
    }
}

// A handle the CR dump left in space 6 still finds its firmware in CR space: the
// hardware id and the not-ready word are read there, not in space 6's own words.
TEST(Icmd, SpaceLeftSelectedDoesNotLeakIntoTheMailbox)
{
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    Handle h = open_gateway("0000:09:00.0");
    ASSERT_TRUE(h);
    ASSERT_EQ(0, mset_addr_space(h.get(), 6));
    // The transport choice and the identity come from CR space too, and leave space 6 selected.
    EXPECT_EQ(756, mget_max_reg_size(h.get(), MACCESS_REG_METHOD_GET));
    dm_dev_id_t id = DeviceUnknown;
    u_int32_t hw_id = 0, hw_rev = 0;
    EXPECT_EQ(0, dm_get_device_id(h.get(), &id, &hw_id, &hw_rev));
    EXPECT_EQ(0x209u, hw_id);
    EXPECT_EQ(6, mget_addr_space(h.get()));
    std::vector<u_int8_t> data = be_words({7, 8});
    ASSERT_EQ(ME_OK, icmd_send_command(h.get(), kEcho, data.data(), (int)data.size(), 0));
    EXPECT_EQ(be_words({8, 9}), data);
}

TEST(Icmd, RefusedSpaceTouchesNoCrWord)
{
    Handle h = open_gateway("0000:07:00.0");
    ASSERT_TRUE(h);
    u_int32_t before0 = 0, before1000 = 0;
    ASSERT_EQ(4, mread4(h.get(), 0x0, &before0));
    ASSERT_EQ(4, mread4(h.get(), 0x1000, &before1000));
    u_int8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, icmd_send_command(h.get(), kEcho, data, sizeof(data), 0));
    u_int32_t ctrl = 0;
    EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, MWRITE4_ICMD(h.get(), 0, 0x80000001));
    EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, MREAD4_ICMD(h.get(), 0, &ctrl));
    u_int32_t after0 = 0, after1000 = 0;
    ASSERT_EQ(4, mread4(h.get(), 0x0, &after0));
    ASSERT_EQ(4, mread4(h.get(), 0x1000, &after1000));
    EXPECT_EQ(before0, after0);
    EXPECT_EQ(before1000, after1000);
    EXPECT_EQ(2, mget_addr_space(h.get()));
}

}  // namespace
