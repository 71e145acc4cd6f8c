// Flash I/O class over the emulated flash: opening, reads and their error texts,
// address conversion, the error holder.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo_utils/kivo_signal.h"
#include "vrqafwops/lib/flash_io.h"
#include "tests/vedude/flash_lock_check.h"

namespace {

// 0000:27:00.0's flash lock is held for good: a test takes it by force.
const testing::Environment* const kFlashLockCheck =
    testing::AddGlobalTestEnvironment(new FlashLockCheck({"0000:27:00.0"}));

// The emulated flash holds, in each aligned word, that word's own address, high byte first. For a
// = 0x43 the word address is 0x40 and the shift is 24 - 24 = 0, so the byte is 0x40; offsets 0 to
// 2 of the same word give 0.
u_int8_t pattern_byte(u_int32_t a)
{
    return (u_int8_t)((a & ~3u) >> (24 - 8 * (a & 3)));
}

// Opens with the second argument false, so a flash lock that is already held makes the opening
// fail instead of being taken by force. After a false return the reason is in f.err(), which is
// why callers stream it into their assertions.
bool open_flash(Flash& f, const char* dev)
{
    return f.open(dev, false, false, -1, nullptr, 0, true, 0);
}

TEST(FlashIo, OpensReadsAndReportsItsDevice)
{
    Flash f;
    // An object that has never failed has a null error, not an empty text, so code that builds a
    // string from err() has to be sure of a failure first.
    EXPECT_EQ(f.err(), nullptr);
    EXPECT_EQ(f.getMfileObj(), nullptr);
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    EXPECT_EQ(f.get_size(), 1u << 20);
    EXPECT_EQ(f.get_dev_id(), 0x209u);
    EXPECT_NE(f.getMfileObj(), nullptr);
    EXPECT_STREQ(f.getFlashType(), "MX25L16xxx");

    // The last 4 KiB, 0xff000 to 0xfffff: the range ends exactly at the flash size and still has
    // to be accepted.
    const u_int32_t last = (1u << 20) - 4096;
    std::vector<u_int8_t> buf(4096);
    ASSERT_TRUE(f.read(last, buf.data(), 4096)) << f.err();
    for (u_int32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(buf[i], pattern_byte(last + i));
    }
    f.close();
    // Closing drops the device handle, so a pointer taken from getMfileObj() earlier must not be
    // used after this.
    EXPECT_EQ(f.getMfileObj(), nullptr);
}

TEST(FlashIo, ReadErrorsNameTheAddress)
{
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    u_int8_t buf[16];
    // Two cases break alignment, two break the range. The last starts inside the flash at 0xffffc,
    // but its 8 bytes end at 0x100004, and the text names the start of the read, not the first bad
    // byte.
    struct Case {
        u_int32_t addr;
        int len;
        const char* text;
    } cases[] = {
        {2, 4, "Address should be 4-bytes aligned."},
        {0, 6, "Length should be 4-bytes aligned."},
        {1u << 20, 4, "Flash read failed at address 0x100000 : MFE_OUT_OF_RANGE"},
        {(1u << 20) - 4, 8, "Flash read failed at address 0xffffc : MFE_OUT_OF_RANGE"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(f.read(c.addr, buf, c.len));
        EXPECT_STREQ(f.err(), c.text);
    }
    // The text stays after a later success.
    EXPECT_TRUE(f.read(0, buf, 16));
    // Index 3 is the last failing case above; a case appended to the table has to move this index
    // too.
    EXPECT_STREQ(f.err(), cases[3].text);
}

TEST(FlashIo, AddressConversion)
{
    Flash f;
    // The conversion is plain arithmetic and works before any device is open. With chunks of 2^20
    // bytes, 0x100000 is chunk 1; the chunk number doubles to 2, plus 1 for the odd side, giving
    // 0x300000.
    EXPECT_EQ(f.get_phys_from_cont(0x100000, 20, true), 0x300000u);
    // The even side adds nothing to the doubled chunk number, and the offset inside the chunk,
    // 0x10, is carried over unchanged.
    EXPECT_EQ(f.get_phys_from_cont(0x100010, 20, false), 0x200010u);
    // A chunk size of 0 turns the conversion off, whatever the odd flag says.
    EXPECT_EQ(f.get_phys_from_cont(0x1234, 0, true), 0x1234u);
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    // Contiguous image of 4 KiB chunks in the odd chunks: contiguous 0x1000 is physical 0x3000.
    f.set_address_convertor(12, true);
    std::vector<u_int8_t> buf(0x1010);
    // The 0x20 bytes straddle a chunk boundary, so one call has to be split: contiguous 0xff0 lies
    // in chunk 0 at physical 0x1ff0, while contiguous 0x1000 starts chunk 1 at physical 0x3000.
    ASSERT_TRUE(f.read(0xff0, buf.data(), 0x20)) << f.err();
    for (u_int32_t i = 0; i < 0x10; ++i) {
        EXPECT_EQ(buf[i], pattern_byte(0x1ff0 + i));
        EXPECT_EQ(buf[0x10 + i], pattern_byte(0x3000 + i));
    }
    // Half the flash size is the first contiguous address with nothing behind it: chunk 0x80
    // becomes physical chunk 0x101, address 0x101000, past the 1 MiB end.
    EXPECT_FALSE(f.read(0x80000, buf.data(), 4));
    EXPECT_STREQ(f.err(), "Flash read failed at address physical 0x80000 : MFE_OUT_OF_RANGE");
}

TEST(FlashIo, OpenFailuresCarryAdvice)
{
    Flash held;
    EXPECT_FALSE(open_flash(held, "0000:27:00.0"));
    EXPECT_STREQ(held.err(),
                 "Can not obtain Flash semaphore. You can run \"torvik -clear_semaphore -d <device>\" to "
                 "force semaphore unlock. See help for details.");
    Flash missing;
    EXPECT_FALSE(open_flash(missing, "0000:7f:00.0"));
    // Only the code is looked for, so the wording around it may change without breaking the test.
    EXPECT_NE(std::string(missing.err()).find("MFE_CR_ERROR"), std::string::npos) << missing.err();
}

TEST(FlashIo, ErrorHolderKeepsLongTexts)
{
    TorvikErrMsg e;
    const std::string long_text(3000, 'x');
    // errmsg returns false, so a failing method can store its text and return in one statement.
    // The 3000 characters must come back uncut, which rules out a short fixed buffer.
    EXPECT_FALSE(e.errmsg("%s", long_text.c_str()));
    EXPECT_EQ(std::string(e.err()), long_text);
    // This variant hands back the code it was given and also keeps it for getErrorCode(); the new
    // text replaces the long one.
    EXPECT_EQ(e.errmsgWCode(7, "code %d", 7), 7);
    EXPECT_STREQ(e.err(), "code 7");
    EXPECT_EQ(e.getErrorCode(), 7);
    // The first argument picks between the two formats: false uses the normal one, and the
    // remaining argument fills its placeholder.
    EXPECT_FALSE(e.errmsgAdv(false, "normal %s", "advice", "text"));
    EXPECT_STREQ(e.err(), "normal text");
    e.err_clear();
    EXPECT_EQ(e.err(), nullptr);
}

// The handler changes this behind the compiler's back; volatile sig_atomic_t is the type the
// language lets a handler write and ordinary code read afterwards.
volatile sig_atomic_t g_usr1 = 0;
void on_usr1(int)
{
    g_usr1 = g_usr1 + 1;
}

// A read leaves the signal-deferral bracket it entered: a signal raised after
// the read reaches the handler at once.
TEST(FlashIo, ReadsLeaveTheSignalBracket)
{
    // The handler has to be in place before the raise below, since the default action of SIGUSR1
    // ends the process.
    signal(SIGUSR1, on_usr1);
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    u_int8_t buf[64];
    ASSERT_TRUE(f.read(0, buf, 64));
    EXPECT_EQ(kivo_signal_is_fired(), 0);
    // In the calling thread raise() returns only after the handler has run, so the count can be
    // checked at once. Had the read left signals deferred, it would still be 0.
    raise(SIGUSR1);
    EXPECT_EQ(g_usr1, 1);
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace

namespace {

// set_attr takes non-const character pointers, so string literals can't be passed; the local
// copies give it writable, terminated text that lives only for the call.
bool set(Flash& f, const char* name, const char* value)
{
    std::string n(name), v(value);
    return f.set_attr(&n[0], &v[0]);
}

TEST(FlashIo, AttributesAndWriteProtection)
{
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:30:00.0")) << f.err();  // W25QxxBV: quad enable, write protection
    EXPECT_FALSE(f.is_flash_write_protected());
    // The accepted settings come last, so the state checked after the loop comes from them alone.
    // Most refusals are found while parsing the name or value; those whose text ends in an MFE
    // code in parentheses carry a result code instead, such as 3 sectors, which parses but is not
    // a power of two.
    struct Case {
        const char* name;
        const char* value;
        const char* text;  // null: accepted
    } cases[] = {
        {"QuadEn", "2", "Bad QuadEn value (2), it can be 0 or 1\n"},
        {"QuadEn", "x", "Bad QuadEn value (x), it can be 0 or 1\n"},
        {"DummyCycles", "16", "Bad DummyCycles value (16), it can be [1..15]\n"},
        {"DummyCycles", "5", "Setting DummyCycles failed: (MFE_NOT_SUPPORTED_OPERATION)"},
        {"Flashx.WriteProtected", "Disabled", "bad number of flash bank (x), it should be integer!."},
        {"Flash0.Protected", "Disabled", "Unknown attribute 0.Protected"},
        {"Flash0.WriteProtected", "Top",
         "missing parameters for setting the WriteProtected attribute, see help for "
         "more info."},
        {"Flash0.WriteProtected", "Middle,4-Sectors", "bad argument (Middle) it can be Bottom or Top"},
        {"Flash0.WriteProtected", "Top,4-Blocks", "bad argument (Blocks) it can be SubSectors or Sectors"},
        {"Flash0.WriteProtected", "Top,four-Sectors", "bad argument (four), only integer value is allowed."},
        {"Flash0.WriteProtected", "Top,0-Sectors", "Invalid sectors number, Use \"Disabled\" instead."},
        {"Flash0.WriteProtected", "Top,3-Sectors", "Setting WriteProtected failed: (MFE_SECTORS_NUM_NOT_POWER_OF_TWO)"},
        {"Speed", "1", "Unknown attribute Speed"},
        {"QuadEn", "1", nullptr},
        {"Flash0.WriteProtected", "Top,2-Sectors", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(f, c.name, c.value), c.text == nullptr) << c.name << "=" << c.value;
        // The text is compared only after a refusal, because an accepted setting does not clear
        // the text of an earlier failure.
        if (c.text) {
            EXPECT_STREQ(f.err(), c.text);
        }
    }
    EXPECT_TRUE(f.is_flash_write_protected());
    ext_flash_attr_t a;
    ASSERT_TRUE(f.get_attr(a));
    EXPECT_STREQ(a.type_str, "W25QxxBV");
    EXPECT_EQ(a.banks_num, 1);
    EXPECT_EQ(a.quad_en, 1);
    // Each setting carries its own result code, so get_attr succeeds as a whole even though this
    // flash has no dummy cycles to report. A reader must check the code before using the value
    // beside it.
    EXPECT_EQ(a.mf_get_quad_en_rc, MFE_OK);
    EXPECT_EQ(a.mf_get_dummy_cycles_rc, MFE_NOT_SUPPORTED_OPERATION);
    EXPECT_EQ(a.mf_get_write_protect_rc_array[0], MFE_OK);
    EXPECT_EQ(a.protect_info_array[0].sectors_num, 2);
    // The type name is handed over as allocated memory that the caller has to free.
    free(a.type_str);
    ASSERT_TRUE(set(f, "Flash0.WriteProtected", "Disabled")) << f.err();
    EXPECT_FALSE(f.is_flash_write_protected());
}

TEST(FlashIo, DeviceStatesNamedInTheText)
{
    struct Case {
        const char* dev;
        const char* text;
    } cases[] = {
        {"0000:36:00.0",
         "HW access is disabled on the device. \n-E- Run \"torvik -d 0000:36:00.0 hw_access enable "
         "[key]\" in order to enable HW access."},
        {"0000:3a:00.0",
         "Can not identify device 0000:3a:00.0: Read a corrupted device id (0xffff). Probably HW/PCI "
         "access problem."},
    };
    for (const Case& c : cases) {
        Flash f;
        EXPECT_FALSE(open_flash(f, c.dev));
        EXPECT_STREQ(f.err(), c.text);
    }
    Flash f;
    EXPECT_FALSE(open_flash(f, "0000:36:00.0"));
    // The locked state is recorded by the failed opening itself and can be asked for afterwards on
    // the same object.
    EXPECT_TRUE(f.is_cr_space_locked());

    Flash ok;
    ASSERT_TRUE(open_flash(ok, "0000:21:00.0")) << ok.err();
    EXPECT_FALSE(ok.sw_reset());
    EXPECT_STREQ(ok.err(), "operation supported only for Tessaro4 switch, Kelvane and Halvik over IB interface");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the reason after it open.
    EXPECT_FALSE(ok.disable_hw_access(1));
    // No firmware serves MLOCK here.
    EXPECT_EQ(std::string(ok.err()).rfind("Disable HW access failed: ", 0), 0u) << ok.err();
}

TEST(FlashIo, ForcedLockOpensAHeldFlash)
{
    Flash f;
    testing::internal::CaptureStderr();
    const bool opened = f.open("0000:27:00.0", true, false, -1, nullptr, 0, true, 0);
    // The capture is ended before the assertion: a failing ASSERT returns from the test, and would
    // otherwise leave standard error captured.
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << f.err();
    EXPECT_EQ(out, "Warning: Taking flash lock even though semaphore is set.\n");
    u_int8_t buf[16];
    ASSERT_TRUE(f.read(0x40, buf, 16)) << f.err();
    // The word at 0x40 is stored as 00 00 00 40, so its fourth byte is the address's low byte.
    EXPECT_EQ(buf[3], 0x40);
}

// A firmware interface semaphore another process left taken (the tools command
// interface of a third-generation adapter, the ICMD interface of a later one
// whose firmware is using the flash): the flash is not opened through the
// interface, unless the caller forces the lock; then the opening frees the
// semaphore (tools_cmdif_init, icmd_init) and reads through the flash registers.
TEST(FlashIo, ForcedLockFreesAFirmwareInterfaceSemaphore)
{
    struct Case {
        const char* what;
        const char* bdf;
        int arv3_fw_access;
        unsigned space;  // the semaphore word
        u_int32_t semaphore;
    } cases[] = {
        {"tools command interface", "0000:42:00.0", 1, 2, 0xf03bc},
        {"ICMD interface of the gateway", "0000:4f:00.0", 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u_int32_t taken = 0;
        ASSERT_EQ(vantrel_emulator_api()->peek(c.bdf, c.space, c.semaphore, &taken), 0);
        // Without a semaphore that is really taken, the refusal below would prove nothing.
        ASSERT_NE(taken, 0u);
        // The unforced opening must come first, because the forced one frees the semaphore and a
        // later unforced opening would no longer meet it.
        Flash refused;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(refused.open(c.bdf, false, false, -1, nullptr, 0, true, c.arv3_fw_access));
        testing::internal::GetCapturedStderr();
        Flash forced;
        testing::internal::CaptureStderr();
        const bool opened = forced.open(c.bdf, true, false, -1, nullptr, 0, true, c.arv3_fw_access);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened) << forced.err();
        // Starts as 1 so that the check for 0 rests on a value peek has stored.
        u_int32_t semaphore = 1;
        ASSERT_EQ(vantrel_emulator_api()->peek(c.bdf, c.space, c.semaphore, &semaphore), 0);
        EXPECT_EQ(semaphore, 0u) << "the interface's semaphore is free again";
        u_int32_t word = 0;
        ASSERT_TRUE(forced.read(0, &word)) << forced.err();
        EXPECT_NE(word, 0xffffffffu);
    }
}

TEST(FlashIo, WritesThroughTheClass)
{
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    std::vector<u_int8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        // Mixing in the high part of the index makes neighbouring 256-byte pages differ: index 0
        // gives 0, index 256 gives 1. A page written to the wrong place would show.
        data[i] = (u_int8_t)(i ^ (i >> 8));
    }
    // 5000 bytes from 0x20000 end at 0x21388, so the write spans two 4 KiB sectors.
    ASSERT_TRUE(f.write(0x20000, data.data(), (int)data.size())) << f.err();  // erases the sectors it enters
    std::vector<u_int8_t> back(data.size());
    ASSERT_TRUE(f.read(0x20000, back.data(), (int)back.size())) << f.err();
    EXPECT_EQ(back, data);
    ASSERT_TRUE(f.write(0x20010, 0xdeadbeefu)) << f.err();  // one word: read, erase, write back
    u_int32_t word = 0;
    ASSERT_TRUE(f.read(0x20010, &word));
    EXPECT_EQ(word, 0xdeadbeefu);
    ASSERT_TRUE(f.read(0x20000, back.data(), 16));
    // The word write erased the whole sector, so unchanged bytes at its start show that the rest
    // was put back.
    EXPECT_EQ(back[0], data[0]);
    // 0xfff00 + 0x200 = 0x100100, which is 0x100 bytes past the end of the 1 MiB flash.
    EXPECT_FALSE(f.write(0xfff00, data.data(), 0x200));
    EXPECT_STREQ(f.err(),
                 "Trying to write 512 bytes to address 0xfff00, which exceeds max image size (0x80000 - "
                 "half of total flash size).");
}

// The erase size of a write: the working mode, overridden by TORVIK_ERASE_SIZE
// when it names 4096 or 0x10000; a flash without separate subsector erase has
// only its own sector.
TEST(FlashIo, WorkingModeAndTorvikEraseSize)
{
    struct Case {
        const char* env;
        int mode;
        u_int32_t erased;  // 0: the mode is refused
        const char* text;
    } cases[] = {
        {nullptr, 0, 0x1000, nullptr},
        {nullptr, 1, 0x1000, nullptr},
        {nullptr, 2, 0x10000, nullptr},
        {"0x10000", 1, 0x10000, nullptr},
        {"4096", 2, 0x1000, nullptr},
        {"12345", 2, 0x10000, nullptr},
        {nullptr, 3, 0, "Unknown Flash IO working mode: 0x3"},
    };
    // Each accepted case gets a fresh 64 KiB block, since the check depends on data no earlier
    // case has erased. Six accepted cases use 0x80000 to 0xdffff; the flash has room for two more.
    u_int32_t at = 0x80000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.env ? c.env : "unset") << " mode " << c.mode);
        Flash f;
        ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
        if (c.env) {
            setenv("TORVIK_ERASE_SIZE", c.env, 1);
        }
        // The variable is read during this call, not when writing: it is unset right after, and
        // the erase size it chose still holds for the write below. Unsetting it before the
        // assertion keeps it from leaking into later cases.
        const bool ok = f.set_flash_working_mode(c.mode);
        unsetenv("TORVIK_ERASE_SIZE");
        ASSERT_EQ(ok, c.erased != 0);
        if (!ok) {
            EXPECT_STREQ(f.err(), c.text);
            continue;
        }
        const u_int32_t word = 0x12345678;
        ASSERT_TRUE(f.write(at, (void*)&word, 4, false)) << f.err();
        u_int32_t inside = 0, beyond = 0;
        ASSERT_TRUE(f.read(at + 0x1000 - 4, &inside));
        ASSERT_TRUE(f.read(at + 0x1000, &beyond));
        EXPECT_EQ(inside, 0xffffffffu);
        // The first word of the next 4 KiB tells the erase sizes apart: a 64 KiB erase leaves it
        // all ones, a 4 KiB erase leaves the old data. The word before it is erased either way.
        EXPECT_EQ(beyond == 0xffffffffu, c.erased == 0x10000) << std::hex << beyond;
        at += 0x10000;
    }
    Flash plain;
    ASSERT_TRUE(open_flash(plain, "0000:40:00.0")) << plain.err();
    setenv("TORVIK_ERASE_SIZE", "4096", 1);
    // The variable does not get round the limit of the flash: mode 1 is refused although 4096 is a
    // size it may name. Mode 0 stays available.
    EXPECT_FALSE(plain.set_flash_working_mode(1));
    unsetenv("TORVIK_ERASE_SIZE");
    EXPECT_STREQ(plain.err(), "Changing Flash IO working mode not supported.");
    EXPECT_TRUE(plain.set_flash_working_mode(0));
    EXPECT_EQ(plain.get_flash_working_mode(), 0);
}

