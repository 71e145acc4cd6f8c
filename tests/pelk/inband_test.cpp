// In-band handles over the emulated management-datagram library: name forms,
// CR words and blocks in datagram-sized pieces, settings from the environment,
// datagram statuses, lease semaphores, registers, software reset, a missing library.
#include <errno.h>
#include <string.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/reg_transport.h"
#include "reg_access/reg_access.h"
#include "tests/emulator/ibmad/ib_bridge.h"
#include "tests/pelk/emulated_device.h"
#include "tools_res_mgmt/tools_res_mgmt.h"

namespace {

using testing::HasSubstr;

// Sets an environment variable for one scope.
struct Env {
    Env(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~Env() { unsetenv(name_); }
    const char* name_;
};

std::string ib_trace()
{
    auto fn = reinterpret_cast<vemu_ib_trace_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_ib_trace"));
    std::string text(fn(nullptr, 0) + 1, '\0');
    fn(&text[0], text.size());
    text.resize(text.size() - 1);
    return text;
}

void ib_trace_reset()
{
    reinterpret_cast<vemu_ib_trace_reset_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_ib_trace_reset"))();
}

// Word counts of the CR datagrams in the trace (SMP: bits 16-21, GMP: 16-23 of the modifier).
std::vector<unsigned> cr_datagram_words(const std::string& trace, bool smp)
{
    std::vector<unsigned> words;
    const std::string attr = smp ? "attr=0xff50" : "attr=0x0050";
    size_t pos = 0;
    while ((pos = trace.find(attr, pos)) != std::string::npos) {
        unsigned mod = (unsigned)std::stoul(trace.substr(trace.find("mod=", pos) + 4, 10), nullptr, 16);
        words.push_back((mod >> 16) & (smp ? 0x3f : 0xff));
        pos += attr.size();
    }
    return words;
}

class InBand : public EmulatedDeviceTest {
protected:
    void SetUp() override
    {
        EmulatedDeviceTest::SetUp();
        ib_trace_reset();
    }
};

TEST_F(InBand, NameFormsOpenWithTheirTransport)
{
    struct Case {
        const char* name;
        int chunk;           // 56: SMP, 224: vendor-class GMP
        const char* traced;  // a piece of the trace
    } cases[] = {
        {"ibdr-0.1.3,vrqa5_0,1", 56, "dest=dr:0,1,3 class=0x81"},
        {"ibdr-0.1.3", 56, "open ca=- port=0 classes=0x01,0x81,0x0a,0x09"},
        {"iblid-0x1a", 56, "dest=lid:0x1a class=0x01"},
        {"lid-0x1a,vrqa5_0", 224, "open ca=vrqa5_0 port=0"},
        {"lid-26,vrqa5_0,0x1", 224, "class=0x09 method=1 attr=0x0050"},
        {"lid-0x2b", 56, "attr=0x0011"},   // no CR GMPs, a newer device: SMPs
        {"lid-0x2c", 224, "attr=0x0011"},  // no CR GMPs, but a listed older device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ib_trace_reset();
        Handle h = open_device(c.name);
        ASSERT_TRUE(h);
        EXPECT_EQ(QORV_IB, h->tp);
        EXPECT_EQ(MDEVS_IB | MDEVS_QELTOR_CR, h->flags & (MDEVS_IB | MDEVS_QELTOR_CR));
        EXPECT_EQ(c.chunk, mib_get_chunk_size(h.get()));
        u_int32_t w = 0;
        // The listed older device keeps GMPs, which this node does not answer.
        testing::internal::CaptureStderr();
        EXPECT_EQ(strcmp(c.name, "lid-0x2c") ? 4 : -1, mread4(h.get(), 0x100, &w));
        testing::internal::GetCapturedStderr();
        if (strstr(c.name, "0x2") == nullptr) {
            EXPECT_EQ(0x11223344u, w);
        }
        EXPECT_THAT(ib_trace(), HasSubstr(c.traced));
        h.reset();
        EXPECT_THAT(ib_trace(), HasSubstr("\nclose\n"));
    }
}

TEST_F(InBand, BadNamesFailWithTheirMessage)
{
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"lid-0x1a,vrqa5_0,x1", "-E- ibvsmad : Bad port number format (x1)"},
        {"lid-0x1a,vrqa5_0,300", "Bad port number format (300)"},
        {"lid-0x1a,vrqa5_0,-1", "Bad port number format (-1)"},
        {"lid-zz", "-E- ibvsmad : can't resolve destination port zz"},
        {"ibdr-0.1.x", "can't resolve destination port 0,1,x"},
        {"lid-0x1a,nosuch_0", ""},  // the port does not open: no message of ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        Handle h = open_device(c.name);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(h);
        EXPECT_THAT(out, HasSubstr(c.message));
    }
}

