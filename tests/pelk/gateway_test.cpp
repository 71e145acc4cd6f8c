// The configuration-space gateway against the emulated adapter: every access
// inside a held semaphore, the semaphore released on every path, bounded waits.
#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "tests/pelk/emulated_device.h"
#include "tests/support/child_wait.h"

namespace {

class Gateway : public EmulatedDeviceTest {
protected:
    // Opens `bdf` by its gateway name and clears the function's trace.
    Handle open_traced(const char* bdf)
    {
        std::string name = std::string("pciconf-") + bdf;
        Handle h = open_device(name.c_str());
        EXPECT_TRUE(h) << name << ": " << strerror(errno);
        vantrel_emulator_api()->trace_reset(bdf);
        return h;
    }

    // Every gateway access was made under this process's semaphore, and it is free again.
    static void expect_clean_protocol(const char* bdf, uint64_t holds)
    {
        vantrel_emulator_stats s = emulator_stats(bdf);
        EXPECT_EQ(0u, s.unlocked_accesses);
        EXPECT_EQ(0u, s.foreign_releases);
        EXPECT_EQ(0u, s.partial_accesses);
        EXPECT_EQ(0u, s.bad_space_accesses);
        EXPECT_EQ(holds, s.semaphore_takes);
        EXPECT_EQ(holds, s.semaphore_releases);
        EXPECT_EQ(0u, s.semaphore);
    }
};

const char kPlain[] = "0000:03:00.0";

TEST_F(Gateway, WordReadAndWriteEachHoldTheSemaphoreOnce)
{
    Handle h = open_traced(kPlain);
    ASSERT_TRUE(h);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0x100, &v));
    EXPECT_EQ(0x11223344u, v);
    expect_clean_protocol(kPlain, 1);
    EXPECT_EQ(4, mwrite4(h.get(), 0x300, 0x0badf00d));
    EXPECT_EQ(0x0badf00du, emulator_word(kPlain, 2, 0x300));
    expect_clean_protocol(kPlain, 2);
}

TEST_F(Gateway, BlockIsOneSemaphoreHold)
{
    Handle h = open_traced(kPlain);
    ASSERT_TRUE(h);
    std::vector<u_int32_t> out(64), in(64);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0xa0000000u | (u_int32_t)i;
    EXPECT_EQ(256, mwrite4_block(h.get(), 0x1000, out.data(), 256));
    EXPECT_EQ(256, mread4_block(h.get(), 0x1000, in.data(), 256));
    EXPECT_EQ(out, in);
    EXPECT_EQ(out[63], emulator_word(kPlain, 2, 0x1000 + 63 * 4));
    expect_clean_protocol(kPlain, 2);
}

TEST_F(Gateway, RefusedRequestsLeaveTheSemaphoreFree)
{
    Handle h = open_traced(kPlain);
    ASSERT_TRUE(h);
    u_int32_t v;
    EXPECT_EQ(ME_BAD_PARAMS, pelk_pciconf_send_pci_cmd_int(h.get(), 2, 0x40000000, &v, 0));
    EXPECT_EQ(-1, mread4(h.get(), 0x40000000, &v));
    EXPECT_EQ(-1, mwrite4(h.get(), 0x40000000, 1));
    u_int32_t words[4];
    // Not a whole number of words: refused before the semaphore is taken.
    EXPECT_EQ(-1, mread4_block(h.get(), 0x100, words, 10));
    expect_clean_protocol(kPlain, 3);
}

TEST_F(Gateway, SpacesSwitchAndSwitchBack)
{
    Handle h = open_traced(kPlain);
    ASSERT_TRUE(h);
    ASSERT_EQ(0, mset_addr_space(h.get(), 3));
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0x0, &v));
    EXPECT_EQ(0xabcd0001u, v);
    ASSERT_EQ(0, mset_addr_space(h.get(), 2));
    EXPECT_EQ(4, mread4(h.get(), 0x100, &v));
    EXPECT_EQ(0x11223344u, v);
    // Space 6 shows the CR words of space 2.
    ASSERT_EQ(0, mset_addr_space(h.get(), 6));
    EXPECT_EQ(4, mread4(h.get(), 0x100, &v));
    EXPECT_EQ(0x11223344u, v);
    expect_clean_protocol(kPlain, 3);
}

// Real sleeps here: with virtual ones a process that finds the semaphore taken spends its
// 2049 one-millisecond attempts in microseconds of real time, while the other process
// really holds the semaphore for each of its words, and its open gives up with EBUSY.
TEST_F(Gateway, TwoProcessesShareTheGatewayInTurn)
{
    vantrel_emulator_api()->set_virtual_sleep(0);  // inherited by the child
    vantrel_emulator_api()->trace_reset(kPlain);
    auto work = [](u_int32_t base) {
        Handle h = open_device("pciconf-03:00.0");
        if (!h)
            return 1;
        for (u_int32_t i = 0; i < 200; ++i) {
            u_int32_t v = 0;
            if (mwrite4(h.get(), base + 4 * (i % 16), i) != 4 || mread4(h.get(), base + 4 * (i % 16), &v) != 4 ||
                v != i)
                return 2;
        }
        return 0;
    };
    pid_t pid = fork();
    if (pid == 0)
        _exit(work(0x8000));
    int mine = work(0x9000);
    const int status = vantrel_test::reapChild(pid, "the forked writer", std::chrono::seconds(60)).status;
    vantrel_emulator_api()->set_virtual_sleep(1);
    EXPECT_EQ(0, mine);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // One adapter for both processes: the child's last words are visible here.
    EXPECT_EQ(199u, emulator_word(kPlain, 2, 0x8000 + 4 * 7));
    vantrel_emulator_stats s = emulator_stats(kPlain);
    EXPECT_EQ(0u, s.unlocked_accesses);
    EXPECT_EQ(0u, s.foreign_releases);
    EXPECT_EQ(s.semaphore_takes, s.semaphore_releases);
    EXPECT_EQ(0u, s.semaphore);
}

