// Flash library against the emulated flash: identification, bank and size
// handling, reads across block and bank boundaries, locks, the flash registers.
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelk/pelk_ul/icmd.h"
#include "vedude/vedude.h"
#include "vedude/vedude_internal.h"
#include "tests/vedude/flash_lock_check.h"

namespace {

// 0000:27:00.0's flash lock is held for good: a test takes it by force.
const testing::Environment* const kFlashLockCheck =
    testing::AddGlobalTestEnvironment(new FlashLockCheck({"0000:27:00.0"}));

// The emulated pattern: each big-endian word holds its own linear address.
u_int8_t pattern_byte(u_int32_t a)
{
    // Clearing the two low bits gives the word's address, and those bits pick the byte, most
    // significant first. For a = 0x1236 the word is 0x1234, a & 3 is 2, the shift is 8 and the
    // result is 0x12.
    const u_int32_t word = a & ~3u;
    return (u_int8_t)(word >> (24 - 8 * (a & 3)));
}

// Opens a flash in the constructor and closes it in the destructor, also when the open failed, so
// rc has to be checked before mfl is used for flash calls. With banks left at -1 the count comes
// from VEDUDE_BANKS or, without it, from the device default.
struct Handle {
    vedude* mfl = nullptr;
    int rc = -1;
    explicit Handle(const char* dev, int banks = -1) { rc = mf_open_adv(&mfl, dev, banks, nullptr, 0, 0); }
    ~Handle() { mf_close(mfl); }
};

// A common id holds vendor, type and capacity in its three upper bytes: 0xc2201400 gives 0xc2,
// 0x20 and 0x14. For vendor 0x1f the second byte is divided instead: 0x45 is 010 00101 in binary,
// so the type is 2 and size code 5 gives capacity 20. Code 7 gives 22, and code 8 is refused.
TEST(FlashTable, DecodesIdentificationBytes)
{
    struct Case {
        u_int32_t jedec;
        int rc;
        u_int8_t vendor, type, capacity;
    } cases[] = {
        {0xc2201400, MFE_OK, 0xc2, 0x20, 0x14},
        {0x1f450000, MFE_OK, 0x1f, 0x02, 20},  // Atmel: type in bits 23-21, size code 5
        {0x1f470000, MFE_OK, 0x1f, 0x02, 22},
        {0x1f480000, MFE_UNSUPPORTED_FLASH_TOPOLOGY, 0x1f, 0x02, 0},
    };
    for (const Case& c : cases) {
        u_int8_t v = 0, t = 0, cap = 0;
        EXPECT_EQ(get_info_from_jededc_id(c.jedec, &v, &t, &cap), c.rc) << std::hex << c.jedec;
        EXPECT_EQ(v, c.vendor);
        EXPECT_EQ(t, c.type);
        // A refused size code still has to deliver vendor and type, so just the capacity goes
        // unchecked on failure.
        if (c.rc == MFE_OK) {
            EXPECT_EQ(cap, c.capacity);
        }
    }
    int log2 = 0;
    EXPECT_EQ(get_log2size_by_vendor_type_density(0xbf, 0x25, 0x8e, &log2), MFE_OK);
    EXPECT_EQ(log2, 20);
    EXPECT_EQ(get_log2size_by_vendor_type_density(0xbf, 0x25, 0x42, &log2), MFE_UNSUPPORTED_FLASH_TOPOLOGY);
}

// Vendor and type alone do not settle the row, since one pair can appear in several rows with
// different densities. Vendor 0xc2 with type 0x20 gives MX25L16xxx at 2^24 bytes and MX25Lxxx at
// 2^25, where addresses no longer fit three bytes and the erase command goes from 0x20 to 0x21. A
// density in no matching row is an error even when the pair is known.
TEST(FlashTable, FirstRowWithTheDensityWins)
{
    struct Case {
        u_int8_t vendor, type, log2;
        int rc;
        const char* name;
        int erase;
    } cases[] = {
        {0xef, 0x70, 24, MFE_OK, "W25Qxxx", 0x20},
        {0xef, 0x70, 25, MFE_OK, "W25Qxxx", 0x21},
        {0xc2, 0x20, 24, MFE_OK, "MX25L16xxx", 0x20},
        {0xc2, 0x20, 25, MFE_OK, "MX25Lxxx", 0x21},
        {0xc2, 0x20, 26, MFE_UNSUPPORTED_FLASH_TYPE, nullptr, 0},
        {0xc2, 0x20, 200, MFE_UNSUPPORTED_FLASH_TYPE, nullptr, 0},
        {0x01, 0x60, 20, MFE_UNSUPPORTED_FLASH_TYPE, nullptr, 0},
    };
    for (const Case& c : cases) {
        unsigned row = 99;
        // Stops the test on a wrong result, because row may still be 99 and must not be used to
        // look up a table row.
        ASSERT_EQ(get_type_index_by_vendor_type_density(c.vendor, c.type, c.log2, &row), c.rc) << int(c.log2);
        if (c.name) {
            EXPECT_STREQ(flash_table_row(row)->name, c.name);
            EXPECT_EQ(flash_table_row(row)->erase_command, c.erase);
        }
    }
    unsigned row = 0;
    EXPECT_EQ(get_type_index_by_name("W25Qxxx", &row), MFE_OK);
    EXPECT_EQ(row, 6u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_type_index_by_name("nope", &row), MFE_UNSUPPORTED_FLASH_TYPE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "-E- The flash name \"nope\" is unknown\n.");
}

TEST(FlashTable, StatusTextsAndOptions)
{
    EXPECT_STREQ(mf_err2str(22), "MFE_HW_ACCESS_DISABLED");
    EXPECT_STREQ(mf_err2str(1), "MFE_GENERAL_ERROR");
    EXPECT_STREQ(mf_err2str(68), "Direct flash access is not supported.");
    for (int code : {26, 69, 70, -1, 1000}) {
        EXPECT_STREQ(mf_err2str(code), "Unknown error") << code;
    }
    EXPECT_EQ(MError2MfError(ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT), MFE_REG_ACCESS_SIZE_EXCCEEDS_LIMIT);
    EXPECT_EQ(MError2MfError(ME_ICMD_STATUS_SEMAPHORE_TO), MFE_SEM_LOCKED);
    EXPECT_EQ(MError2MfError(ME_TIMEOUT), MFE_INVAL);
    vedude h;
    memset(&h, 0, sizeof h);
    // Option numbers index the handle's opts array, so values past either end have to be refused.
    // A zeroed handle without a device is enough to check that.
    EXPECT_EQ(mf_set_opt(&h, (MfOpt)12, 1), MFE_BAD_PARAMS);
    EXPECT_EQ(mf_set_opt(&h, (MfOpt)-1, 1), MFE_BAD_PARAMS);
    // The two names with their separators take 17 characters and the terminator one more. The next
    // name does not fit in the 6 bytes left and is dropped whole instead of being cut.
    char list[24];
    mf_flash_list(list, sizeof list);
    EXPECT_STREQ(list, "M25PXxx, M25Pxx, ");
    EXPECT_EQ(log2up(16), 4u);
    EXPECT_EQ(log2up(17), 5u);
}

// The flash I/O class's port number: 0 on the two switches that drive their
// flash through their own gateway (TessaroIV 435, Kelvane 581), 2 on every other
// device, listed or not.
TEST(FlashTable, PortNumberByHardwareId)
{
    // 435 is 0x1b3, so the entry 0x1b3 + 1 probes the id next to a special one and shows that the
    // match is exact. Ids such as 0xcafe and 0 cover the default.
    struct Case {
        u_int32_t hw_id;
        u_int32_t port;
    } cases[] = {
        {435, 0},   {581, 0},    {0x190, 2},  {0x1f5, 2},     {0x1f7, 2}, {0x1ff, 2}, {0x209, 2},
        {0x20b, 2}, {0x20d, 2},  {0x20f, 2},  {0x211, 2},     {0x212, 2}, {0x214, 2}, {0x216, 2},
        {0x247, 2}, {0x249, 2},  {0x24b, 2},  {0x24d, 2},     {0x24e, 2}, {0x250, 2}, {0xcafe, 2},
        {0xfff, 2}, {0x1234, 2}, {0xffff, 2}, {0x1b3 + 1, 2}, {0, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flash_port_num(c.hw_id), c.port) << std::hex << c.hw_id;
    }
}

TEST(FlashOpen, IdentifiesOneFlashBehindTheGateway)
{
    Handle h("0000:21:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    flash_attr a;
    ASSERT_EQ(mf_get_attr(h.mfl, &a), MFE_OK);
    EXPECT_STREQ(a.type_str, "MX25L16xxx");
    EXPECT_EQ(a.size, 1u << 20);
    EXPECT_EQ(a.banks_num, 1);
    EXPECT_EQ(a.block_write, 16);
    EXPECT_EQ(a.hw_dev_id, 0x209u);
    EXPECT_EQ(h.mfl->supp_sr_mod, 1);
    EXPECT_TRUE(is_x_byte_address_access_commands(h.mfl, 3));
    EXPECT_NE(mf_get_mfile(h.mfl), nullptr);
}

TEST(FlashRead, PartialBlocksAndTheEndOfTheFlash)
{
    Handle h("0000:21:00.0");
    ASSERT_EQ(h.rc, MFE_OK);
    // With 16-byte blocks, {14, 4} takes two bytes from each side of a boundary. {0x1000 - 7, 40}
    // needs 7 bytes of one block, two whole blocks and 1 byte of a fourth. The entry at (1u << 20)
    // - 20 ends exactly on the last byte of the flash.
    struct Case {
        u_int32_t addr, len;
    } cases[] = {{3, 5}, {0, 16}, {14, 4}, {0x1000 - 7, 40}, {(1u << 20) - 20, 20}, {0x100, 256}};
    for (const Case& c : cases) {
        // The fill value 0xee does not occur in the expected data, so a byte the read leaves out
        // fails the comparison.
        std::vector<u_int8_t> buf(c.len, 0xee);
        ASSERT_EQ(mf_read(h.mfl, c.addr, c.len, buf.data(), false), MFE_OK) << c.addr;
        for (u_int32_t i = 0; i < c.len; ++i) {
            ASSERT_EQ(buf[i], pattern_byte(c.addr + i)) << c.addr << "+" << i;
        }
    }
    u_int8_t b[8];
    EXPECT_EQ(mf_read(h.mfl, (1u << 20) - 4, 5, b, false), MFE_OUT_OF_RANGE);
    EXPECT_EQ(mf_read(h.mfl, 1u << 20, 1, b, false), MFE_OUT_OF_RANGE);
    // A length whose 32-bit sum with the address wraps is still out of range.
    EXPECT_EQ(mf_read(h.mfl, 4, 0xfffffffe, b, false), MFE_OUT_OF_RANGE);
    EXPECT_EQ(mf_read(h.mfl, 0, 0, b, false), MFE_OK);
}

TEST(FlashOpen, BanksFromTheCallerAndTheEnvironment)
{
    {
        Handle h("0000:22:00.0");  // two flashes, but the device default is one
        ASSERT_EQ(h.rc, MFE_OK);
        EXPECT_EQ(h.mfl->attr.size, 1u << 20);
        EXPECT_EQ(h.mfl->opts[MFO_USER_BANKS_NUM], 0);
    }
    // Numbers out of range and text that is not wholly a number are skipped without an error, and
    // the open goes on with the device default of one bank. In particular "2x" must not be taken
    // as 2.
    for (const char* ignored : {"0", "17", "two", "2x"}) {
        setenv("VEDUDE_BANKS", ignored, 1);
        Handle h("0000:22:00.0");
        ASSERT_EQ(h.rc, MFE_OK);
        EXPECT_EQ(h.mfl->opts[MFO_NUM_OF_BANKS], 1) << ignored;
    }
    setenv("VEDUDE_BANKS", "2", 1);
    {
        Handle h("0000:22:00.0");
        ASSERT_EQ(h.rc, MFE_OK);
        EXPECT_EQ(h.mfl->attr.size, 2u << 20);
        EXPECT_EQ(h.mfl->attr.banks_num, 2);
        EXPECT_EQ(h.mfl->opts[MFO_USER_BANKS_NUM], 1);
        // A read across the bank boundary continues in the second flash.
        std::vector<u_int8_t> buf(64);
        // Starts 30 bytes before the end of the first flash, so 34 of the 64 bytes come from the
        // second. A read that wrapped back to the first flash would return words counting from 0
        // again instead of from 0x100000.
        const u_int32_t addr = (1u << 20) - 30;
        ASSERT_EQ(mf_read(h.mfl, addr, 64, buf.data(), false), MFE_OK);
        for (u_int32_t i = 0; i < 64; ++i) {
            ASSERT_EQ(buf[i], pattern_byte(addr + i)) << i;
        }
    }
    // The variable holds for the whole process, and later opens with banks at -1 would otherwise
    // pick up two banks.
    unsetenv("VEDUDE_BANKS");
}

TEST(FlashOpen, FlashesMustMatch)
{
    struct Case {
        const char* dev;
        int rc;
        const char* message;
    } cases[] = {
        {"0000:23:00.0", MFE_UNSUPPORTED_FLASH_TOPOLOGY,
         "-E- SPI flash #1 (type: W25QxxBV)differs in type from SPI flash #0(type: MX25L16xxx). All flash devices "
         "must be of the same type.\n"},
        {"0000:24:00.0", MFE_UNSUPPORTED_FLASH_TOPOLOGY,
         "-E- SPI flash #1 (log2size: 0x14) differs in size from SPI flash #0 (log2size: 0x15). All flash devices "
         "must be of the same size.\n"},
        {"0000:2b:00.0", MFE_UNSUPPORTED_FLASH_TYPE,
         "-E- SPI flash #0 (vendor: 0xff, memory type: 0xff, es: 0x12) is not supported.\n"},
    };
    for (const Case& c : cases) {
        // The capture has to begin before the Handle is constructed, since the messages are
        // written during the open.
        testing::internal::CaptureStderr();
        Handle h(c.dev, 2);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.rc, c.rc) << c.dev << ": " << mf_err2str(h.rc);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    Handle h("0000:25:00.0", 2);  // the second flash is missing: one bank
    ASSERT_EQ(h.rc, MFE_OK);
    EXPECT_EQ(h.mfl->attr.banks_num, 1);
    EXPECT_EQ(h.mfl->attr.size, 1u << 20);
}

// A flash that answers no JEDEC identification is named by its electronic
// signature: 0x10..0x16 is an M25Pxx of 2^(signature + 1) bytes.
TEST(FlashOpen, OldFlashNamedByItsSignature)
{
    // A signature of 0x13 is 19, which gives 2^20 bytes, and 0x14 gives 2^21.
    struct Case {
        const char* bdf;
        u_int32_t size;
    } cases[] = {{"0000:53:00.0", 1u << 20}, {"0000:54:00.0", 2u << 20}};
    for (const Case& c : cases) {
        Handle h(c.bdf);
        ASSERT_EQ(h.rc, MFE_OK) << c.bdf << ": " << mf_err2str(h.rc);
        EXPECT_STREQ(h.mfl->attr.type_str, "M25Pxx");
        EXPECT_EQ(h.mfl->attr.size, c.size);
        EXPECT_EQ(h.mfl->attr.sector_size, 0x10000u);
        u_int8_t b[4];
        // Reads the last word to show that the reported size is backed by flash. Its low byte is
        // 0xfc for both sizes, which an erased 0xff would not match.
        ASSERT_EQ(mf_read(h.mfl, c.size - 4, 4, b, false), MFE_OK);
        EXPECT_EQ(b[3], pattern_byte(c.size - 1));
    }
}

TEST(FlashGateway, BusyBitThatNeverClearsAndAHeldLock)
{
    // Identification already goes through the gateway, so both faults come out as the result of
    // the open, and under different codes: a gateway that stays busy times out, a lock held
    // elsewhere is reported as locked.
    Handle busy("0000:26:00.0");
    EXPECT_EQ(busy.rc, MFE_TIMEOUT);
    Handle held("0000:27:00.0");
    EXPECT_EQ(held.rc, MFE_SEM_LOCKED);
}

TEST(FlashGateway, EraseWriteAndReadBack)
{
    Handle h("0000:21:00.0");
    ASSERT_EQ(h.rc, MFE_OK);
    // 0x3000 is aligned to the 4096 bytes expected to be erased, and lies outside the ranges that
    // the partial-block read test checks on the same device.
    const u_int32_t sector = 0x3000;
    // Programming NOR flash can only turn ones into zeros, so the sector is erased to 0xff before
    // new data goes in.
    ASSERT_EQ(mf_erase(h.mfl, sector), MFE_OK);
    std::vector<u_int8_t> buf(4096);
    ASSERT_EQ(mf_read(h.mfl, sector, 4096, buf.data(), false), MFE_OK);
    for (u_int8_t b : buf) {
        ASSERT_EQ(b, 0xff);
    }
    std::vector<u_int8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = (u_int8_t)(i * 7 + 1);
    }
    // The write starts 5 bytes into a 16-byte block: 11 bytes fill that block, 18 whole blocks
    // follow and 1 byte goes into the last.
    ASSERT_EQ(mf_write(h.mfl, sector + 5, (u_int32_t)data.size(), data.data()), MFE_OK);
    std::vector<u_int8_t> back(data.size() + 10);
    ASSERT_EQ(mf_read(h.mfl, sector, (u_int32_t)back.size(), back.data(), false), MFE_OK);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back[i], 0xff);
    }
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(back[5 + i], data[i]) << i;
    }
    EXPECT_EQ(mf_erase(h.mfl, 1u << 20), MFE_OUT_OF_RANGE);
    // The handle still holds the writer lock after the finished write; it is not given back per
    // operation.
    EXPECT_EQ(h.mfl->writer_lock, 1);
}