TEST_F(InBand, WordsAndBlocksTravelInDatagramSizedPieces)
{
    for (bool smp : {true, false}) {
        SCOPED_TRACE(smp ? "SMP" : "GMP");
        Handle h = open_device(smp ? "iblid-0x1a" : "lid-0x1a");
        ASSERT_TRUE(h);
        std::vector<u_int32_t> out(75), in(75);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = 0xc0de0000u + (u_int32_t)i + (smp ? 0x100 : 0);
        ib_trace_reset();
        ASSERT_EQ(300, mwrite4_block(h.get(), 0x4000, out.data(), 300));
        ASSERT_EQ(300, mread4_block(h.get(), 0x4000, in.data(), 300));
        EXPECT_EQ(out, in);
        const std::vector<unsigned> expect = smp ? std::vector<unsigned>{14, 14, 14, 14, 14, 5, 14, 14, 14, 14, 14, 5}
                                                 : std::vector<unsigned>{56, 19, 56, 19};
        EXPECT_EQ(expect, cr_datagram_words(ib_trace(), smp));
        EXPECT_EQ(out[3], emulator_word("0000:03:00.0", 2, 0x400c));

        EXPECT_EQ(4, mwrite4(h.get(), 0xfffffc, 0x5a5a5a5a));
        u_int32_t w = 0;
        EXPECT_EQ(4, mread4(h.get(), 0xfffffc, &w));
        EXPECT_EQ(0x5a5a5a5au, w);
        EXPECT_EQ(0, mread4_block(h.get(), 0x4000, in.data(), 0));

        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, mread4_block(h.get(), 0x4000, in.data(), 6));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Size must be 4 aligned, got 6"));
        // The modifier holds 24 address bits: a larger address is refused, not wrapped to 0.
        errno = 0;
        EXPECT_EQ(-1, mread4(h.get(), 0x1000000, &w));
        EXPECT_EQ(EINVAL, errno);
        EXPECT_EQ(-1, mread4_block(h.get(), 0xfffffc, in.data(), 8));
    }
}

TEST_F(InBand, WriteLeavesTheCallersWords)
{
    Handle h = open_device("lid-0x1a");
    ASSERT_TRUE(h);
    u_int32_t words[2] = {0x01020304, 0x05060708};  // the second lands on bits stuck at 0xab
    ASSERT_EQ(8, mwrite4_block(h.get(), 0x1fc, words, 8));
    EXPECT_EQ(0x05060708u, words[1]);
    u_int32_t back = 0;
    EXPECT_EQ(4, mread4(h.get(), 0x200, &back));
    EXPECT_EQ(0xab060708u, back);
}

TEST_F(InBand, FailedDatagramsReportFailure)
{
    Handle h = open_device("iblid-0x30");  // drops datagrams without its vendor key
    ASSERT_TRUE(h);
    u_int32_t w = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, mread4(h.get(), 0x100, &w));
    EXPECT_EQ(-1, mwrite4(h.get(), 0x100, 1));
    EXPECT_EQ(-1, mread4_block(h.get(), 0x100, &w, 4));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr("-E- ibvsmad : cr access read to Lid 48 failed"));
    EXPECT_THAT(out, HasSubstr("cr access write to Lid 48 failed"));
}

