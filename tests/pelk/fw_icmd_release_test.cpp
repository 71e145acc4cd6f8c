// ICMD semaphore release on a handle whose transport is a small in-test CR model:
// a handle releases only what it took, and a release that fails is reported.
#include <gtest/gtest.h>

#include <map>

#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "tests/pelk/fw_cr_model.h"

namespace {

const u_int32_t kSemaphore = 0xe250c;  // hardware id 0x209
const u_int32_t kMailbox = 0x3000;
const u_int32_t kCtrl = kMailbox + 0x3fc;

struct CrModel {
    std::map<u_int32_t, u_int32_t> words;
    bool semaphore_writes_fail = false;
    int semaphore_writes = 0;
};
CrModel* model;

int model_read(mfile*, unsigned int off, u_int32_t* v)
{
    u_int32_t& w = model->words[off];
    *v = w;
    if (off == kSemaphore && w == 0) {
        w = 1;  // the read that finds it free takes it
    }
    return 4;
}

int model_write(mfile*, unsigned int off, u_int32_t v)
{
    if (off == kSemaphore) {
        ++model->semaphore_writes;
        if (model->semaphore_writes_fail) {
            return 0;
        }
    }
    if (off == kCtrl && (v & 1)) {
        v &= ~0xff01u;  // the firmware finishes at once with status 0
    }
    model->words[off] = v;
    return 4;
}

class IcmdRelease : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &cr;
        cr.words[0xf0014] = 0x209;
        cr.words[0] = (1u << 24) | kMailbox;  // version 1, mailbox address
        cr.words[0xb0004] = 0;                // firmware ready
        ctx.ops.mread4 = model_read;
        ctx.ops.mwrite4 = model_write;
        ctx.ops.mread4_block = model_read_words<model_read>;
        ctx.ops.mwrite4_block = model_write_words<model_write>;
        mf.tp = QORV_PCI;
        mf.ul_ctx = &ctx;
        static char name[] = "icmd-release-model";
        mf.dev_name = name;
    }
    CrModel cr;
    ul_ctx_t ctx = {};
    mfile mf = {};
};

TEST_F(IcmdRelease, ReleasesOnlyWhatItTook)
{
    ASSERT_EQ(ME_OK, icmd_open(&mf));
    cr.words[kSemaphore] = 7;  // held by another agent
    EXPECT_EQ(ME_OK, icmd_clear_semaphore(&mf));
    EXPECT_EQ(0, cr.semaphore_writes);
    EXPECT_EQ(7u, cr.words[kSemaphore]);
}

TEST_F(IcmdRelease, FailedReleaseIsReportedAndKeepsTheHold)
{
    ASSERT_EQ(ME_OK, icmd_take_semaphore(&mf));
    EXPECT_EQ(1, mf.icmd.took_semaphore);
    cr.semaphore_writes_fail = true;
    EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, icmd_clear_semaphore(&mf));
    EXPECT_EQ(1, mf.icmd.took_semaphore);
    cr.semaphore_writes_fail = false;
    EXPECT_EQ(ME_OK, icmd_clear_semaphore(&mf));
    EXPECT_EQ(0, mf.icmd.took_semaphore);
    EXPECT_EQ(0u, cr.words[kSemaphore]);
}

TEST_F(IcmdRelease, CommandWhoseReleaseFailsIsNotSuccess)
{
    u_int8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ME_OK, icmd_send_command(&mf, 0x8000, data, sizeof(data), 0));
    cr.semaphore_writes_fail = true;
    EXPECT_EQ(ME_ICMD_STATUS_CR_FAIL, icmd_send_command(&mf, 0x8000, data, sizeof(data), 0));
}

}  // namespace