TEST_F(Gateway, SemaphoreHeldElsewhereGivesEbusyAfterItsAttempts)
{
    uint64_t before = vantrel_emulator_api()->clock_offset();
    errno = 0;
    EXPECT_FALSE(open_device("pciconf-04:00.0"));
    EXPECT_EQ(EBUSY, errno);
    // 2049 attempts, each sleeping 1 ms (virtually).
    EXPECT_GE(vantrel_emulator_api()->clock_offset() - before, 2049ull * 1000000ull);
    vantrel_emulator_stats s = emulator_stats("0000:04:00.0");
    EXPECT_EQ(0u, s.foreign_releases);
    EXPECT_NE(0u, s.semaphore);
    // Clearing a stale semaphore releases it first.
    EXPECT_EQ(0, mclear_pci_semaphore("pciconf-04:00.0"));
    EXPECT_TRUE(open_device("pciconf-04:00.0"));
}

TEST_F(Gateway, SemaphoreThatFreesLaterIsTaken)
{
    Handle h = open_device("pciconf-0c:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0xf0014, &v));
    EXPECT_EQ(0x209u, v);
}

TEST_F(Gateway, FlagThatNeverFlipsTimesOutAndReleases)
{
    Handle h = open_traced("0000:05:00.0");
    ASSERT_TRUE(h);
    u_int32_t v = 0;
    EXPECT_EQ(ME_PCI_IFC_TOUT, pelk_pciconf_send_pci_cmd_int(h.get(), 2, 0x100, &v, 0));
    EXPECT_EQ(-1, mread4(h.get(), 0x100, &v));
    EXPECT_EQ(-1, mwrite4(h.get(), 0x100, 1));
    EXPECT_EQ(0, mread4_block(h.get(), 0x100, &v, 4));
    expect_clean_protocol("0000:05:00.0", 4);
}

TEST_F(Gateway, BlockStopsAtTheFirstFailingWord)
{
    Handle h = open_traced("0000:08:00.0");
    ASSERT_TRUE(h);
    u_int32_t words[4];
    EXPECT_EQ(8, mread4_block(h.get(), 0x100, words, 16));
    expect_clean_protocol("0000:08:00.0", 1);
}

TEST_F(Gateway, FailedReadReleasesTheSemaphore)
{
    Handle h = open_traced("0000:0b:00.0");
    ASSERT_TRUE(h);
    u_int32_t v = 0;
    EXPECT_EQ(-1, mread4(h.get(), 0x200, &v));
    EXPECT_EQ(4, mread4(h.get(), 0x204, &v));
    expect_clean_protocol("0000:0b:00.0", 2);
}

TEST_F(Gateway, TicketZeroIsNeverTakenAsHeld)
{
    Handle h = open_traced("0000:09:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0xf0014, &v));
    EXPECT_EQ(0x209u, v);
    expect_clean_protocol("0000:09:00.0", 1);
}

TEST_F(Gateway, LoopingCapabilityListMeansNoGateway)
{
    Handle h = open_device("pciconf-06:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(0, h->vsec_supp);
    EXPECT_EQ(-1, mset_addr_space(h.get(), 2));
    EXPECT_EQ(pelk_pciconf_mread4_old, h->ul_ctx->ops.mread4);
}

TEST_F(Gateway, MissingSpaceTenMeansLegacyWindow)
{
    Handle h = open_device("pciconf-07:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(1, h->vsec_supp);
    EXPECT_EQ(0u, h->vsec_cap_mask & pelk_space_bit(10));
    EXPECT_EQ(pelk_pciconf_mread4_old, h->ul_ctx->ops.mread4);
    for (int space : {1, 2, 3})
        EXPECT_EQ(-1, mset_addr_space(h.get(), space));
}

TEST_F(Gateway, LegacyWindowReadsAndWrites)
{
    Handle h = open_device("pciconf-0a:00.0");
    ASSERT_TRUE(h) << strerror(errno);
    EXPECT_EQ(0, h->vsec_supp);
    EXPECT_EQ(1, h->ul_ctx->wo_addr);  // the address register does not read back
    u_int32_t v = 0;
    EXPECT_EQ(4, mread4(h.get(), 0xf0014, &v));
    EXPECT_EQ(0x209u, v);
    EXPECT_EQ(4, mwrite4(h.get(), 0x600, 0x600d600d));
    EXPECT_EQ(0x600d600du, emulator_word("0000:0a:00.0", 2, 0x600));
    u_int32_t words[3];
    EXPECT_EQ(12, mread4_block(h.get(), 0x5fc, words, 12));
    EXPECT_EQ(0x600d600du, words[1]);
    errno = 0;
    EXPECT_EQ(-1, mread4_block(h.get(), 0x600, words, 6));  // part words are an error, not a count
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