TEST_F(InBand, VendorKeyFromTheEnvironment)
{
    u_int32_t w = 0;
    {
        Env key("PELK_IB_VKEY", "0x1234abcd00000001");
        Handle h = open_device("iblid-0x30");
        ASSERT_TRUE(h);
        EXPECT_EQ(4, mread4(h.get(), 0x100, &w));
    }
    for (const char* bad : {"-1", "0x1234abcd00000001z", "0x1ffffffffffffffff", ""}) {
        SCOPED_TRACE(bad);
        Env key("PELK_IB_VKEY", bad);
        testing::internal::CaptureStderr();
        Handle h = open_device("iblid-0x30");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("PELK_IB_VKEY"));
        ASSERT_TRUE(h);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, mread4(h.get(), 0x100, &w));  // the default key 0
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(InBand, RetriesAndTimeoutFromTheEnvironment)
{
    u_int32_t w = 0;
    {
        Handle h = open_device("iblid-0x40");  // three attempts by default outlast two lost datagrams
        ASSERT_TRUE(h);
        EXPECT_EQ(4, mread4(h.get(), 0x100, &w));
        std::string t = ib_trace();
        EXPECT_THAT(t, HasSubstr("timeout=1000"));
        EXPECT_THAT(t, HasSubstr("-> dropped\n"));
        EXPECT_THAT(t, HasSubstr("-> ok\n"));
    }
    {
        Env retries("PELK_IB_RETRIES", "2");
        Handle h = open_device("iblid-0x41");
        ASSERT_TRUE(h);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, mread4(h.get(), 0x100, &w));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(4, mread4(h.get(), 0x100, &w));
    }
    struct Case {
        const char* timeout;
        int result;  // the node answers after 800 ms
        bool warned;
    } cases[] = {{"500", -1, false}, {"900", 4, false}, {"99999999", 4, true}, {"12abc", 4, true}, {"0", 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        Env timeout("PELK_IB_TIMEOUT", c.timeout);
        testing::internal::CaptureStderr();
        Handle h = open_device("iblid-0x42");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(h);
        EXPECT_EQ(c.warned, err.find("PELK_IB_TIMEOUT") != std::string::npos) << err;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, mread4(h.get(), 0x100, &w));
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(InBand, DebugLevelAndServiceLevelFromTheEnvironment)
{
    struct Case {
        const char* name;
        const char* debug;
        const char* sl;
        const char* traced;
        bool sl_refused;
    } cases[] = {
        {"lid-0x1a", "2", "5", "sl=5 debug=2", false},
        {"lid-0x1a", "0", "0xf", "sl=15 debug=0", false},
        {"lid-0x1a", "0", "16", "sl=0 debug=0", true},  // four bits: not truncated to 0
        {"lid-0x1a", "0", "5x", "sl=0 debug=0", true},
        {"iblid-0x1a", "0", "5", "sl=0 debug=0", false},  // only the probed LID form takes a service level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.sl);
        Env debug("PELK_IBMAD_DEBUG", c.debug);
        Env sl("PELK_IB_SL", c.sl);
        testing::internal::CaptureStderr();
        Handle h = open_device(c.name);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(h);
        EXPECT_EQ(c.sl_refused, err.find("-E- Failed to parse env var PELK_IB_SL") != std::string::npos) << err;
        ib_trace_reset();
        u_int32_t w = 0;
        EXPECT_EQ(4, mread4(h.get(), 0x100, &w));
        EXPECT_THAT(ib_trace(), HasSubstr(c.traced));
    }
}

TEST_F(InBand, DatagramStatusesBecomeErrors)
{
    struct Case {
        u_int16_t attr;
        int error;
    } cases[] = {{0xff60, ME_MAD_BAD_VER},
                 {0xff61, ME_MAD_METHOD_NOT_SUPP},
                 {0xff62, ME_MAD_METHOD_ATTR_COMB_NOT_SUPP},
                 {0xff63, ME_MAD_BAD_DATA},
                 {0xff64, ME_MAD_BUSY},
                 {0xff65, ME_MAD_REDIRECT},
                 {0xff66, ME_MAD_GENERAL_ERR}};
    for (const char* variant : {"", "nostatus"}) {
        Env lib("VANTREL_EMULATOR_IBMAD", variant);
        Handle h = open_device("iblid-0x1a");
        ASSERT_TRUE(h);
        u_int8_t data[64] = {0};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.attr);
            // Without the status calls of the library only failure is known.
            EXPECT_EQ(*variant ? -1 : c.error, mib_smp_get(h.get(), data, c.attr, 0));
            EXPECT_EQ(*variant ? -1 : c.error, mib_smp_set(h.get(), data, c.attr, 0));
        }
        EXPECT_EQ(ME_OK, mib_smp_get(h.get(), data, IBVS_SMP_SEMAPHORE_ATTR, 0));
    }
    Env timeout("PELK_IB_TIMEOUT", "100");
    Handle h = open_device("iblid-0x42");  // no reply in time: no status
    ASSERT_TRUE(h);
    u_int8_t data[64] = {0};
    EXPECT_EQ(-1, mib_smp_get(h.get(), data, 0xff53, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ME_BAD_PARAMS, mib_smp_get(h.get(), nullptr, 0xff53, 0));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("mib_smp_get failed. Null Param."));
}

