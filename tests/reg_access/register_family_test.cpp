// The whole register family against the emulated firmware: each function takes only
// its methods and refuses the others before the device, moves its register with the
// id and the bytes its rule gives, and unpacks the answer whatever the status.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "reg_access/reg_access.h"
#include "tests/pelk/emulated_device.h"

namespace {

Handle gateway(const char* bdf)
{
    Handle h = open_device((std::string("pciconf-") + bdf).c_str());
    EXPECT_TRUE(h) << bdf;
    return h;
}

const char* kPlain = "0000:21:00.0";  // firmware that knows only its own models
const char* kStore = "0000:22:00.0";  // and one that stores a few registers
const char* kBare = "0000:23:00.0";   // and one without a register transport

const VantrelEmulatorApi* emu()
{
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    EXPECT_TRUE(api) << "run under the emulator";
    return api;
}

std::vector<vantrel_emulator_icmd_entry> commands(const char* bdf)
{
    std::vector<vantrel_emulator_icmd_entry> e(emu()->icmd_log(bdf, nullptr, 0));
    e.resize(emu()->icmd_log(bdf, e.data(), e.size()));
    return e;
}

const int GET = REG_ACCESS_METHOD_GET, SET = REG_ACCESS_METHOD_SET, BOTH = GET | SET;
const u_int32_t kTlvBytes = 20;  // operation and register TLVs ahead of the register in the mailbox

using Call = reg_access_status_t (*)(mfile*, int method);

struct Member {
    const char* name;
    u_int16_t reg_id;
    u_int32_t bytes;  // bytes that travel both ways for a zeroed structure
    int methods;
    Call call;
};

#define MEMBER(fn, layout, id, bytes, methods)                                        \
    {                                                                                 \
#fn, id, bytes, methods, [](mfile* mf, int m) {                                     \
            layout reg = {};                                                                \
            return reg_access_##fn(mf, (reg_access_method_t)m, &reg);                       \
        } \
    }
#define STATUS_MEMBER(fn, layout, id, bytes, methods)                                 \
    {                                                                                 \
#fn, id, bytes, methods, [](mfile* mf, int m) {                                     \
            layout reg = {};                                                                \
            int status = -1;                                                                \
            return reg_access_##fn(mf, (reg_access_method_t)m, &reg, &status);              \
        } \
    }

