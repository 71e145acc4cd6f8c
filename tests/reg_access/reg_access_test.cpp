// Register functions and the register-access transport against the emulated firmware:
// the frame on the wire, the transport chosen per hardware id and handle type, size
// limits, device statuses, and the registers the flash library and the plugin use.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/reg_transport.h"
#include "pelk/pelk_ul/tools_cif.h"
#include "reg_access/reg_access.h"

namespace {

struct Closer {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, Closer>;

Handle open_name(const std::string& name)
{
    Handle h(mopen(name.c_str()));
    EXPECT_TRUE(h) << name;
    return h;
}
Handle gateway(const char* bdf)
{
    return open_name(std::string("pciconf-") + bdf);
}
Handle mapped(const char* bdf)
{
    return open_name(std::string("/sys/bus/pci/devices/") + bdf + "/resource0");
}

const char* kArvexa4 = "0000:11:00.0";
const char* kBusyStuck = "0000:12:00.0";

TEST(RegAccess, MgirGetReadsTheDeviceAnswer)
{
    Handle h = gateway(kArvexa4);
    ASSERT_TRUE(h);
    reg_access_hca_mgir mgir = {};
    ASSERT_EQ(ME_OK, reg_access_mgir(h.get(), REG_ACCESS_METHOD_GET, &mgir));
    EXPECT_EQ(0x1021, mgir.hw_info.device_id);
    EXPECT_EQ(0xb0, mgir.hw_info.device_hw_revision);
    EXPECT_EQ(0x209, mgir.hw_info.hw_dev_id);
    EXPECT_EQ(22, mgir.fw_info.major);
    EXPECT_EQ(31, mgir.fw_info.minor);
    EXPECT_EQ(100, mgir.fw_info.sub_minor);
    EXPECT_EQ(1, mgir.fw_info.secured);
    EXPECT_EQ(0, memcmp(mgir.fw_info.psid, "VTR0000000042", 13));
}

// The request frame as it lies in the mailbox: the busy bit never clears, so the
// firmware leaves it there untouched.
TEST(RegAccess, MgirGetFrameGoldenBytes)
{
    Handle h = gateway(kBusyStuck);
    ASSERT_TRUE(h);
    reg_access_hca_mgir mgir = {};
    mgir.hw_info.device_id = 0x1234;  // request fields are packed into the frame
    ASSERT_EQ(ME_ICMD_STATUS_EXECUTE_TO, reg_access_mgir(h.get(), REG_ACCESS_METHOD_GET, &mgir));
    std::vector<u_int8_t> frame(180);
    ASSERT_EQ(0, mset_addr_space(h.get(), 3));
    ASSERT_EQ(180, mread_buffer(h.get(), 0x100000, frame.data(), 180));
    mset_addr_space(h.get(), 2);
    std::vector<u_int8_t> want(180, 0);
    const u_int8_t head[] = {0x08, 0x04, 0x00, 0x00,              // operation TLV: type 1, 4 words, status 0
                             0x90, 0x20, 0x01, 0x01,              // register 0x9020, GET, class 1
                             0,    0,    0,    0,    0, 0, 0, 0,  // transaction id
                             0x18, 0x29, 0x00, 0x00,              // register TLV: type 3, (160 + 4) / 4 words
                             0x00, 0x00, 0x12, 0x34};             // MGIR: hardware revision, device id
    memcpy(want.data(), head, sizeof(head));
    EXPECT_EQ(want, frame);
}

TEST(RegAccess, TransportAndLimitPerHardwareIdAndHandle)
{
    struct Case {
        std::string name;
        int max_size;
    } cases[] = {
        {std::string("pciconf-") + kArvexa4, 756},                             // ICMD through the gateway
        {std::string("/sys/bus/pci/devices/") + kArvexa4 + "/resource0", 44},  // ICMD in CR space
        {"pciconf-0000:13:00.0", 268},                                         // tools command interface
        {"pciconf-0000:14:00.0", 268},
        {"pciconf-0000:15:00.0", 0},  // neither
    };
    for (const Case& c : cases) {
        Handle h = open_name(c.name);
        ASSERT_TRUE(h);
        EXPECT_EQ(c.max_size, mget_max_reg_size(h.get(), MACCESS_REG_METHOD_GET)) << c.name;
        EXPECT_EQ(c.max_size, mget_max_reg_size(h.get(), MACCESS_REG_METHOD_SET)) << c.name;
    }
    Handle none = open_name("pciconf-0000:15:00.0");
    ASSERT_TRUE(none);
    u_int8_t reg[8] = {};
    int status = -1;
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT,
              maccess_reg(none.get(), 0x9020, MACCESS_REG_METHOD_GET, reg, 8, 8, 8, &status));
}

TEST(RegAccess, SizeLimits)
{
    reg_access_hca_mgir mgir = {};
    Handle m = mapped(kArvexa4);
    ASSERT_TRUE(m);
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, reg_access_mgir(m.get(), REG_ACCESS_METHOD_GET, &mgir));
    Handle g = gateway(kArvexa4);
    ASSERT_TRUE(g);
    // ICSR moves only the words asked for: 185 fit the gateway's 756 bytes, 186 do not.
    reg_access_switch_icsr_ext icsr = {};
    icsr.base_address = 0x4000;
    icsr.num_reads = 185;
    ASSERT_EQ(ME_OK, reg_access_icsr(g.get(), REG_ACCESS_METHOD_GET, &icsr));
    for (u_int32_t i = 0; i < 185; ++i)
        ASSERT_EQ((0x4000 + 4 * i) ^ 0xa5a5a5a5u, icsr.data[i]) << i;
    for (u_int16_t n : {186, 257}) {
        icsr.num_reads = n;
        EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, reg_access_icsr(g.get(), REG_ACCESS_METHOD_GET, &icsr)) << n;
    }
    // the bytes read and written may not pass the register data the caller gave
    u_int8_t reg[16] = {};
    int status = -1;
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT,
              maccess_reg(g.get(), 0x9020, MACCESS_REG_METHOD_GET, reg, 16, 160, 16, &status));
}