TEST_F(InBand, LeaseSemaphores)
{
    Handle h = open_device("iblid-0x1a");
    ASSERT_TRUE(h);
    EXPECT_EQ(1, mib_semaphore_lock_is_supported(h.get()));
    u_int32_t key = 0, other = 0;
    int leased = 0;
    u_int8_t exp = 0;
    ASSERT_EQ(ME_OK, mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_LOCK, 0x10, 0, &key, &leased, &exp, SEM_LOCK_SET));
    EXPECT_NE(0u, key);
    EXPECT_EQ(1, leased);
    EXPECT_EQ(4, exp);
    EXPECT_EQ(ME_MAD_BUSY,
              mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_LOCK, 0x10, 0, &other, &leased, &exp, SEM_LOCK_SET));
    EXPECT_EQ(ME_OK,
              mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_EXTEND, 0x10, key, &other, &leased, &exp, SEM_LOCK_SET));
    EXPECT_EQ(key, other);
    EXPECT_EQ(ME_OK,
              mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_RELEASE, 0x10, key, &other, &leased, &exp, SEM_LOCK_SET));
    EXPECT_EQ(0u, other);

    Handle held = open_device("iblid-0x50");
    ASSERT_TRUE(held);
    EXPECT_EQ(ME_MAD_BUSY,
              mib_semaphore_lock_vs_mad(held.get(), SMP_SEM_LOCK, 0, 0, &key, &leased, &exp, SEM_LOCK_SET));
    EXPECT_EQ(0u, key);
    Handle none = open_device("iblid-0x2b");
    ASSERT_TRUE(none);
    EXPECT_EQ(0, mib_semaphore_lock_is_supported(none.get()));
}