// The family as the register list gives it: id, image size and methods. MFBA and
// ICSR move their header alone when the structure asks for no data, MJTAG its command
// word and one word of steps.
const Member kFamily[] = {
    MEMBER(secure_host, tools_open_mlock, 0x402d, 16, BOTH),
    MEMBER(mfpa_new, tools_open_mfpa, 0x9010, 32, BOTH),
    MEMBER(mcdd, tools_open_mcdd_reg, 0x905c, 32, BOTH),
    MEMBER(mfmc, tools_open_mfmc, 0x9013, 28, BOTH),
    MEMBER(mvts, tools_open_mvts, 0x902c, 20, BOTH),
    MEMBER(mfai, tlmofw_register_mfai, 0x9029, 16, SET),
    MEMBER(mpcir, reg_access_hca_mpcir_ext, 0x905a, 16, BOTH),
    MEMBER(mfrl, reg_access_hca_mfrl_reg_ext, 0x9028, 8, BOTH),
    MEMBER(mfpa, register_access_mfpa, 0x9010, 32, BOTH),
    MEMBER(mfbe, register_access_mfbe, 0x9012, 12, BOTH),
    MEMBER(mcqs, reg_access_hca_mcqs_reg, 0x9060, 16, BOTH),
    MEMBER(mcc, reg_access_hca_mcc_reg, 0x9062, 32, BOTH),
    MEMBER(mtrc_cap, reg_access_hca_mtrc_cap_reg, 0x9040, 132, BOTH),
    MEMBER(mqis, reg_access_hca_mqis_reg, 0x9064, 24, BOTH),
    MEMBER(mcda, reg_access_hca_mcda_reg, 0x9063, 144, BOTH),
    MEMBER(mcam, tools_open_mcam, 0x907f, 72, BOTH),
    MEMBER(mfba, register_access_mfba, 0x9011, 12, BOTH),
    MEMBER(mirc, tools_open_mirc_reg, 0x9162, 8, BOTH),
    MEMBER(mgir, reg_access_hca_mgir, 0x9020, 160, BOTH),
    MEMBER(mdrcr, tools_mdrcr, 0x9102, 48, BOTH),
    MEMBER(mdfcr, tools_mdfcr, 0x9101, 96, BOTH),
    MEMBER(mgpir, tools_mgpir, 0x9100, 160, BOTH),
    MEMBER(fpga_ctrl, reg_access_hca_fpga_ctrl, 0x4023, 16, BOTH),
    MEMBER(debug_cap, reg_access_hca_debug_cap, 0x8400, 64, BOTH),
    MEMBER(res_dump, reg_access_hca_resource_dump, 0xc000, 256, BOTH),
    MEMBER(fpga_cap, reg_access_hca_fpga_cap, 0x4022, 256, BOTH),
    MEMBER(mjtag, tools_mjtag, 0x901f, 8, BOTH),
    MEMBER(icsr, reg_access_switch_icsr_ext, 0x38f0, 16, BOTH),
    MEMBER(icam, reg_access_switch_icam_reg_ext, 0x387f, 56, BOTH),
    MEMBER(plib, register_access_plib, 0x500a, 16, BOTH),
    MEMBER(pmdic, tools_open_pmdic, 0x9021, 12, GET),
    STATUS_MEMBER(mgnle, tools_open_mgnle, 0x9036, 172, GET),
    STATUS_MEMBER(mnvgn, tools_open_mnvgn, 0x9035, 156, GET),
    MEMBER(nvqc, tools_open_nvqc, 0x9030, 8, GET),
    MEMBER(nvia, tools_open_nvia, 0x9033, 8, SET),
    MEMBER(nvdi, tools_open_nvdi, 0x9025, 12, SET),
    MEMBER(nvqgc, tools_open_nvqgc, 0x9034, 16, GET),
    MEMBER(mnvia, tools_open_mnvia, 0x9029, 8, SET),
    MEMBER(mnvi, tools_open_mnvi, 0x9025, 8, SET),
    MEMBER(pmlp, register_access_pmlp_code_style, 0x5002, 36, BOTH),
    MEMBER(mtmp, register_access_wuzo_mtmp, 0x900a, 32, BOTH),
    MEMBER(mcia, register_access_mcia, 0x9014, 64, BOTH),
    MEMBER(ptys, register_access_ptys, 0x5004, 44, BOTH),
    MEMBER(pmaos, register_access_wuzo_pmaos, 0x5012, 12, BOTH),
    MEMBER(paos, register_access_paos, 0x5006, 16, BOTH),
    MEMBER(pgps, register_access_pgps, 0x5806, 12, BOTH),
    MEMBER(plsrp, register_access_plsrp, 0x5805, 44, BOTH),
    MEMBER(plts, register_access_plts, 0x5804, 20, BOTH),
    MEMBER(ppts, register_access_ppts, 0x5803, 16, BOTH),
    MEMBER(pgmp, register_access_pgmp, 0x5802, 44, BOTH),
    MEMBER(strs_resource_reg, reg_access_hca_strs_resource_reg, 0x402a, 64, BOTH),
    MEMBER(strs_mini_flow_reg, reg_access_hca_strs_mini_flow_reg, 0x4029, 64, BOTH),
    MEMBER(strs_fault_injector_reg, reg_access_hca_strs_fault_inject_reg, 0x4028, 64, BOTH),
    MEMBER(strs_stop_toggle_reg, reg_access_hca_strs_stop_toggle_reg, 0x4027, 64, BOTH),
    MEMBER(sbpm, ravello_sbpm, 0xb003, 40, BOTH),
    MEMBER(sbcm, ravello_sbcm, 0xb002, 40, BOTH),
    MEMBER(sbmm, ravello_sbmm, 0xb004, 40, BOTH),
    MEMBER(sbpr, ravello_sbpr, 0xb001, 20, BOTH),
    MEMBER(pcnr, reg_access_hca_pcnr_reg, 0x5050, 12, BOTH),
    MEMBER(ritr, ravello_ritr, 0x8002, 68, BOTH),
    MEMBER(ppcnt, ravello_ppcnt_reg, 0x5008, 256, BOTH),
    MEMBER(ricnt, ravello_ricnt, 0x800b, 256, BOTH),
    MEMBER(pptcs, register_access_pptcs, 0x5801, 24, BOTH),
};

