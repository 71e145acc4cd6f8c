// Two job threads, each with its own gateway handle on one device, share the process-id
// semaphore value: both "hold" the ICMD semaphore at once. The per-device lock must keep
// their commands from interleaving in the mailbox. The device is a small in-test model
// of the gateway's ICMD and semaphore spaces, so this also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "tests/pelk/fw_cr_model.h"

namespace {

const u_int32_t kMailbox = 0x100000;  // ICMD space
const int kEchoOpcode = 0x8000;

// The device: words per address space; the firmware adds 1 to every mailbox word.
struct GatewayModel {
    std::mutex lock;
    std::map<std::pair<int, u_int32_t>, u_int32_t> words;
} model;

int model_read(mfile* mf, unsigned int off, u_int32_t* v)
{
    std::this_thread::yield();  // give the other thread a chance to come in between
    std::lock_guard<std::mutex> g(model.lock);
    *v = model.words[{mf->address_space, off}];
    return 4;
}

int model_write(mfile* mf, unsigned int off, u_int32_t v)
{
    std::this_thread::yield();
    std::lock_guard<std::mutex> g(model.lock);
    const int space = mf->address_space;
    u_int32_t& w = model.words[{space, off}];
    if (space == 10 && v != 0 && w != 0) {
        return 4;  // a taken semaphore keeps its owner
    }
    if (space == 3 && off == 0 && (v & 1)) {
        for (u_int32_t a = kMailbox; a < kMailbox + 64; a += 4) {
            ++model.words[{3, a}];
        }
        v &= ~0xff01u;  // done, status 0
    }
    w = v;
    return 4;
}

struct ModelHandle {
    ModelHandle()
    {
        ctx.ops.mread4 = model_read;
        ctx.ops.mwrite4 = model_write;
        ctx.ops.mread4_block = model_read_words<model_read>;
        ctx.ops.mwrite4_block = model_write_words<model_write>;
        mf.tp = QORV_PCICONF;
        mf.vsec_supp = 1;
        mf.vsec_cap_mask = 0x3ff;  // gateway with every space
        mf.address_space = 2;
        mf.ul_ctx = &ctx;
        static char name[] = "icmd-threads-model";
        mf.dev_name = name;
    }
    ul_ctx_t ctx = {};
    mfile mf = {};
};

TEST(IcmdThreads, CommandsOfTwoThreadsDoNotInterleave)
{
    {
        std::lock_guard<std::mutex> g(model.lock);
        model.words[{2, 0xf0014}] = 0x209;
        model.words[{3, 0x1000}] = 832;
    }
    const int kRounds = 300;
    auto worker = [](u_int32_t tag, int* failures) {
        ModelHandle h;
        for (int i = 0; i < kRounds; ++i) {
            std::vector<u_int8_t> data(16), want(16);
            for (int k = 0; k < 16; k += 4) {
                const u_int32_t w = tag + (u_int32_t)(i * 4 + k);
                for (int b = 0; b < 4; ++b) {
                    data[k + b] = (u_int8_t)(w >> (24 - 8 * b));
                    want[k + b] = (u_int8_t)((w + 1) >> (24 - 8 * b));
                }
            }
            if (icmd_send_command(&h.mf, kEchoOpcode, data.data(), (int)data.size(), 0) != ME_OK || data != want) {
                ++*failures;
            }
        }
    };
    int fail_a = 0, fail_b = 0;
    std::thread a(worker, 0x11110000u, &fail_a);
    std::thread b(worker, 0x22220000u, &fail_b);
    a.join();
    b.join();
    EXPECT_EQ(0, fail_a);
    EXPECT_EQ(0, fail_b);
}

}  // namespace