// On a node that leases its semaphores the ICMD mailbox takes the lease lock of address
// 0, the one the resource lock takes for the ICMD resource: the two exclude each other.
TEST_F(InBand, IcmdSemaphoreIsTheLeaseLockOfTheResourceLock)
{
    Handle h = open_device("iblid-0x1a");
    Handle other = open_device("iblid-0x1a");
    ASSERT_TRUE(h && other);
    ASSERT_EQ(ME_OK, icmd_open(h.get()));
    EXPECT_EQ(1, h->icmd.ib_semaphore_lock_supported);
    ASSERT_EQ(ME_OK, icmd_take_semaphore(h.get()));
    EXPECT_NE(0u, h->icmd.lock_key);
    trm_ctx trm = nullptr;
    ASSERT_EQ(TRM_STS_OK, trm_create(&trm, other.get()));
    EXPECT_EQ(TRM_STS_RES_BUSY, trm_lock(trm, TRM_RES_ICMD, 2));
    ASSERT_EQ(ME_OK, icmd_clear_semaphore(h.get()));
    EXPECT_EQ(0u, h->icmd.lock_key);
    ASSERT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));
    EXPECT_EQ(ME_ICMD_STATUS_SEMAPHORE_TO, icmd_take_semaphore(h.get()));
    EXPECT_EQ(TRM_STS_OK, trm_unlock(trm, TRM_RES_ICMD));
    EXPECT_EQ(ME_OK, icmd_take_semaphore(h.get()));
    EXPECT_EQ(ME_OK, icmd_clear_semaphore(h.get()));
    trm_destroy(trm);

    // A node without leases keeps the hardware word.
    Handle plain = open_device("iblid-0x2b");
    ASSERT_TRUE(plain);
    icmd_open(plain.get());
    EXPECT_EQ(0, plain->icmd.ib_semaphore_lock_supported);
}

// Every hardware id with the mailbox, on a node that leases its semaphores: the
// mailbox and the ICMD resource lock exclude each other (lease 0 on the models
// with in-band semaphores, the hardware word on the others), and every take
// ends its hold with the release.
TEST_F(InBand, IcmdMailboxAndResourceLockExcludeEachOtherOnEveryHardwareId)
{
    const unsigned hw_ids[] = {0x1ff, 0x209, 0x20b, 0x20d, 0x211, 0x20f, 0x212, 0x214,
                               0x216, 0x247, 0x249, 0x24b, 0x24d, 0x24e, 0x250};
    for (unsigned i = 0; i < sizeof hw_ids / sizeof hw_ids[0]; ++i) {
        char lid[24];
        snprintf(lid, sizeof lid, "iblid-0x%x", 0x70 + i);
        SCOPED_TRACE(testing::Message() << lid << " hardware id 0x" << std::hex << hw_ids[i]);
        Handle mailbox = open_device(lid);
        Handle other = open_device(lid);
        ASSERT_TRUE(mailbox && other);
        trm_ctx trm = nullptr;
        ASSERT_EQ(TRM_STS_OK, trm_create(&trm, other.get()));
        ASSERT_EQ(ME_OK, icmd_take_semaphore(mailbox.get()));
        EXPECT_EQ(TRM_STS_RES_BUSY, trm_lock(trm, TRM_RES_ICMD, 2));
        ASSERT_EQ(ME_OK, icmd_clear_semaphore(mailbox.get()));
        ASSERT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));
        EXPECT_EQ(ME_ICMD_STATUS_SEMAPHORE_TO, icmd_take_semaphore(mailbox.get()));
        EXPECT_EQ(1, kivo_device_hold_depth()) << "only the resource lock is held";
        EXPECT_EQ(TRM_STS_OK, trm_unlock(trm, TRM_RES_ICMD));
        u_int8_t data[8] = {0, 0, 0, 1, 0, 0, 0, 2};
        EXPECT_EQ(ME_OK, icmd_send_command(mailbox.get(), 0x8000, data, sizeof data, 0));
        EXPECT_EQ(2, data[3]) << "the firmware answered";
        EXPECT_EQ(3, data[7]);
        EXPECT_EQ(0, kivo_device_hold_depth());
        trm_destroy(trm);
    }
}