// On a device whose busy bit never clears any transfer would end in an execution
// time-out; these refusals come first and never reach it.
TEST(RegAccess, RefusalsBeforeTheDevice)
{
    Handle h = gateway(kBusyStuck);
    ASSERT_TRUE(h);
    register_access_mfba mfba = {};
    mfba.size = 257;  // above the 256-byte data area
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, reg_access_mfba(h.get(), REG_ACCESS_METHOD_GET, &mfba));
    mfba.size = 0x1ff;
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, reg_access_mfba(h.get(), REG_ACCESS_METHOD_SET, &mfba));
    for (int method : {0, 3}) {
        reg_access_hca_mgir mgir = {};
        tools_open_mlock mlock = {};
        register_access_mfbe mfbe = {};
        EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, reg_access_mgir(h.get(), (reg_access_method_t)method, &mgir));
        EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, reg_access_secure_host(h.get(), (reg_access_method_t)method, &mlock));
        EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, reg_access_mfbe(h.get(), (reg_access_method_t)method, &mfbe));
        EXPECT_EQ(ME_REG_ACCESS_BAD_METHOD, reg_access_mfba(h.get(), (reg_access_method_t)method, &mfba));
    }
}

TEST(RegAccess, DeviceStatusIsReturnedWithTheRawStatus)
{
    Handle h = gateway(kArvexa4);
    ASSERT_TRUE(h);
    tools_open_mfmc mfmc = {};
    EXPECT_EQ(ME_REG_ACCESS_CONF_CORRUPT, reg_access_mfmc(h.get(), REG_ACCESS_METHOD_GET, &mfmc));
    u_int8_t reg[28] = {};
    int status = 0;
    EXPECT_EQ(ME_REG_ACCESS_CONF_CORRUPT,
              maccess_reg(h.get(), 0x9013, MACCESS_REG_METHOD_GET, reg, 28, 28, 28, &status));
    EXPECT_EQ(0x22, status);
    EXPECT_EQ(ME_REG_ACCESS_REG_NOT_SUPP,
              maccess_reg(h.get(), 0x1234, MACCESS_REG_METHOD_GET, reg, 28, 28, 28, &status));
    EXPECT_EQ(4, status);
}

