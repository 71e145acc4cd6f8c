// The device libraries count the spans in which they may hold a device
// semaphore through the host's exported counter; here this test program is
// the host. Every span that opens closes again, also when the take fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivo_utils/kivo_device_hold.h"

#include "pelk/pelk_ul/pelk.h"
#include "tests/emulator/emulator_api.h"
#include "tools_res_mgmt/tools_res_mgmt.h"
#include "vrqafwops/lib/flash_io.h"

namespace {

std::atomic<int> g_holds{0};  // threads holding something, as the host counts them
std::atomic<int> g_peak{0};
std::atomic<int> g_spans{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) void vantrel_host_device_hold(int delta)
{
    const int now = g_holds.fetch_add(delta) + delta;
    if (delta > 0) {
        g_spans.fetch_add(1);
        int peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
}

namespace {

class DeviceHold : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulated adapters preloaded";
        g_peak = 0;
        g_spans = 0;
    }
};

// Holds nest per thread: the host hears of each thread's outermost hold only,
// an end without a hold changes nothing, and the scoped hold ends with its scope.
TEST_F(DeviceHold, NestedHoldsReachTheHostOncePerThread)
{
    EXPECT_EQ(kivo_device_hold_depth(), 0);
    kivo_device_hold_end();  // nothing held: nothing happens
    EXPECT_EQ(g_holds.load(), 0);
    kivo_device_hold_begin();
    {
        kivo::DeviceHold inner;
        EXPECT_EQ(kivo_device_hold_depth(), 2);
        std::thread other([] {
            EXPECT_EQ(kivo_device_hold_depth(), 0);
            kivo::DeviceHold own;
            EXPECT_EQ(g_holds.load(), 2);
        });
        other.join();
    }
    EXPECT_EQ(kivo_device_hold_depth(), 1);
    EXPECT_EQ(g_holds.load(), 1);
    kivo_device_hold_end();
    EXPECT_EQ(kivo_device_hold_depth(), 0);
    EXPECT_EQ(g_holds.load(), 0);
    EXPECT_EQ(g_spans.load(), 2);
}

TEST_F(DeviceHold, GatewayWordsAndBlocksCloseEverySpan)
{
    mfile* mf = mopen("0000:21:00.0");
    ASSERT_NE(mf, nullptr);
    u_int32_t word = 0;
    EXPECT_EQ(mread4(mf, 0xf0014, &word), 4);
    std::vector<u_int32_t> block(64);
    EXPECT_EQ(mread4_block(mf, 0x0, block.data(), 256), 256);
    mclose(mf);
    EXPECT_EQ(g_holds.load(), 0);
    EXPECT_EQ(g_peak.load(), 1);
    EXPECT_GE(g_spans.load(), 3);
}

// Flash reads take the gateway, the flash semaphore word or the flash lock bit
// and resource locks; a lock held by someone else is a failed take.
TEST_F(DeviceHold, FlashReadsCloseEverySpan)
{
    struct Case {
        const char* dev;
        bool reads;
    } cases[] = {{"0000:21:00.0", true}, {"0000:2c:00.0", true}, {"0000:27:00.0", false}, {"0000:2d:00.0", false}};
    for (const Case& c : cases) {
        g_peak = 0;
        {
            Flash f;
            if (f.open(c.dev, false, false, -1, nullptr, 0, true, 0)) {
                u_int8_t buf[4096];
                EXPECT_EQ(f.read(0, buf, sizeof buf), c.reads) << c.dev << " " << (f.err() ? f.err() : "");
                f.close();
            } else {
                EXPECT_FALSE(c.reads) << c.dev << " " << (f.err() ? f.err() : "");
            }
        }
        EXPECT_EQ(g_holds.load(), 0) << c.dev;
        EXPECT_GE(g_peak.load(), 1) << c.dev;
    }
}

TEST_F(DeviceHold, ResourceLockIsHeldFromLockToUnlock)
{
    mfile* mf = mopen("0000:2c:00.0");
    ASSERT_NE(mf, nullptr);
    trm_ctx trm = nullptr;
    ASSERT_EQ(trm_create(&trm, mf), TRM_STS_OK);
    const trm_sts locked = trm_lock(trm, TRM_RES_FLASH_PROGRAMING, 3);
    EXPECT_EQ(g_holds.load(), locked == TRM_STS_OK ? 1 : 0) << trm_sts2str(locked);
    if (locked == TRM_STS_OK) {
        EXPECT_EQ(trm_unlock(trm, TRM_RES_FLASH_PROGRAMING), TRM_STS_OK);
    }
    EXPECT_EQ(g_holds.load(), 0);
    trm_destroy(trm);
    mclose(mf);
}

}  // namespace