// Commands on in-band handles with and without leases: each one takes and frees
// the semaphore (an SMP set of the word to 0 frees it), so the next one and
// another user find it free, and no hold stays behind.
TEST_F(InBand, IcmdCommandsLeaveTheSemaphoreFree)
{
    struct Case {
        const char* name;
        const char* bdf;
        bool lease;
    } cases[] = {{"iblid-0x70", "0000:40:00.0", true},
                 {"iblid-0x7f", "0000:4f:00.0", false},
                 {"lid-0x7f", "0000:4f:00.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = open_device(c.name);
        Handle other = open_device(c.name);
        ASSERT_TRUE(h && other);
        for (int round = 0; round < 3; ++round) {
            u_int8_t data[8] = {};
            ASSERT_EQ(ME_OK, icmd_send_command(h.get(), 0x8000, data, sizeof data, 0)) << "command " << round;
            EXPECT_EQ(1, data[3]);
        }
        EXPECT_EQ(c.lease ? 1 : 0, h->icmd.ib_semaphore_lock_supported);
        EXPECT_EQ(0u, h->icmd.lock_key);
        EXPECT_EQ(0, kivo_device_hold_depth());
        if (!c.lease) {
            EXPECT_EQ(0u, emulator_word(c.bdf, 2, 0xe250c)) << "the hardware word is free";
        }
        EXPECT_EQ(ME_OK, icmd_take_semaphore(other.get()));
        EXPECT_EQ(ME_OK, icmd_clear_semaphore(other.get()));
        EXPECT_EQ(0, kivo_device_hold_depth());
    }
}

// A lease lock taken through the resource lock is renewed by a later lock once 60
// percent of it has passed, and stays one hold; a failed renewal takes the lock
// anew, and when that fails too the lease and its hold are gone.
TEST_F(InBand, LeaseRenewalThroughTheResourceLock)
{
    Handle h = open_device("iblid-0x71");
    Handle rival = open_device("iblid-0x71");
    ASSERT_TRUE(h && rival);
    trm_ctx trm = nullptr;
    ASSERT_EQ(TRM_STS_OK, trm_create(&trm, h.get()));
    ASSERT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));
    const u_int32_t first = trm->mad_lock[TRM_RES_ICMD].lock_key;
    ASSERT_NE(0u, first);
    EXPECT_EQ(819200u, trm->mad_lock[TRM_RES_ICMD].lease_time_ms);

    // The lease is long enough that no preemption brings the next lock past 60
    // percent of it; the test's (virtual) sleeps of ten minutes do.
    ib_trace_reset();
    EXPECT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));  // well within the lease: nothing sent
    EXPECT_EQ(std::string::npos, ib_trace().find("attr=0xff53"));
    sleep(600);
    EXPECT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));  // renewed with the same key
    EXPECT_NE(std::string::npos, ib_trace().find("attr=0xff53"));
    EXPECT_EQ(first, trm->mad_lock[TRM_RES_ICMD].lock_key);
    EXPECT_EQ(1, kivo_device_hold_depth());

    // The lease ran out on the device and a rival took it: the renewal fails, so
    // does taking it anew, and nothing is held any more.
    u_int32_t key = 0, rival_key = 0;
    int leased = 0;
    u_int8_t exp = 0;
    ASSERT_EQ(ME_OK, mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_RELEASE, 0, first, &key, &leased, &exp, SEM_LOCK_SET));
    ASSERT_EQ(ME_OK,
              mib_semaphore_lock_vs_mad(rival.get(), SMP_SEM_LOCK, 0, 0, &rival_key, &leased, &exp, SEM_LOCK_SET));
    sleep(600);
    EXPECT_EQ(TRM_STS_RES_BUSY, trm_lock(trm, TRM_RES_ICMD, 2));
    EXPECT_EQ(0u, trm->mad_lock[TRM_RES_ICMD].lock_key);
    EXPECT_EQ(0, kivo_device_hold_depth());
    EXPECT_EQ(TRM_STS_OK, trm_unlock(trm, TRM_RES_ICMD));  // nothing to release
    EXPECT_EQ(0, kivo_device_hold_depth());

    // Once the rival lets go, a failed renewal takes the lock anew with a new key.
    ASSERT_EQ(ME_OK,
              mib_semaphore_lock_vs_mad(rival.get(), SMP_SEM_RELEASE, 0, rival_key, &key, &leased, &exp, SEM_LOCK_SET));
    ASSERT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));
    const u_int32_t second = trm->mad_lock[TRM_RES_ICMD].lock_key;
    ASSERT_EQ(ME_OK, mib_semaphore_lock_vs_mad(h.get(), SMP_SEM_RELEASE, 0, second, &key, &leased, &exp, SEM_LOCK_SET));
    sleep(600);
    EXPECT_EQ(TRM_STS_OK, trm_lock(trm, TRM_RES_ICMD, 2));
    EXPECT_NE(0u, trm->mad_lock[TRM_RES_ICMD].lock_key);
    EXPECT_NE(second, trm->mad_lock[TRM_RES_ICMD].lock_key);
    EXPECT_EQ(1, kivo_device_hold_depth());
    EXPECT_EQ(TRM_STS_OK, trm_unlock(trm, TRM_RES_ICMD));
    EXPECT_EQ(0, kivo_device_hold_depth());
    trm_destroy(trm);
}