TEST(RegAccess, FlashRegisters)
{
    Handle h = gateway(kArvexa4);
    ASSERT_TRUE(h);
    tools_open_mfpa mfpa = {};
    ASSERT_EQ(ME_OK, reg_access_mfpa_new(h.get(), REG_ACCESS_METHOD_GET, &mfpa));
    EXPECT_EQ(0xc22019u, mfpa.jedec_id);
    EXPECT_EQ(12, mfpa.sector_size);
    EXPECT_EQ(1, mfpa.flash_num);
    EXPECT_EQ(0x30000u, mfpa.capability_mask);

    register_access_mfbe mfbe = {};
    mfbe.address = 0x1000;
    ASSERT_EQ(ME_OK, reg_access_mfbe(h.get(), REG_ACCESS_METHOD_SET, &mfbe));
    register_access_mfba mfba = {};
    mfba.address = 0x1000;
    mfba.size = 16;
    for (int i = 0; i < 4; ++i) {
        mfba.data[i] = 0x11223344u * (u_int32_t)(i + 1);
    }
    ASSERT_EQ(ME_OK, reg_access_mfba(h.get(), REG_ACCESS_METHOD_SET, &mfba));
    EXPECT_EQ(0x11223344u, mfba.data[0]);  // written, not read back: still the caller's words
    register_access_mfba back = {};
    back.address = 0x1000;
    back.size = 20;
    ASSERT_EQ(ME_OK, reg_access_mfba(h.get(), REG_ACCESS_METHOD_GET, &back));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mfba.data[i], back.data[i]) << i;
    }
    EXPECT_EQ(0xffffffffu, back.data[4]);  // erased, not written
}

TEST(RegAccess, SecureHostLockAndUnlock)
{
    Handle h = gateway(kArvexa4);
    ASSERT_TRUE(h);
    tools_open_mlock lock = {};
    lock.operation = 1;
    lock.key = 0x0123456789abcdefull;
    ASSERT_EQ(ME_OK, reg_access_secure_host(h.get(), REG_ACCESS_METHOD_SET, &lock));
    tools_open_mlock state = {};
    ASSERT_EQ(ME_OK, reg_access_secure_host(h.get(), REG_ACCESS_METHOD_GET, &state));
    EXPECT_EQ(1, state.operation);
    tools_open_mlock unlock = {};
    unlock.key = 0x0123456789abcdeeull;
    EXPECT_EQ(ME_REG_ACCESS_BAD_PARAM, reg_access_secure_host(h.get(), REG_ACCESS_METHOD_SET, &unlock));
    unlock.key = lock.key;
    EXPECT_EQ(ME_OK, reg_access_secure_host(h.get(), REG_ACCESS_METHOD_SET, &unlock));
    ASSERT_EQ(ME_OK, reg_access_secure_host(h.get(), REG_ACCESS_METHOD_GET, &state));
    EXPECT_EQ(0, state.operation);
}

TEST(ToolsCmdif, MgirThroughBothMailboxes)
{
    const struct {
        const char* bdf;
        int cr_mbox;
        int sub_minor;
    } cases[] = {{"0000:13:00.0", 1, 3}, {"0000:14:00.0", -1, 4}};
    for (const auto& c : cases) {
        Handle h = gateway(c.bdf);
        ASSERT_TRUE(h);
        reg_access_hca_mgir mgir = {};
        ASSERT_EQ(ME_OK, reg_access_mgir(h.get(), REG_ACCESS_METHOD_GET, &mgir)) << c.bdf;
        EXPECT_EQ(c.cr_mbox, h->hcr_params.supp_cr_mbox) << c.bdf;
        EXPECT_EQ(2, mgir.fw_info.major);
        EXPECT_EQ(c.sub_minor, mgir.fw_info.sub_minor);
    }
}