TEST(FlashIo, ImagesInMemoryAndInFiles)
{
    u_int32_t words[16];
    for (u_int32_t i = 0; i < 16; ++i) {
        // All four bytes of a word are equal, so the checks don't depend on byte order.
        words[i] = i * 0x01010101u;
    }
    FImage mem;
    ASSERT_TRUE(mem.open(words, sizeof words));
    EXPECT_EQ(mem.get_size(), 64u);
    u_int32_t w = 0;
    ASSERT_TRUE(mem.read(8, &w));
    EXPECT_EQ(w, 2 * 0x01010101u);
    // 60 + 8 = 68 is past the 64-byte image, though the start is inside it.
    EXPECT_FALSE(mem.read(60, &w, 8));
    EXPECT_STREQ(mem.err(), "Reading 0x8 bytes from address 0x3c is out of image limits (0x40 bytes)");
    const u_int32_t extra = 0xabcdabcd;
    // Writing right at the end is allowed and grows the image: 64 + 4 = 68 bytes, with the new
    // word at index 16.
    ASSERT_TRUE(mem.write(64, (void*)&extra, 4));
    EXPECT_EQ(mem.get_size(), 68u);
    EXPECT_EQ(mem.getBuf()[16], extra);
    EXPECT_EQ(mem.get_sector_size(), 0u);
    EXPECT_FALSE(mem.erase_sector(0));
    EXPECT_STREQ(mem.err(), "Operation not supported by this flash object.");

    // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X's.
    char path[] = "/tmp/vantrel_fimage_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A sector-size record: signature at 36, position 0 at 22, log2 size 16 at 51.
    std::vector<u_int8_t> image(64, 0);
    image[36] = 0x5A, image[37] = 0x44, image[38] = 0x5A, image[39] = 0x44;
    image[51] = 16;
    ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
    ::close(fd);
    FImage file;
    ASSERT_TRUE(file.open(path)) << file.err();
    EXPECT_EQ(file.get_sector_size(), 0x10000u);
    ASSERT_TRUE(file.write(100, (void*)&extra, 4)) << file.err();  // grows the file with zeros
    EXPECT_EQ(file.get_size(), 104u);
    u_int8_t tail[8];
    // Of bytes 96 to 103, the first four belong to the zero-filled gap from 64 to 99, and the last
    // four are the word written at 100.
    ASSERT_TRUE(file.read(96, tail, 8));
    EXPECT_EQ(tail[0], 0);
    EXPECT_EQ(memcmp(tail + 4, &extra, 4), 0);
    ASSERT_NE(file.getBuf(), nullptr);
    EXPECT_EQ(file.getBufLength(), 104u);
    unlink(path);

    FImage odd;
    char odd_path[] = "/tmp/vantrel_fimage_XXXXXX";
    const int ofd = mkstemp(odd_path);
    ASSERT_EQ(write(ofd, "abc", 3), 3);
    ::close(ofd);
    EXPECT_FALSE(odd.open(odd_path));
    EXPECT_NE(std::string(odd.err()).find("Image size should be 4-bytes aligned."), std::string::npos);
    unlink(odd_path);
    EXPECT_FALSE(odd.open("/nonexistent/image.bin"));
    EXPECT_STREQ(odd.err(), "Can not open file \"/nonexistent/image.bin\" - No such file or directory");
}