// In-band MGIR carries 44 bytes: the hardware part and the first 12 bytes of the
// firmware part; the rest of the structure keeps what the caller packed.
TEST_F(InBand, MgirCarriesItsFirstFortyFourBytes)
{
    Handle h = open_device("lid-0x1a");
    ASSERT_TRUE(h);
    reg_access_hca_mgir mgir = {};
    mgir.fw_info.major = 9;                      // firmware byte 1: answered (0)
    mgir.fw_info.build_id = 0x0bad;              // firmware bytes 4..7: answered (0)
    mgir.fw_info.month = 12;                     // firmware byte 8, the 44th: answered (0)
    mgir.fw_info.hour = 0x1234;                  // firmware bytes 14..15: beyond
    mgir.fw_info.ini_file_version = 0x11223344;  // beyond
    mgir.sw_info.major = 7;
    mgir.dev_info.dev_branch_tag[0] = 'x';
    ASSERT_EQ(ME_OK, reg_access_mgir(h.get(), REG_ACCESS_METHOD_GET, &mgir));
    EXPECT_EQ(0x20d, mgir.hw_info.device_id);
    EXPECT_EQ(0, mgir.fw_info.major);
    EXPECT_EQ(0u, mgir.fw_info.build_id);
    EXPECT_EQ(0, mgir.fw_info.month);
    EXPECT_EQ(0x1234, mgir.fw_info.hour);
    EXPECT_EQ(0x11223344u, mgir.fw_info.ini_file_version);
    EXPECT_EQ(7, mgir.sw_info.major);
    EXPECT_EQ('x', mgir.dev_info.dev_branch_tag[0]);
}