TEST(ToolsCmdif, MailboxSizes)
{
    Handle h = gateway("0000:14:00.0");
    ASSERT_TRUE(h);
    std::vector<u_int8_t> frame(296, 0);
    // a register of 268 bytes plus its two TLVs fills the 288-byte mailbox; 276 does not fit
    EXPECT_NE(ME_BAD_PARAMS, tools_cmdif_reg_access(h.get(), frame.data(), 288, 288));
    EXPECT_EQ(ME_BAD_PARAMS, tools_cmdif_reg_access(h.get(), frame.data(), 296, 296));
    EXPECT_EQ(ME_BAD_PARAMS, tools_cmdif_send_mbox_command_int(h.get(), 0, 0x3b, 0, 4, frame.data(), 8, 8, 0, 0));
    u_int8_t out[20];
    memset(out, 0xee, sizeof(out));
    // the mailbox keeps what an earlier command wrote: read 20 bytes (three 8-byte reads)
    EXPECT_EQ(ME_OK, tools_cmdif_send_mbox_command_int(h.get(), 0, 0x71, 0, 0, out, 0, 20, 1, 0));
    EXPECT_EQ(0x83, out[2]);  // the last frame's reply: dr set, status 3 (its TLVs were all zero)
}

TEST(ToolsCmdif, InlineCommandStatus)
{
    Handle h = gateway("0000:13:00.0");
    ASSERT_TRUE(h);
    u_int64_t out = 0;
    EXPECT_EQ(ME_CMDIF_BAD_OP, tools_cmdif_send_inline_cmd(h.get(), 0, &out, 0, 0x55, 0));
    EXPECT_EQ(ME_OK, tools_cmdif_is_supported(h.get()));
    EXPECT_EQ(ME_OK, tools_cmdif_is_cr_mbox_supported(h.get()));
    Handle no_cr = gateway("0000:14:00.0");
    ASSERT_TRUE(no_cr);
    EXPECT_EQ(ME_CMDIF_NOT_SUPP, tools_cmdif_is_cr_mbox_supported(no_cr.get()));
}

TEST(ToolsCmdif, GoBitSemaphoreAndStatusFaults)
{
    u_int64_t out = 0;
    Handle stuck = gateway("0000:16:00.0");
    ASSERT_TRUE(stuck);
    EXPECT_EQ(ME_CMDIF_TOUT, tools_cmdif_send_inline_cmd(stuck.get(), 1, &out, 0, 0x70, 0));
    // the go bit is still set when the next command starts; the semaphore was released
    EXPECT_EQ(ME_CMDIF_BUSY, tools_cmdif_send_inline_cmd(stuck.get(), 1, &out, 0, 0x70, 0));

    Handle held = gateway("0000:17:00.0");
    ASSERT_TRUE(held);
    EXPECT_EQ(ME_SEM_LOCKED, tools_cmdif_is_supported(held.get()));
    EXPECT_EQ(0, mget_max_reg_size(held.get(), MACCESS_REG_METHOD_GET));

    Handle reset = gateway("0000:18:00.0");
    ASSERT_TRUE(reset);
    reg_access_hca_mgir mgir = {};
    EXPECT_EQ(ME_CMDIF_RES_STATE, tools_cmdif_is_supported(reset.get()));
    EXPECT_EQ(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, reg_access_mgir(reset.get(), REG_ACCESS_METHOD_GET, &mgir));
}

TEST(RegAccess, ErrorText)
{
    EXPECT_STREQ("Register is too large", reg_access_err2str(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT));
    EXPECT_STREQ("Bad method", reg_access_err2str(ME_REG_ACCESS_BAD_METHOD));
}

}  // namespace