TEST(RegisterFamily, EveryFunctionRefusesAnotherMethodWithoutTouchingTheDevice)
{
    Handle h = gateway(kPlain);
    ASSERT_TRUE(h);
    ASSERT_TRUE(emu());
    for (const Member& r : kFamily) {
        std::vector<int> refused = {0, 3};
        if (r.methods != BOTH) {
            refused.push_back(r.methods ^ BOTH);  // the method a one-method register does not take
        }
        for (int m : refused) {
            vantrel_emulator_stats before = {}, after = {};
            emu()->trace_stats(kPlain, &before);
            EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, r.call(h.get(), m)) << r.name << ", method " << m;
            emu()->trace_stats(kPlain, &after);
            EXPECT_EQ(before.config_accesses, after.config_accesses) << r.name << ", method " << m;
        }
    }
}

// One register-access command per call, with the row's id and method; the register
// and both directions of the mailbox carry the register's bytes.
TEST(RegisterFamily, EveryFunctionMovesItsRegister)
{
    Handle h = gateway(kPlain);
    ASSERT_TRUE(h);
    ASSERT_TRUE(emu());
    for (const Member& r : kFamily) {
        for (int m : {GET, SET}) {
            if (!(r.methods & m)) {
                continue;
            }
            ASSERT_EQ(0, emu()->icmd_log_reset(kPlain));
            r.call(h.get(), m);
            const std::vector<vantrel_emulator_icmd_entry> log = commands(kPlain);
            ASSERT_EQ(1u, log.size()) << r.name << ", method " << m;
            EXPECT_EQ(0x9001u, log[0].opcode) << r.name;
            EXPECT_EQ(r.reg_id, log[0].reg_id) << r.name;
            EXPECT_EQ(u_int32_t(m), log[0].reg_method) << r.name;
            EXPECT_EQ(r.bytes, log[0].reg_size) << r.name << ", method " << m;
            EXPECT_EQ(kTlvBytes + r.bytes, log[0].request_bytes) << r.name << ", method " << m;
            EXPECT_EQ(kTlvBytes + r.bytes, log[0].reply_bytes) << r.name << ", method " << m;
        }
    }
}

// Registers whose data travels one way, or whose length is a count of words.
TEST(RegisterFamily, CountedTransfers)
{
    Handle h = gateway(kPlain);
    ASSERT_TRUE(h);
    ASSERT_TRUE(emu());
    enum Register { MFBA, ICSR };
    const struct {
        const char* what;
        Register reg;
        int method;
        u_int16_t count;  // MFBA size in bytes, ICSR num_reads in words
        u_int32_t reg_size, written, read;
    } cases[] = {
        {"MFBA GET of 16 bytes", MFBA, GET, 16, 28, 12, 28},
        {"MFBA SET of 16 bytes", MFBA, SET, 16, 28, 28, 12},
        {"MFBA GET of 256 bytes", MFBA, GET, 256, 268, 12, 268},
        {"ICSR GET of 5 words", ICSR, GET, 5, 36, 36, 36},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, emu()->icmd_log_reset(kPlain));
        reg_access_status_t rc;
        if (c.reg == MFBA) {
            register_access_mfba mfba = {};
            mfba.size = c.count;
            mfba.address = 0x100;
            rc = reg_access_mfba(h.get(), (reg_access_method_t)c.method, &mfba);
        } else {
            reg_access_switch_icsr_ext icsr = {};
            icsr.num_reads = c.count;
            rc = reg_access_icsr(h.get(), (reg_access_method_t)c.method, &icsr);
        }
        EXPECT_EQ(ME_OK, rc) << c.what;
        const std::vector<vantrel_emulator_icmd_entry> log = commands(kPlain);
        ASSERT_EQ(1u, log.size()) << c.what;
        EXPECT_EQ(c.reg_size, log[0].reg_size) << c.what;
        EXPECT_EQ(kTlvBytes + c.written, log[0].request_bytes) << c.what;
        EXPECT_EQ(kTlvBytes + c.read, log[0].reply_bytes) << c.what;
    }
}