TEST_F(InBand, RegistersBySmpAndByGmp)
{
    Handle h = open_device("lid-0x1a");
    ASSERT_TRUE(h);
    u_int8_t mgir[44] = {0};
    int status = -1;
    ASSERT_EQ(ME_OK, maccess_reg(h.get(), 0x9020, MACCESS_REG_METHOD_GET, mgir, 44, 44, 44, &status));
    EXPECT_EQ(0x02, mgir[2]);
    EXPECT_EQ(0x0d, mgir[3]);
    EXPECT_EQ(ME_REG_ACCESS_REG_NOT_SUPP, maccess_reg(h.get(), 0x1234, MACCESS_REG_METHOD_GET, mgir, 8, 8, 8, &status));

    EXPECT_EQ(1, mib_supports_reg_access_gmp(h.get(), MACCESS_REG_METHOD_GET));
    EXPECT_EQ(0, mib_supports_reg_access_gmp(h.get(), MACCESS_REG_METHOD_SET));
    EXPECT_EQ(1, supports_reg_access_gmp(h.get(), MACCESS_REG_METHOD_GET));
    std::vector<u_int32_t> big(75);
    ASSERT_EQ(ME_OK, mib_send_gmp_access_reg_mad(h.get(), big.data(), 300, 0x40, MACCESS_REG_METHOD_GET));
    const u_int8_t* b = reinterpret_cast<const u_int8_t*>(big.data());
    EXPECT_EQ(0x40, b[0]);
    EXPECT_EQ(0x40 + 1 + 79, b[220 + 79]);  // block 1, byte 79
    // A register shorter than a block: only its own bytes are sent and filled.
    std::vector<u_int32_t> small(2);
    ASSERT_EQ(ME_OK, mib_send_gmp_access_reg_mad(h.get(), small.data(), 8, 0x40, MACCESS_REG_METHOD_GET));
    EXPECT_EQ(0x47, reinterpret_cast<const u_int8_t*>(small.data())[7]);
    Handle dr = open_device("ibdr-0.1.3");
    ASSERT_TRUE(dr);
    EXPECT_EQ(ME_GMP_MAD_UNSUPPORTED_OPERATION,
              mib_send_gmp_access_reg_mad(dr.get(), small.data(), 8, 0x40, MACCESS_REG_METHOD_GET));
}

TEST_F(InBand, SoftwareReset)
{
    struct Case {
        const char* name;
        const char* timer;  // null: unset
        int result;
        const char* traced;
        const char* warned;
    } cases[] = {
        {"iblid-0x1a", nullptr, 0, "attr=0x0012 mod=0x0000000f", ""},
        {"iblid-0x1a", "300", 0, "attr=0x0012 mod=0x0000000f",
         "-W- Bad PELK_SWRESET_TIMER env var value ( > 255). Ignoring"},
        {"iblid-0x1a", "3x", 0, "attr=0x0012 mod=0x0000000f", "-W- Bad PELK_SWRESET_TIMER env var format. Ignoring"},
        {"iblid-0x1a", "0x14", 0, "attr=0x0012 mod=0x00000014", "-I- Set reset timer to 20 seconds"},
        {"iblid-0x60", nullptr, -1, "attr=0x0017", ""},  // managed switch without reset support
        {"iblid-0x61", nullptr, 0, "class=0x0a method=2 attr=0x0012", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.timer ? c.timer : "-"));
        if (c.timer)
            setenv("PELK_SWRESET_TIMER", c.timer, 1);
        Handle h = open_device(c.name);
        ASSERT_TRUE(h);
        ib_trace_reset();
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.result, msw_reset(h.get()));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.warned));
        if (c.result) {
            EXPECT_EQ(ENOTSUP, errno);
        }
        EXPECT_THAT(ib_trace(), HasSubstr(c.traced));
        unsetenv("PELK_SWRESET_TIMER");
    }
    Handle pci = open_device("0000:03:00.0");
    ASSERT_TRUE(pci);
    EXPECT_EQ(-1, msw_reset(pci.get()));
    EXPECT_EQ(EPERM, errno);
}

TEST_F(InBand, MissingLibraryFailsEveryOpen)
{
    {
        Env lib("VANTREL_EMULATOR_IBMAD", "missing");
        for (const char* name : {"lid-0x1a", "iblid-0x1a", "ibdr-0.1.3"}) {
            SCOPED_TRACE(name);
            testing::internal::CaptureStderr();
            Handle h = open_device(name);
            std::string out = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(h);
            EXPECT_THAT(out, HasSubstr("-E- ibvsmad : "));
            EXPECT_THAT(out, HasSubstr("libibmad.so.12: cannot open shared object file"));
        }
    }
    Env lib("VANTREL_EMULATOR_IBMAD", "so12");  // the second name is enough
    Handle h = open_device("iblid-0x1a");
    EXPECT_TRUE(h);
}

}  // namespace
