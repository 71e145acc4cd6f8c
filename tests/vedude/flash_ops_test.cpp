// Writes, erases and flash configuration against the emulated flashes: both
// access paths, several flashes, 4-byte addresses, byte-programming and Atmel
// flashes, write protection, and the failures a writer meets.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vedude/flash_lock_check.h"

#include "dev_mgt/device_models.h"
#include "reg_access/reg_access.h"
#include "vedude/vedude.h"
#include "vedude/vedude_internal.h"

namespace {

// 0000:27:00.0's flash lock is held for good: a test takes it by force; a test
// sends 0000:48:00.0 a flash block without the lease another host holds.
const testing::Environment* const kFlashLockCheck =
    testing::AddGlobalTestEnvironment(new FlashLockCheck({"0000:27:00.0", "0000:48:00.0"}));

u_int8_t pattern_byte(u_int32_t a)
{
    return (u_int8_t)((a & ~3u) >> (24 - 8 * (a & 3)));
}

struct Handle {
    vedude* mfl = nullptr;
    int rc = -1;
    explicit Handle(const char* dev, int banks = -1, flash_params_t* params = nullptr, int arv3_fw_access = 0)
    {
        rc = mf_open_adv(&mfl, dev, banks, params, 0, arv3_fw_access);
    }
    ~Handle() { mf_close(mfl); }
};

std::vector<u_int8_t> bytes_of(u_int32_t n, u_int8_t seed)
{
    std::vector<u_int8_t> v(n);
    for (u_int32_t i = 0; i < n; ++i) {
        v[i] = (u_int8_t)(i * 13 + seed);
    }
    return v;
}

std::vector<u_int8_t> read_back(vedude* mfl, u_int32_t addr, u_int32_t n)
{
    std::vector<u_int8_t> v(n);
    EXPECT_EQ(mf_read(mfl, addr, n, v.data(), false), MFE_OK);
    return v;
}

// Erase a sector, write across a page boundary, read it back; the neighbouring
// bytes stay as they were.
void erase_write_read(vedude* mfl, u_int32_t sector, u_int32_t sector_size)
{
    ASSERT_EQ(mf_erase(mfl, sector), MFE_OK);
    for (u_int8_t b : read_back(mfl, sector, sector_size)) {
        ASSERT_EQ(b, 0xff);
    }
    const std::vector<u_int8_t> data = bytes_of(600, 3);
    const u_int32_t at = sector + 0xf4;  // crosses two 256-byte pages
    ASSERT_EQ(mf_write(mfl, at, (u_int32_t)data.size(), (u_int8_t*)data.data()), MFE_OK);
    const std::vector<u_int8_t> back = read_back(mfl, sector, 0x400);
    for (u_int32_t i = 0; i < 0x400; ++i) {
        const bool inside = i >= 0xf4 && i < 0xf4 + data.size();
        ASSERT_EQ(back[i], inside ? data[i - 0xf4] : 0xff) << i;
    }
    EXPECT_EQ(pattern_byte(sector - 1), read_back(mfl, sector - 1, 1)[0]);
}

TEST(FlashWrite, GatewayAndRegisterPaths)
{
    Handle gw("0000:21:00.0");
    ASSERT_EQ(gw.rc, MFE_OK);
    erase_write_read(gw.mfl, 0x5000, 0x1000);
    Handle regs("0000:2a:00.0");
    ASSERT_EQ(regs.rc, MFE_OK) << mf_err2str(regs.rc);
    ASSERT_EQ(mf_erase(regs.mfl, 0x8000), MFE_OK);
    const std::vector<u_int8_t> data = bytes_of(300, 9);
    ASSERT_EQ(mf_write(regs.mfl, 0x8010, 300, (u_int8_t*)data.data()), MFE_OK);
    EXPECT_EQ(read_back(regs.mfl, 0x8010, 300), data);
    // Bytes that are all erased cost no transfer and change nothing.
    std::vector<u_int8_t> erased(64, 0xff);
    EXPECT_EQ(mf_write(regs.mfl, 0x9000, 64, erased.data()), MFE_OK);
}

TEST(FlashWrite, EachFlashKeepsItsOwnContents)
{
    // Two flashes behind the gateway.
    Handle gw("0000:22:00.0", 2);
    ASSERT_EQ(gw.rc, MFE_OK);
    const u_int32_t bank1 = 1u << 20;
    ASSERT_EQ(mf_erase(gw.mfl, bank1 + 0x2000), MFE_OK);
    EXPECT_EQ(read_back(gw.mfl, 0x2000, 4)[3], pattern_byte(0x2003));
    erase_write_read(gw.mfl, bank1 + 0x4000, 0x1000);

    // Two flashes served by the firmware: each starts with its own number.
    Handle regs("0000:38:00.0");
    ASSERT_EQ(regs.rc, MFE_OK) << mf_err2str(regs.rc);
    ASSERT_EQ(regs.mfl->attr.banks_num, 2);
    EXPECT_EQ(read_back(regs.mfl, 0, 4), (std::vector<u_int8_t>{0, 0, 0, 0}));
    EXPECT_EQ(read_back(regs.mfl, bank1 + 8, 4), (std::vector<u_int8_t>{1, 0, 0, 8}));
    ASSERT_EQ(mf_erase(regs.mfl, bank1), MFE_OK);
    EXPECT_EQ(read_back(regs.mfl, bank1 + 8, 4), (std::vector<u_int8_t>{0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(read_back(regs.mfl, 8, 4), (std::vector<u_int8_t>{0, 0, 0, 8}));
}

// Every model that takes 4-byte flash addresses, each with a 32 MiB flash behind
// the gateway.
TEST(FlashWrite, FourByteAddressesAboveSixteenMebibytes)
{
    const struct {
        const char* model;
        const char* dev;
    } cases[] = {
        {"Arvexa6", "0000:34:00.0"},  {"Arvexa6DX", "0000:59:00.0"}, {"Arvexa6LX", "0000:5a:00.0"},
        {"Orrinth2", "0000:5b:00.0"}, {"Zephal", "0000:5c:00.0"},    {"Lumora2", "0000:5d:00.0"},
        {"Lumora3", "0000:5e:00.0"},
    };
    // A model that gains 4-byte addresses gains a case here.
    size_t four_byte_models = 0;
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        four_byte_models += dm_model_has(*m, DM_FOUR_BYTE_ADDR) ? 1 : 0;
    }
    EXPECT_EQ(four_byte_models, sizeof(cases) / sizeof(cases[0]));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Handle h(c.dev);
        ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
        EXPECT_STREQ(h.mfl->attr.type_str, "MX25Lxxx");
        EXPECT_TRUE(is_x_byte_address_access_commands(h.mfl, 4));
        const u_int32_t high = 0x1800000;
        std::vector<u_int8_t> b = read_back(h.mfl, high + 0x40, 8);
        for (u_int32_t i = 0; i < 8; ++i) {
            ASSERT_EQ(b[i], pattern_byte(high + 0x40 + i)) << i;
        }
        erase_write_read(h.mfl, high + 0x1000, 0x1000);
        EXPECT_EQ(read_back(h.mfl, 0x801000, 4)[3], pattern_byte(0x801003));  // the low alias is untouched
    }
}

// A gateway that sends only 3 address bytes reaches 16 MiB: a larger flash is
// refused at opening (identified or described by the caller), with the reason,
// rather than read, written and erased at its bottom half. Through the flash
// registers the firmware addresses all of it.
TEST(FlashWrite, ThreeByteDevicesAndFlashesAboveSixteenMebibytes)
{
    flash_params_t described = {"MX25Lxxx", 25, 1};
    for (flash_params_t* params : {(flash_params_t*)nullptr, &described}) {
        testing::internal::CaptureStderr();
        Handle h("0000:3b:00.0", -1, params);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.rc, MFE_UNSUPPORTED_FLASH_TOPOLOGY) << mf_err2str(h.rc);
        const char* why =
            "The flash is 32 MiB, but this device sends only 3-byte flash addresses, which reach 16 MiB; "
            "it has no 4-byte addressing.";
        ASSERT_NE(h.mfl, nullptr);
        EXPECT_STREQ(h.mfl->last_err_str, why);
        EXPECT_EQ(err, std::string("-E- ") + why + "\n");
    }
    // The same flash, read as 16 MiB by a caller who says so, is its bottom half.
    flash_params_t low = {"MX25L16xxx", 24, 1};
    Handle part("0000:3b:00.0", -1, &low);
    ASSERT_EQ(part.rc, MFE_OK) << mf_err2str(part.rc);
    EXPECT_EQ(part.mfl->attr.size, 16u << 20);
    EXPECT_TRUE(is_x_byte_address_access_commands(part.mfl, 3));
    EXPECT_EQ(read_back(part.mfl, (16u << 20) - 4, 4)[3], pattern_byte((16u << 20) - 1));

    Handle regs("0000:3c:00.0");
    ASSERT_EQ(regs.rc, MFE_OK) << mf_err2str(regs.rc);
    EXPECT_EQ(regs.mfl->attr.size, 32u << 20);
    const u_int32_t high = 0x1800000;
    ASSERT_EQ(mf_erase(regs.mfl, high), MFE_OK);
    const std::vector<u_int8_t> data = bytes_of(64, 5);
    ASSERT_EQ(mf_write(regs.mfl, high + 0x40, 64, (u_int8_t*)data.data()), MFE_OK);
    EXPECT_EQ(read_back(regs.mfl, high + 0x40, 64), data);
    EXPECT_EQ(read_back(regs.mfl, high - 0x1000000 + 0x40, 4), (std::vector<u_int8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST(FlashWrite, ByteProgrammingAndAtmelFlashes)
{
    Handle sst("0000:32:00.0");
    ASSERT_EQ(sst.rc, MFE_OK) << mf_err2str(sst.rc);
    EXPECT_STREQ(sst.mfl->attr.type_str, "SST25VFxx");
    EXPECT_EQ(sst.mfl->attr.size, 2u << 20);
    EXPECT_EQ(sst.mfl->attr.command_set, 0x81);
    const std::vector<u_int8_t> data = bytes_of(40, 1);
    ASSERT_EQ(mf_write(sst.mfl, 0x10008, 40, (u_int8_t*)data.data()), MFE_OK);
    EXPECT_EQ(read_back(sst.mfl, 0x10008, 40), data);
    ASSERT_EQ(mf_erase(sst.mfl, 0x10000), MFE_OK);  // 64 KiB sectors
    EXPECT_EQ(read_back(sst.mfl, 0x10008, 4), (std::vector<u_int8_t>{0xff, 0xff, 0xff, 0xff}));

    // The Atmel flash comes up protected; identification unprotects it.
    Handle atmel("0000:33:00.0");
    ASSERT_EQ(atmel.rc, MFE_OK) << mf_err2str(atmel.rc);
    EXPECT_STREQ(atmel.mfl->attr.type_str, "AT25DFxxx");
    EXPECT_EQ(atmel.mfl->attr.size, 1u << 20);
    erase_write_read(atmel.mfl, 0x7000, 0x1000);
}

TEST(FlashProtect, ProtectedSectorsStayAsTheyAre)
{
    Handle h("0000:30:00.0");
    ASSERT_EQ(h.rc, MFE_OK);
    write_protect_info_t top4 = {0, 0, 4};
    ASSERT_EQ(mf_set_write_protect(h.mfl, 0, &top4), MFE_OK);
    write_protect_info_t got = {9, 9, 9};
    ASSERT_EQ(mf_get_write_protect(h.mfl, 0, &got), MFE_OK);
    EXPECT_EQ(got.sectors_num, 4);
    EXPECT_EQ(got.is_bottom, 0);
    EXPECT_EQ(got.is_subsector, 0);

    // The top 256 KiB: an erase leaves the data, a write fails its check.
    const u_int32_t inside = (1u << 20) - 0x10000;
    ASSERT_EQ(mf_erase(h.mfl, inside), MFE_OK);
    EXPECT_EQ(read_back(h.mfl, inside, 4)[3], pattern_byte(inside + 3));
    std::vector<u_int8_t> zeros(16, 0);
    EXPECT_EQ(mf_write(h.mfl, inside + 0x100, 16, zeros.data()), MFE_VERIFY_ERROR);
    EXPECT_EQ(read_back(h.mfl, inside + 0x100, 4)[3], pattern_byte(inside + 0x103));
    // Below it the flash is writable.
    erase_write_read(h.mfl, inside - 0x40000, 0x1000);

    write_protect_info_t off = {0, 0, 0};
    ASSERT_EQ(mf_set_write_protect(h.mfl, 0, &off), MFE_OK);
    ASSERT_EQ(mf_erase(h.mfl, inside), MFE_OK);
    EXPECT_EQ(read_back(h.mfl, inside, 4), (std::vector<u_int8_t>{0xff, 0xff, 0xff, 0xff}));

    struct Case {
        write_protect_info_t info;
        u_int8_t bank;
        int rc;
    } refused[] = {
        {{0, 0, 3}, 0, MFE_SECTORS_NUM_NOT_POWER_OF_TWO},
        {{0, 0, 128}, 0, MFE_EXCEED_SECTORS_MAX_NUM},
        {{1, 0, 16}, 0, MFE_EXCEED_SUBSECTORS_MAX_NUM},
        {{0, 0, 4}, 1, MFE_FLASH_NOT_EXIST},
    };
    for (Case& c : refused) {
        EXPECT_EQ(mf_set_write_protect(h.mfl, c.bank, &c.info), c.rc) << int(c.info.sectors_num);
    }
}

// A protection another tool set is read with all the block-protect bits the
// family has (BP3 on Macronix); a value past the flash's size protects the
// whole flash and reads as its sector count (16 on 1 MiB), and a count beyond
// what the record can hold is an error, not a count cut to none.
TEST(FlashProtect, ProtectionSetElsewhereIsReadWhole)
{
    struct Case {
        const char* what;
        const char* bdf;
        int rc;
        u_int8_t sectors;
    } cases[] = {
        {"1 MiB Macronix, BP3 alone", "0000:50:00.0", MFE_OK, 16},
        {"1 MiB Macronix, block-protect value 9", "0000:51:00.0", MFE_OK, 16},
        {"1 MiB Macronix, block-protect value 6", "0000:58:00.0", MFE_OK, 16},
        {"16 MiB S25FLxxx, block-protect value 7", "0000:52:00.0", MFE_EXCEED_SECTORS_MAX_NUM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.bdf);
        ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
        write_protect_info_t got = {0, 0, 0};
        const int rc = mf_get_write_protect(h.mfl, 0, &got);
        EXPECT_EQ(rc, c.rc) << mf_err2str(rc);
        if (c.rc == MFE_OK) {
            EXPECT_EQ(got.sectors_num, c.sectors);
        }
        // The flash is protected indeed: an erase leaves its first sector as it was.
        ASSERT_EQ(mf_erase(h.mfl, 0), MFE_OK);
        EXPECT_EQ(read_back(h.mfl, 0, 4)[3], pattern_byte(3));
    }
}

TEST(FlashConfig, QuadEnableAndDummyCyclesOnBothPaths)
{
    Handle mx("0000:21:00.0");  // quad enable in status register 1
    ASSERT_EQ(mx.rc, MFE_OK);
    u_int8_t q = 9;
    ASSERT_EQ(mf_get_quad_en(mx.mfl, &q), MFE_OK);
    EXPECT_EQ(q, 0);
    ASSERT_EQ(mf_set_quad_en(mx.mfl, 1), MFE_OK);
    ASSERT_EQ(mf_get_quad_en(mx.mfl, &q), MFE_OK);
    EXPECT_EQ(q, 1);
    u_int8_t cycles = 0;
    EXPECT_EQ(mf_get_dummy_cycles(mx.mfl, &cycles), MFE_NOT_SUPPORTED_OPERATION);

    Handle micron("0000:31:00.0");  // both in the non-volatile configuration
    ASSERT_EQ(micron.rc, MFE_OK);
    ASSERT_EQ(mf_set_dummy_cycles(micron.mfl, 10), MFE_OK);
    ASSERT_EQ(mf_get_dummy_cycles(micron.mfl, &cycles), MFE_OK);
    EXPECT_EQ(cycles, 10);
    EXPECT_EQ(mf_set_dummy_cycles(micron.mfl, 16), MFE_BAD_PARAMS);
    ASSERT_EQ(mf_set_quad_en(micron.mfl, 1), MFE_OK);
    ASSERT_EQ(mf_get_quad_en(micron.mfl, &q), MFE_OK);
    EXPECT_EQ(q, 1);
    ASSERT_EQ(mf_get_dummy_cycles(micron.mfl, &cycles), MFE_OK);
    EXPECT_EQ(cycles, 10);  // the quad bit left the cycles alone

    // Through MFMC: the firmware's settings, per flash.
    Handle regs("0000:38:00.0");
    ASSERT_EQ(regs.rc, MFE_OK);
    ASSERT_EQ(mf_set_quad_en(regs.mfl, 1), MFE_OK);
    ASSERT_EQ(mf_get_quad_en(regs.mfl, &q), MFE_OK);
    EXPECT_EQ(q, 1);
    EXPECT_EQ(mf_get_dummy_cycles(regs.mfl, &cycles), MFE_NOT_SUPPORTED_OPERATION);
    write_protect_info_t top = {0, 0, 8};
    ASSERT_EQ(mf_set_write_protect(regs.mfl, 1, &top), MFE_OK);
    write_protect_info_t got = {0, 0, 0};
    ASSERT_EQ(mf_get_write_protect(regs.mfl, 1, &got), MFE_OK);
    EXPECT_EQ(got.sectors_num, 8);
    ASSERT_EQ(mf_get_write_protect(regs.mfl, 0, &got), MFE_OK);
    EXPECT_EQ(got.sectors_num, 0);
    // The firmware refuses an erase of the protected top of flash 1.
    EXPECT_NE(mf_erase(regs.mfl, (2u << 20) - 0x1000), MFE_OK);
    write_protect_info_t bottom = {0, 1, 4};
    EXPECT_EQ(mf_set_write_protect(regs.mfl, 0, &bottom), MFE_NOT_SUPPORTED_OPERATION);
}

TEST(FlashWrite, WriteInProgressThatNeverEnds)
{
    Handle h("0000:35:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    std::vector<u_int8_t> zeros(16, 0);
    EXPECT_EQ(mf_write(h.mfl, 0x100, 16, zeros.data()), MFE_WRITE_TIMEOUT);
    EXPECT_EQ(mf_erase(h.mfl, 0x1000), MFE_WRITE_TIMEOUT);
    // A register write of three bytes is refused after the write enable.
    EXPECT_EQ(arvx_spi_write_status_reg(h.mfl, 0, SFC_WRSR, 3), MFE_NOT_SUPPORTED_OPERATION);
}

}  // namespace

// The family layers and access modes: each opens in its own mode with its flashes,
// and an erase and a write in its last flash change only that sector.
TEST(FlashFamilies, EachLayerErasesAndWritesItsOwnSector)
{
    struct Case {
        const char* what;
        const char* bdf;
        int arv3_fw_access;
        int mode;
        int banks;
    } cases[] = {
        // A fifth-generation device keeps the ICMD mode when it drives the gateway itself.
        {"fifth generation, gateway, two chip selects", "0000:22:00.0", 0, FW_ACCESS_ICMD, 2},
        {"fifth generation, ICMD", "0000:2a:00.0", 0, FW_ACCESS_ICMD, 1},
        // Kelvane: each flash behind its own chip-select enable.
        {"Kelvane, two chip selects", "0000:43:00.0", 0, FW_ACCESS_DIRECT, 2},
        {"TessaroIV, gateway", "0000:44:00.0", 0, FW_ACCESS_DIRECT, 1},
        {"third generation, tools interface", "0000:45:00.0", 1, FW_ACCESS_TOOLS_CMDIF, 1},
        // Reached by LID: the gateway's CR words in datagrams, or, while the
        // firmware uses the flash, the flash registers in register datagrams.
        {"in-band, gateway", "lid-0x46", 0, FW_ACCESS_INBAND, 1},
        {"in-band, flash registers", "lid-0x47", 0, FW_ACCESS_INBAND, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.bdf, c.banks > 1 ? c.banks : -1, nullptr, c.arv3_fw_access);
        ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
        int mode = -1;
        ASSERT_EQ(mf_get_opt(h.mfl, MFO_FW_ACCESS_TYPE_BY_MFILE, &mode), MFE_OK);
        EXPECT_EQ(mode, c.mode);
        ASSERT_EQ(h.mfl->attr.banks_num, c.banks);
        const u_int32_t sector = (u_int32_t)(c.banks - 1) * (u_int32_t)h.mfl->attr.bank_size + 0x3000;
        const std::vector<u_int8_t> before = read_back(h.mfl, sector - 0x10, 0x1020);
        ASSERT_EQ(mf_erase(h.mfl, sector), MFE_OK);
        const std::vector<u_int8_t> data = bytes_of(300, 7);
        ASSERT_EQ(mf_write(h.mfl, sector + 0x20, 300, (u_int8_t*)data.data()), MFE_OK);
        const std::vector<u_int8_t> after = read_back(h.mfl, sector - 0x10, 0x1020);
        for (u_int32_t i = 0; i < after.size(); ++i) {
            const u_int32_t off = i - 0x10;  // from the sector's start
            const bool inside = i >= 0x10 && i < 0x1010;
            const bool written = inside && off >= 0x20 && off < 0x20 + 300;
            ASSERT_EQ(after[i], written ? data[off - 0x20] : inside ? 0xff : before[i]) << i;
        }
        if (c.banks > 1) {
            // The first flash keeps what it held there.
            EXPECT_EQ(read_back(h.mfl, 0x3000, 4)[3], pattern_byte(0x3003));
        }
    }
}

// Erases of a fixed size, on a flash with separate sector and subsector erase and
// on one without.
TEST(FlashFamilies, FourAndSixtyFourKibibyteErases)
{
    Handle h("0000:37:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    struct Case {
        int (*erase)(vedude*, u_int32_t);
        u_int32_t at, erased;
    } cases[] = {{mf_erase_4k_sector, 0x41000, 0x1000}, {mf_erase_64k_sector, 0x50000, 0x10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.erased);
        ASSERT_EQ(c.erase(h.mfl, c.at + 0x10), MFE_OK);  // the block holding the address
        const std::vector<u_int8_t> b = read_back(h.mfl, c.at - 4, c.erased + 8);
        for (u_int32_t i = 0; i < b.size(); ++i) {
            const bool erased = i >= 4 && i < c.erased + 4;
            ASSERT_EQ(b[i], erased ? 0xff : pattern_byte(c.at - 4 + i)) << i;
        }
    }
    Handle plain("0000:40:00.0");
    ASSERT_EQ(plain.rc, MFE_OK) << mf_err2str(plain.rc);
    EXPECT_STREQ(plain.mfl->attr.type_str, "M25Pxx");
    EXPECT_EQ(mf_erase_4k_sector(plain.mfl, 0), MFE_UNSUPPORTED_ERASE_OPERATION);
    EXPECT_EQ(mf_erase_64k_sector(plain.mfl, 0), MFE_UNSUPPORTED_ERASE_OPERATION);
    EXPECT_EQ(read_back(plain.mfl, 0, 4)[3], pattern_byte(3));
}

// VEDUDE_BANK_DEBUG bounds the flash a selection may name: 0 refuses the second
// of two flashes while they are identified, 1 allows it.
TEST(FlashFamilies, BankDebugLimit)
{
    struct Case {
        const char* limit;
        int rc;
    } cases[] = {{"0", MFE_ILLEGAL_BANK_NUM}, {"1", MFE_OK}};
    for (const Case& c : cases) {
        setenv("VEDUDE_BANK_DEBUG", c.limit, 1);
        testing::internal::CaptureStderr();
        Handle h("0000:22:00.0", 2);
        testing::internal::GetCapturedStderr();
        unsetenv("VEDUDE_BANK_DEBUG");
        EXPECT_EQ(h.rc, c.rc) << c.limit << ": " << mf_err2str(h.rc);
    }
}

// In-band, the flash registers travel in register datagrams, whose 64 bytes
// hold 44 bytes of register data: blocks of 32 bytes. The flash data moves only
// under the flash-programming lease: a lease another host holds refuses the
// opening, and the firmware refuses a block sent without it.
TEST(FlashFamilies, InBandBlocksAndTheFlashProgrammingLease)
{
    Handle regs("lid-0x47");
    ASSERT_EQ(regs.rc, MFE_OK) << mf_err2str(regs.rc);
    EXPECT_STREQ(regs.mfl->attr.type_str, "MX25L16xxx");
    EXPECT_EQ(regs.mfl->supp_sr_mod, 0);
    EXPECT_EQ(regs.mfl->attr.block_write, 32);
    EXPECT_EQ(regs.mfl->attr.page_write, 32);
    // What the firmware's flash registers do not offer in-band either.
    u_int8_t cycles = 0;
    EXPECT_EQ(mf_get_dummy_cycles(regs.mfl, &cycles), MFE_NOT_SUPPORTED_OPERATION);

    // A larger block does not fit a register datagram.
    register_access_mfba mfba;
    memset(&mfba, 0, sizeof mfba);
    mfba.size = 64;
    EXPECT_EQ(reg_access_mfba(mf_get_mfile(regs.mfl), REG_ACCESS_METHOD_GET, &mfba), ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT);

    Handle gw("lid-0x46");
    ASSERT_EQ(gw.rc, MFE_OK) << mf_err2str(gw.rc);
    EXPECT_STREQ(gw.mfl->attr.type_str, "MX25L16xxx");
    EXPECT_EQ(gw.mfl->supp_sr_mod, 1);
    EXPECT_EQ(gw.mfl->attr.block_write, 16);

    Handle held("lid-0x48");
    EXPECT_EQ(held.rc, MFE_SEM_LOCKED) << mf_err2str(held.rc);
    mfile* mf = mopen("lid-0x48");
    ASSERT_NE(mf, nullptr);
    memset(&mfba, 0, sizeof mfba);
    mfba.size = 16;
    EXPECT_EQ(reg_access_mfba(mf, REG_ACCESS_METHOD_GET, &mfba), ME_REG_ACCESS_DEV_BUSY);
    mclose(mf);
}