TEST(FlashRegisters, FirmwareBusyWithTheFlashSendsReadsThroughMfba)
{
    Handle h("0000:2a:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    // supp_sr_mod is 0 here and 1 on the gateway device at 0000:21:00.0. The block size checked
    // below also exceeds the 16 bytes used there, so code must take it from attr.block_write and
    // not assume 16.
    EXPECT_EQ(h.mfl->supp_sr_mod, 0);
    EXPECT_EQ(h.mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE], 3);
    EXPECT_STREQ(h.mfl->attr.type_str, "MX25L16xxx");
    EXPECT_EQ(h.mfl->attr.size, 1u << 20);
    EXPECT_GT(h.mfl->attr.block_write, 16);
    // The firmware's flash starts with words holding their addresses, then erased bytes.
    std::vector<u_int8_t> buf(80);
    ASSERT_EQ(mf_read(h.mfl, 2, 80, buf.data(), false), MFE_OK);
    // The read starts at address 2, so index 61 is address 63, the last of the 64 bytes that hold
    // addresses. Index 62 is address 64 and already erased.
    for (u_int32_t i = 0; i < 62; ++i) {
        ASSERT_EQ(buf[i], pattern_byte(2 + i)) << i;
    }
    for (u_int32_t i = 62; i < 80; ++i) {
        ASSERT_EQ(buf[i], 0xff) << i;
    }
}