// A write into an image file that the system takes into its buffer and then
// loses when the file is closed (a full device) is a failure, and the image
// keeps its size.
TEST(FlashIo, ImageFileWriteLostAtTheCloseFails)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    FImage full;
    ASSERT_TRUE(full.open("/dev/full")) << full.err();
    EXPECT_EQ(full.get_size(), 0u);
    u_int32_t word = 0x12345678;
    ASSERT_FALSE(full.write(0, &word, 4));
    // Guards the next line, where building a string from a null pointer would be undefined.
    ASSERT_NE(full.err(), nullptr);
    EXPECT_EQ(std::string(full.err()).find("Failed to write entire file /dev/full: No space left on device"), 0u)
        << full.err();
    EXPECT_EQ(full.get_size(), 0u);
}

// An image that skips every other chunk: the bound is the physical end of the
// range, not its physical start plus its length.
TEST(FlashIo, ImageReadsUnderAddressConversion)
{
    std::vector<u_int32_t> words(0x4000 / 4);
    for (u_int32_t i = 0; i < words.size(); ++i) {
        words[i] = i * 4;  // each word holds its own physical offset
    }
    // Even chunks map contiguous 0x1ffc to physical 0x2ffc and the next word, 0x2000, to physical
    // 0x4000, so those 8 bytes leave a 0x4000-byte image. For 0xfffffffc the converted address is
    // 0x1ffffeffc, which needs more than 32 bits; cut to 32 it would be a different address.
    struct Case {
        u_int32_t image_bytes;
        bool odd;
        u_int32_t addr, len;
        bool ok;
    } cases[] = {
        {0x2000, false, 0, 0x1000, true},   // the first chunk only
        {0x2000, false, 0, 0x2000, false},  // its second half is physical 0x2000..0x3000
        {0x2000, false, 0x1000, 4, false},
        {0x2000, true, 0, 4, true},      // physical 0x1000
        {0x2000, true, 0xffc, 4, true},  // the image's last word
        {0x2000, true, 0xffc, 8, false},
        {0x4000, true, 0, 0x2000, true},  // physical 0x1000..0x2000 and 0x3000..0x4000
        {0x4000, false, 0x1ffc, 8, false},
        {0x4000, false, 0xfffffffc, 4, false},  // far beyond, converted past 4 GiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image_bytes << " odd " << c.odd << " at " << c.addr << " len " << c.len);
        FImage image;
        ASSERT_TRUE(image.open(words.data(), c.image_bytes));
        image.set_address_convertor(12, c.odd);
        // One word more than the read asks for, filled with a marker, so that writing past the
        // requested length is noticed.
        std::vector<u_int32_t> out(c.len / 4 + 1, 0xeeeeeeee);
        ASSERT_EQ(image.read(c.addr, out.data(), (int)c.len), c.ok) << (image.err() ? image.err() : "");
        if (!c.ok) {
            EXPECT_EQ(std::string(image.err()).rfind("Reading 0x", 0), 0u) << image.err();
            EXPECT_NE(std::string(image.err()).find("physical address"), std::string::npos) << image.err();
            continue;
        }
        for (u_int32_t i = 0; i < c.len / 4; ++i) {
            // Each source word equals its physical offset, so the converted address is itself the
            // expected value, including across a chunk boundary.
            ASSERT_EQ(out[i], image.get_phys_from_cont(c.addr + 4 * i, 12, c.odd)) << i;
        }
        EXPECT_EQ(out[c.len / 4], 0xeeeeeeeeu);  // nothing beyond the range
    }
}

