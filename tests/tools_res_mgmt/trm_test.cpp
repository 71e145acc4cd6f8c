// Resource locks over the emulated adapter: which semaphore serves a resource,
// busy and odd semaphore words, the gateway semaphore's owner.
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/emulator/emulator_api.h"
#include "tools_res_mgmt/tools_res_mgmt.h"

namespace {

struct Ctx {
    mfile* mf = nullptr;
    trm_ctx trm = nullptr;
    trm_sts rc = TRM_STS_MEM_ERROR;
    explicit Ctx(const char* dev)
    {
        mf = mopen(dev);
        if (mf) {
            rc = trm_create(&trm, mf);
        }
    }
    ~Ctx()
    {
        trm_destroy(trm);
        if (mf) {
            mclose(mf);
        }
    }
};

u_int32_t peek(const char* bdf, unsigned space, u_int32_t addr)
{
    u_int32_t v = 0xdeadbeef;
    vantrel_emulator_api()->peek(bdf, space, addr, &v);
    return v;
}

double virtual_ms()
{
    return vantrel_emulator_api()->clock_offset() / 1e6;
}

TEST(ResourceLocks, TextsAndUnknownDevices)
{
    EXPECT_STREQ(trm_sts2str(TRM_STS_OK), "Ok");
    EXPECT_STREQ(trm_sts2str(TRM_STS_MEM_ERROR), "Memory allocation failed");
    EXPECT_STREQ(trm_sts2str((trm_sts)7), "Unknown status code");
    Ctx c("0000:35:00.0");
    ASSERT_NE(c.mf, nullptr);
    EXPECT_EQ(c.rc, TRM_STS_DEV_NOT_SUPPORTED);
    EXPECT_EQ(c.trm, nullptr);
    EXPECT_EQ(trm_destroy(nullptr), TRM_STS_OK);
}

TEST(ResourceLocks, ResourcesTheDeviceLacks)
{
    struct Case {
        const char* dev;
        trm_resourse res;
    } cases[] = {
        {"0000:31:00.0", TRM_RES_FLASH_PROGRAMING},  // no gateway semaphores on this model
        {"0000:33:00.0", TRM_RES_HCR_FLASH_PROGRAMING},
        {"0000:34:00.0", TRM_RES_ICMD},
        {"0000:33:00.0", (trm_resourse)5},
    };
    for (const Case& c : cases) {
        Ctx ctx(c.dev);
        ASSERT_EQ(ctx.rc, TRM_STS_OK) << c.dev;
        EXPECT_EQ(trm_lock(ctx.trm, c.res, 3), TRM_STS_RES_NOT_SUPPORTED) << c.dev << " " << c.res;
        EXPECT_EQ(trm_unlock(ctx.trm, c.res), TRM_STS_RES_NOT_SUPPORTED) << c.dev << " " << c.res;
    }
}

TEST(ResourceLocks, HardwareSemaphoreWords)
{
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    Ctx free_ctx("0000:31:00.0");
    ASSERT_EQ(free_ctx.rc, TRM_STS_OK);
    EXPECT_EQ(trm_lock(free_ctx.trm, TRM_RES_HCR_FLASH_PROGRAMING, 40), TRM_STS_OK);
    emu->poke("0000:31:00.0", 2, 0xf03a0, 1);
    EXPECT_EQ(trm_unlock(free_ctx.trm, TRM_RES_HCR_FLASH_PROGRAMING), TRM_STS_OK);
    EXPECT_EQ(peek("0000:31:00.0", 2, 0xf03a0), 0u);

    Ctx held("0000:32:00.0");
    ASSERT_EQ(held.rc, TRM_STS_OK);
    // A word reading 1 is polled max_retries + 1 times, 500 ms apart.
    const double before = virtual_ms();
    EXPECT_EQ(trm_lock(held.trm, TRM_RES_HCR_FLASH_PROGRAMING, 4), TRM_STS_RES_BUSY);
    EXPECT_NEAR(virtual_ms() - before, 4 * 500.0, 1.0);
    // Any other value is busy at once.
    const double again = virtual_ms();
    EXPECT_EQ(trm_lock(held.trm, TRM_RES_MAIN_SEM, 40), TRM_STS_RES_BUSY);
    EXPECT_EQ(virtual_ms() - again, 0.0);
}

TEST(ResourceLocks, GatewaySemaphoreBelongsToOneThread)
{
    Ctx a("pciconf-0000:33:00.0");
    ASSERT_EQ(a.rc, TRM_STS_OK);
    ASSERT_EQ(trm_lock(a.trm, TRM_RES_FLASH_PROGRAMING, 3), TRM_STS_OK);
    EXPECT_EQ(peek("0000:33:00.0", 10, 0x10), (u_int32_t)syscall(SYS_gettid));
    // Another thread of this process does not see itself as the owner.
    trm_sts other = TRM_STS_OK;
    std::thread t([&] {
        Ctx b("pciconf-0000:33:00.0");
        other = b.rc == TRM_STS_OK ? trm_lock(b.trm, TRM_RES_FLASH_PROGRAMING, 3) : b.rc;
    });
    t.join();
    EXPECT_EQ(other, TRM_STS_RES_BUSY);
    EXPECT_EQ(trm_unlock(a.trm, TRM_RES_FLASH_PROGRAMING), TRM_STS_OK);
    EXPECT_EQ(peek("0000:33:00.0", 10, 0x10), 0u);
}

// Two memory-mapped handles and a gateway handle contend for each resource. The mapped
// handles keep the gateway only in reserve: their words are plain CR words, so they
// never write the gateway's semaphore addresses 0x0 and 0x10 as CR words, and never
// report a gateway semaphore they cannot take.
TEST(ResourceLocks, MappedHandlesNeverTakeTheGatewaySemaphoreAsCrWords)
{
    const char* bdf = "0000:33:00.0";
    const std::string window = std::string("/sys/bus/pci/devices/") + bdf + "/resource0";
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    emu->poke(bdf, 2, 0x0, 0x5a5a0000);
    emu->poke(bdf, 2, 0x10, 0x5a5a0010);
    emu->poke(bdf, 2, 0xe250c, 0);  // the hardware ICMD semaphore, free
    Ctx m1(window.c_str()), m2(window.c_str()), g((std::string("pciconf-") + bdf).c_str());
    ASSERT_EQ(m1.rc, TRM_STS_OK);
    ASSERT_EQ(m2.rc, TRM_STS_OK);
    ASSERT_EQ(g.rc, TRM_STS_OK);
    ASSERT_EQ(m1.mf->tp, QORV_PCI);
    ASSERT_NE(m1.mf->vsec_supp, 0);  // a gateway in reserve

    // Flash programming has only the gateway's semaphore.
    ASSERT_EQ(trm_lock(g.trm, TRM_RES_FLASH_PROGRAMING, 3), TRM_STS_OK);
    for (Ctx* m : {&m1, &m2}) {
        EXPECT_EQ(trm_lock(m->trm, TRM_RES_FLASH_PROGRAMING, 3), TRM_STS_RES_NOT_SUPPORTED);
        EXPECT_EQ(trm_unlock(m->trm, TRM_RES_FLASH_PROGRAMING), TRM_STS_RES_NOT_SUPPORTED);
    }
    EXPECT_EQ(peek(bdf, 10, 0x10), (u_int32_t)syscall(SYS_gettid));
    EXPECT_EQ(trm_unlock(g.trm, TRM_RES_FLASH_PROGRAMING), TRM_STS_OK);

    // ICMD: the gateway handle takes the semaphore space's word, the mapped handles the
    // device's hardware word, which a read that finds it free takes.
    ASSERT_EQ(trm_lock(g.trm, TRM_RES_ICMD, 3), TRM_STS_OK);
    EXPECT_EQ(peek(bdf, 10, 0x0), (u_int32_t)syscall(SYS_gettid));
    ASSERT_EQ(trm_lock(m1.trm, TRM_RES_ICMD, 3), TRM_STS_OK);
    if (peek(bdf, 2, 0xe250c) == 0)
        emu->poke(bdf, 2, 0xe250c, 1);  // the word as the device shows it taken
    EXPECT_EQ(trm_lock(m2.trm, TRM_RES_ICMD, 3), TRM_STS_RES_BUSY);
    EXPECT_EQ(trm_unlock(m1.trm, TRM_RES_ICMD), TRM_STS_OK);
    EXPECT_EQ(peek(bdf, 2, 0xe250c), 0u);
    EXPECT_EQ(trm_lock(m2.trm, TRM_RES_ICMD, 3), TRM_STS_OK);
    EXPECT_EQ(trm_unlock(m2.trm, TRM_RES_ICMD), TRM_STS_OK);
    EXPECT_EQ(trm_unlock(g.trm, TRM_RES_ICMD), TRM_STS_OK);

    EXPECT_EQ(peek(bdf, 2, 0x0), 0x5a5a0000u);
    EXPECT_EQ(peek(bdf, 2, 0x10), 0x5a5a0010u);
}

TEST(ResourceLocks, LeaseTimesCountWholeSeconds)
{
    tt_ctx_t t1{100}, t2{101};
    EXPECT_EQ(tt_diff_in_ms(t1, t2), 1000.0);
    EXPECT_EQ(tt_diff_in_ms(t2, t1), -1000.0);
    tt_get_time(nullptr);
}

}  // namespace