// MJTAG moves its command word and the steps in whole words, one word when there are
// none; the emulated chain loops TDI back to TDO, so the steps that travelled come back
// with TDO set where TDI was. A size past the image's 40 steps, or a transfer past what
// the handle carries, is refused without a command.
TEST(RegisterFamily, MjtagMovesItsStepsInWholeWords)
{
    ASSERT_TRUE(emu());
    Handle gw = gateway(kPlain);
    Handle bare = gateway(kBare);
    ASSERT_TRUE(gw && bare);
    const struct {
        const char* what;
        mfile* mf;
        const char* bdf;
        int method;
        u_int8_t steps;
        reg_access_status_t rc;
        u_int32_t bytes;  // register bytes, each way; 0: no command
    } cases[] = {
        {"no steps", gw.get(), kPlain, GET, 0, ME_OK, 8},
        {"one step", gw.get(), kPlain, SET, 1, ME_OK, 8},
        {"four steps", gw.get(), kPlain, GET, 4, ME_OK, 8},
        {"five steps", gw.get(), kPlain, GET, 5, ME_OK, 12},
        {"five steps, SET", gw.get(), kPlain, SET, 5, ME_OK, 12},
        {"37 steps", gw.get(), kPlain, GET, 37, ME_OK, 44},
        {"40 steps", gw.get(), kPlain, GET, 40, ME_OK, 44},
        {"41 steps", gw.get(), kPlain, GET, 41, ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, 0},
        {"255 steps", gw.get(), kPlain, SET, 255, ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, 0},
        {"no register transport", bare.get(), kBare, GET, 0, ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, emu()->icmd_log_reset(c.bdf));
        tools_mjtag mjtag = {};
        mjtag.cmd = 0;  // execute
        mjtag.sequence_number = 3;
        mjtag.size = c.steps;
        for (unsigned i = 0; i < 40; ++i) {
            mjtag.jtag_transaction[i].tdi = i % 3 == 0;
        }
        EXPECT_EQ(c.rc, reg_access_mjtag(c.mf, (reg_access_method_t)c.method, &mjtag)) << c.what;
        const std::vector<vantrel_emulator_icmd_entry> log = commands(c.bdf);
        if (c.bytes == 0) {
            EXPECT_TRUE(log.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(1u, log.size()) << c.what;
        EXPECT_EQ(0x901fu, log[0].reg_id) << c.what;
        EXPECT_EQ(u_int32_t(c.method), log[0].reg_method) << c.what;
        EXPECT_EQ(c.bytes, log[0].reg_size) << c.what;
        EXPECT_EQ(kTlvBytes + c.bytes, log[0].request_bytes) << c.what;
        EXPECT_EQ(kTlvBytes + c.bytes, log[0].reply_bytes) << c.what;
        EXPECT_EQ(3u, mjtag.sequence_number) << c.what;
        for (unsigned i = 0; i < 40; ++i) {
            const bool looped = i < c.steps && i % 3 == 0;
            ASSERT_EQ(looped, mjtag.jtag_transaction[i].tdo == 1) << c.what << ", step " << i;
        }
    }
}

// A register that is a bare image: what GET reads is the firmware's image, all of it;
// what SET writes is the caller's.
TEST(RegisterFamily, ImageRegistersReadAndWriteTheWholeImage)
{
    Handle h = gateway(kStore);
    ASSERT_TRUE(h);
    tools_open_mcam mcam;
    memset(&mcam, 0xee, sizeof mcam);
    ASSERT_EQ(ME_OK, reg_access_mcam(h.get(), REG_ACCESS_METHOD_GET, &mcam));
    u_int8_t want[72] = {0xc0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(0, memcmp(want, mcam.image, sizeof want));

    for (size_t i = 0; i < sizeof want; ++i) {
        want[i] = u_int8_t(0x80 + i);
    }
    memcpy(mcam.image, want, sizeof want);
    ASSERT_EQ(ME_OK, reg_access_mcam(h.get(), REG_ACCESS_METHOD_SET, &mcam));
    tools_open_mcam back = {};
    ASSERT_EQ(ME_OK, reg_access_mcam(h.get(), REG_ACCESS_METHOD_GET, &back));
    EXPECT_EQ(0, memcmp(want, back.image, sizeof want));

    tools_open_mnvia mnvia = {};
    mnvia.image[0] = 1;
    EXPECT_EQ(ME_OK, reg_access_mnvia(h.get(), REG_ACCESS_METHOD_SET, &mnvia));
}

// A register status comes back as its ME_REG_ACCESS_ code; the structure holds what
// the reply carried: the firmware's answer, or the request a refusing firmware left.
TEST(RegisterFamily, RegisterStatusWithTheUnpackedReply)
{
    Handle h = gateway(kStore);
    ASSERT_TRUE(h);
    ravello_ppcnt_reg ppcnt;
    memset(&ppcnt, 0xee, sizeof ppcnt);
    EXPECT_EQ(ME_REG_ACCESS_CONF_CORRUPT, reg_access_ppcnt(h.get(), REG_ACCESS_METHOD_GET, &ppcnt));
    u_int8_t answer[256] = {0x01, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd};
    EXPECT_EQ(0, memcmp(answer, ppcnt.image, sizeof answer));

    tools_open_mcdd_reg mcdd;  // not a register of this firmware
    memset(&mcdd, 0x5a, sizeof mcdd);
    EXPECT_EQ(ME_REG_ACCESS_REG_NOT_SUPP, reg_access_mcdd(h.get(), REG_ACCESS_METHOD_GET, &mcdd));
    for (u_int8_t b : mcdd.image) {
        ASSERT_EQ(0x5a, b);
    }
}

TEST(RegisterFamily, MgnleAndMnvgnGiveTheRegisterStatus)
{
    Handle h = gateway(kStore);
    ASSERT_TRUE(h);
    tools_open_mgnle mgnle = {};
    int status = -1;
    EXPECT_EQ(ME_OK, reg_access_mgnle(h.get(), REG_ACCESS_METHOD_GET, &mgnle, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, memcmp("NLE\0\0\0\0\x01", mgnle.image, 8));

    tools_open_mnvgn mnvgn = {};
    status = -1;
    EXPECT_EQ(ME_REG_ACCESS_BAD_PARAM, reg_access_mnvgn(h.get(), REG_ACCESS_METHOD_GET, &mnvgn, &status));
    EXPECT_EQ(7, status);
    EXPECT_EQ(0, memcmp("NVGN", mnvgn.image, 4));

    status = -1;
    EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, reg_access_mnvgn(h.get(), REG_ACCESS_METHOD_SET, &mnvgn, &status));
    EXPECT_EQ(-1, status);  // nothing was transferred
    EXPECT_EQ(ME_OK, reg_access_mgnle(h.get(), REG_ACCESS_METHOD_GET, &mgnle, nullptr));
}

}  // namespace