TEST(FlashGateway, ThirdGenerationSemaphore)
{
    Handle h("0000:2c:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    EXPECT_EQ(h.mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE], 0);
    u_int8_t b[8];
    ASSERT_EQ(mf_read(h.mfl, 8, 8, b, false), MFE_OK);
    EXPECT_EQ(b[3], 8);
    EXPECT_EQ(h.mfl->is_locked, 0);  // released after each step
    // The open fails but still leaves a handle in mfl, which the last check reads and the
    // destructor closes.
    Handle held("0000:2d:00.0");
    EXPECT_EQ(held.rc, MFE_SEM_LOCKED);
    // The programming lock is not kept for a flash lock that was not obtained.
    EXPECT_EQ(held.mfl->flash_prog_locked, 0);
}

// Lock waits of two handles on two threads do not add up: each attempt counts
// its own reads, so two waits of 700 reads each both succeed.
TEST(FlashLocks, WaitsOnTwoThreadsAreCountedApart)
{
    // The threads write one variable each, and these are read only after both joins, so no lock is
    // needed.
    int rc_a = -1, rc_b = -1;
    std::thread a([&] {
        Handle h("0000:28:00.0");
        rc_a = h.rc;
    });
    std::thread b([&] {
        Handle h("0000:29:00.0");
        rc_b = h.rc;
    });
    a.join();
    b.join();
    EXPECT_EQ(rc_a, MFE_OK) << mf_err2str(rc_a);
    EXPECT_EQ(rc_b, MFE_OK) << mf_err2str(rc_b);
}

}  // namespace