// The added 1000 marks a result that came from the callback: "abc" gives 1003, which a plain
// character count of the same text would not.
int count_calls(char* text)
{
    return (int)strlen(text) + 1000;
}

// Progress of a verbose read is for a terminal: it must never reach standard
// output, which is the host's response channel.
TEST(FlashIo, VerboseReadsShowProgressOnStandardError)
{
    Flash f;
    ASSERT_TRUE(open_flash(f, "0000:21:00.0")) << f.err();
    std::vector<u_int8_t> buf(64 * 1024);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = f.read(0, buf.data(), (int)buf.size(), true);
    // Both captures end before the result is asserted, so a failure message reaches the real
    // streams.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(ok) << f.err();
    EXPECT_NE(err.find("Reading flash section: 100%"), std::string::npos);
    EXPECT_NE(err.find("Done."), std::string::npos);
    EXPECT_EQ(buf[5], pattern_byte(5));
}

TEST(FlashIo, ReportFunctionsWriteToStandardError)
{
    char buf[1024];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    report_err(buf, "%s", std::string(2000, 'e').c_str());
    report("plain %d\n", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(strlen(buf), 1023u);
    // The buffer holds 1023 characters and the terminator. A text that doesn't fit is cut and its
    // last four characters, at 1019 to 1022, become three dots and a newline.
    EXPECT_STREQ(buf + 1019, "...\n");
    EXPECT_EQ(err.substr(0, 4), "-E- ");
    EXPECT_NE(err.find("plain 1\n"), std::string::npos);
    EXPECT_EQ(report_callback(count_calls, "%s", "abc"), 1003);
    // With no callback the result is the length of the formatted text, 5 for "12345".
    EXPECT_EQ(report_callback(nullptr, "%d", 12345), 5);
}

}  // namespace