namespace {

TEST(FlashFaults, FlashesTheBankFieldCannotSelectAreRefused)
{
    // The value 8 takes effect and makes the open fail, whereas 17 in the bank test above is
    // ignored and the open succeeds with the default.
    setenv("VEDUDE_BANKS", "8", 1);
    {
        Handle gw("0000:22:00.0");
        EXPECT_EQ(gw.rc, MFE_ILLEGAL_BANK_NUM) << mf_err2str(gw.rc);
    }
    unsetenv("VEDUDE_BANKS");
    // Five is the first count above the limit of four. The error names the bank count, not the
    // flashes that are absent on this device.
    Handle five("0000:22:00.0", 5);
    EXPECT_EQ(five.rc, MFE_ILLEGAL_BANK_NUM);
    // The firmware reports six flashes; only four can be addressed.
    Handle regs("0000:39:00.0");
    EXPECT_EQ(regs.rc, MFE_ILLEGAL_BANK_NUM) << mf_err2str(regs.rc);
}

TEST(FlashFaults, CallerParametersMustMatchTheFlashes)
{
    // Caller parameters are checked against the flash found: a smaller size is accepted and
    // becomes the size per flash, a larger one is a mismatch. A missing second flash is an error
    // here, whereas a plain bank count of 2 on such a device opens with one bank.
    struct Case {
        const char* dev;
        const char* type;
        int log2size, flashes, rc;
    } cases[] = {
        {"0000:21:00.0", "MX25L16xxx", 20, 1, MFE_OK},
        {"0000:22:00.0", "W25QxxBV", 20, 2, MFE_OK},
        {"0000:21:00.0", "MX25L16xxx", 20, 2, MFE_FLASH_NOT_EXIST},  // no second flash answers
        {"0000:21:00.0", "MX25L16xxx", 20, 5, MFE_BAD_PARAMS},       // beyond the bank field
        {"0000:21:00.0", "MX25L16xxx", 20, 0, MFE_BAD_PARAMS},
        {"0000:21:00.0", "MX25L16xxx", 21, 1, MFE_MISMATCH_PARAM},   // larger than the flash found
        {"0000:21:00.0", "W25QxxBV", 19, 1, MFE_OK},                 // the caller's family and a smaller size
        {"0000:2a:00.0", "MX25L16xxx", 20, 2, MFE_FLASH_NOT_EXIST},  // register path, one flash
    };
    for (const Case& c : cases) {
        flash_params_t p;
        memset(&p, 0, sizeof p);
        snprintf(p.type_name, sizeof p.type_name, "%s", c.type);
        p.log2size = c.log2size;
        p.num_of_flashes = c.flashes;
        // googletest allows one capture of stdout at a time, so each round ends its own right
        // after the open, before the checks.
        testing::internal::CaptureStdout();
        vedude* mfl = nullptr;
        const int rc = mf_open_adv(&mfl, c.dev, -1, &p, 0, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.dev << " " << c.flashes << ": " << mf_err2str(rc);
        if (rc == MFE_OK) {
            // The total is the flash count shifted by the log2 size of one flash: 2 << 20 gives 2
            // MiB, 1 << 19 gives 512 KiB.
            EXPECT_EQ(mfl->attr.size, (u_int32_t)c.flashes << c.log2size);
        }
        mf_close(mfl);
    }
}

TEST(FlashFaults, IdentityThatCannotBeRead)
{
    Handle h("0000:3a:00.0");
    EXPECT_EQ(h.rc, MFE_HW_DEVID_ERROR) << mf_err2str(h.rc);
}

TEST(FlashDevice, LockedCrSpaceAndSecureHost)
{
    Handle locked("0000:36:00.0");
    EXPECT_EQ(locked.rc, MFE_LOCKED_CRSPACE) << mf_err2str(locked.rc);

    Handle h("0000:37:00.0");
    ASSERT_EQ(h.rc, MFE_OK) << mf_err2str(h.rc);
    ASSERT_EQ(mf_is_fifth_gen(h.mfl), 1);
    const u_int64_t key = 0x1122334455667788ull;
    // Locks the device through a handle that is already open. That handle goes on working while a
    // new open is refused, so h has to stay open until it has unlocked the device with the same
    // key.
    ASSERT_EQ(mf_disable_hw_access_with_key(h.mfl, key), MFE_OK);
    int mode = 0;
    ASSERT_EQ(mf_get_secure_host(h.mfl, &mode), ME_OK);
    EXPECT_NE(mode, 0);
    {
        Handle refused("0000:37:00.0");
        EXPECT_EQ(refused.rc, MFE_LOCKED_CRSPACE);
    }
    EXPECT_EQ(mf_enable_hw_access(h.mfl, key + 1), MFE_MISMATCH_KEY);
    ASSERT_EQ(mf_enable_hw_access(h.mfl, key), MFE_OK);
    Handle again("0000:37:00.0");
    EXPECT_EQ(again.rc, MFE_OK);

    // A device without MLOCK, and one without the ICMD interface.
    vedude tolmera;
    // No device is opened for this handle; the hardware id alone leads to the refusal.
    memset(&tolmera, 0, sizeof tolmera);
    tolmera.attr.hw_dev_id = 0x1ff;
    EXPECT_EQ(mf_secure_host_op(&tolmera, key, 1), MFE_NOT_SUPPORTED_OPERATION);
    Handle third("0000:2c:00.0");
    ASSERT_EQ(third.rc, MFE_OK);
    EXPECT_EQ(mf_disable_hw_access_with_key(third.mfl, key), MFE_NOT_SUPPORTED_OPERATION);
    // Only switches and in-band handles reset; this adapter has no software reset.
    EXPECT_EQ(mf_sw_reset(h.mfl), MFE_UNSUPPORTED_DEVICE);
}

// A forced open clears the ICMD semaphore before it goes through the firmware:
// icmd_init frees the semaphore another agent holds, whether the firmware is
// ready or not, and fails with MFE_CR_ERROR when the interface cannot be opened.
TEST(FlashDevice, IcmdInitClearsTheSemaphore)
{
    struct Case {
        const char* what;
        const char* dev;
        unsigned space;  // where the semaphore word lives (checked when the call succeeds)
        u_int32_t semaphore;
        int rc;
    } cases[] = {
        {"gateway, held by another process", "0000:49:00.0", 10, 0, MFE_OK},
        {"hardware word, held by another agent", "0000:4a:00.0", 2, 0xe250c, MFE_OK},
        {"firmware not ready", "0000:4b:00.0", 2, 0xe250c, MFE_OK},
        {"interface version 2", "0000:4c:00.0", 0, 0, MFE_CR_ERROR},
        {"interface word unreadable", "pciconf-0000:4d:00.0", 0, 0, MFE_CR_ERROR},
        {"no ICMD interface", "0000:2c:00.0", 0, 0, MFE_CR_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mfile* mf = mopen(c.dev);
        ASSERT_NE(mf, nullptr);
        // Only mf is filled in, so icmd_init runs without a full flash open, and the device is
        // closed with mclose instead of mf_close.
        vedude h;
        memset(&h, 0, sizeof h);
        h.mf = mf;
        const int rc = icmd_init(&h);
        EXPECT_EQ(rc, c.rc) << mf_err2str(rc);
        if (c.rc == MFE_OK) {
            // peek is given the bare address, so a prefix is cut off: "pciconf-0000:4d:00.0"
            // becomes "0000:4d:00.0".
            const char* bdf = strchr(c.dev, '-') ? strchr(c.dev, '-') + 1 : c.dev;
            u_int32_t word = 1;
            ASSERT_EQ(vantrel_emulator_api()->peek(bdf, c.space, c.semaphore, &word), 0);
            EXPECT_EQ(word, 0u) << "the semaphore is free";
        }
        mclose(mf);
    }
    // In-band only this handle's own lease would be released: another host's stays.
    mfile* mf = mopen("lid-0x4e");
    ASSERT_NE(mf, nullptr);
    vedude h;
    memset(&h, 0, sizeof h);
    h.mf = mf;
    EXPECT_EQ(icmd_init(&h), MFE_OK);
    // Taking the semaphore still times out, which shows that icmd_init succeeded without freeing
    // the other host's lease.
    EXPECT_EQ(icmd_take_semaphore(mf), ME_ICMD_STATUS_SEMAPHORE_TO);
    mclose(mf);
}

TEST(FlashDevice, BootAddressByDeviceTable)
{
    Handle h("0000:21:00.0");  // DeviceArvexa4: word 0xf0000, shifted by 8, and bit 1 of 0xf0204
    ASSERT_EQ(h.rc, MFE_OK);
    ASSERT_EQ(mf_update_boot_addr(h.mfl, 0x1234), MFE_OK);
    u_int32_t w = 0;
    ASSERT_EQ(mf_cr_read(h.mfl, 0xf0000, &w), MFE_OK);
    EXPECT_EQ(w, 0x123400u);
    ASSERT_EQ(mf_cr_read(h.mfl, 0xf0204, &w), MFE_OK);
    EXPECT_EQ(w & 2, 2u);
}

}  // namespace
