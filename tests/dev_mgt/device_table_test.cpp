// Identification of a handle against the device table, and the table's lookups.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "dev_mgt/device_models.h"
#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk_devices.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

// A handle whose CR word 0xf0014 reads as `hw_word`, or whose reads fail.
struct FakeDevice {
    // The word and the failure switch are static because read is installed as a plain function
    // pointer. The newest FakeDevice therefore sets them for all, and tests must not use two with
    // different words at once.
    static u_int32_t hw_word;
    static bool fail;
    static int read(mfile*, unsigned int offset, u_int32_t* value)
    {
        // An access to any other address fails too, so identification can succeed only through the
        // one word at 0xf0014. errno is set because the error message is built from it.
        if (fail || offset != 0xf0014) {
            errno = EIO;
            return -1;
        }
        *value = hw_word;
        // Success is the number of bytes read, not 0.
        return 4;
    }

    // mf points at this object's own ctx, so a FakeDevice must stay where it was built: a copy's
    // mf would still refer to the first object's context.
    FakeDevice(u_int32_t word, bool failing = false)
    {
        hw_word = word;
        fail = failing;
        ctx.ops.mread4 = read;
        mf.ul_ctx = &ctx;
        mf.tp = QORV_PCICONF;
        mf.flags = MDEVS_QELTOR_CR;
    }
    ul_ctx_t ctx{};
    mfile mf{};
    // Not attached to mf by the constructor; a test that needs a device record sets mf.dinfo
    // itself. Otherwise dinfo stays null.
    dev_info info{};
};
u_int32_t FakeDevice::hw_word;
bool FakeDevice::fail;

// One hardware word with the result, the outputs and the exact stderr text it should give.
struct IdCase {
    u_int32_t word;
    int rc;
    dm_dev_id_t id;
    u_int32_t hw_id, rev;
    const char* stderr_text;
};

TEST(DeviceTable, IdentifiesFromHardwareWord)
{
    // The low 16 bits are the hardware id and bits 16-23 the revision: 0x0012020f splits into id
    // 0x20f and revision 0x12. When no row matches, the id and revision are still handed back, so
    // 0x0000beef reports 0xbeef with DeviceUnknown.
    const IdCase cases[] = {
        {0x00b00190, 0, DeviceArvexa2, 0x190, 0xb0, ""},
        // The Arvexa2 row requires revision 0xb0.
        {0x00a00190, DeviceEndMarker, DeviceUnknown, 0x190, 0xa0, "FATAL - Can't find device id.\n"},
        {0x00000209, 0, DeviceArvexa4, 0x209, 0, ""},
        {0x0012020f, 0, DeviceArvexa6, 0x20f, 0x12, ""},
        {0x00000216, 0, DeviceArvexa6LX, 0x216, 0, ""},
        {0x00000250, 0, DeviceLumora3, 0x250, 0, ""},
        // Revision bits above 23 do not take part.
        {0xff000212, 0, DeviceArvexa6DX, 0x212, 0, ""},
        {0x00d0cafe, 0, DeviceSecureHost, 0xcafe, 0xd0, ""},
        {0x0000beef, DeviceEndMarker, DeviceUnknown, 0xbeef, 0, "FATAL - Can't find device id.\n"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        FakeDevice dev(c.word);
        // Starting from a value no case expects shows that the call really writes the id, also
        // when it finds no device.
        dm_dev_id_t id = DeviceStartMarker;
        u_int32_t hw = 0, rev = 0;
        // The capture ends before the other checks, so their own failure messages do not mix with
        // the text compared.
        testing::internal::CaptureStderr();
        int rc = dm_get_device_id(&dev.mf, &id, &hw, &rev);
        EXPECT_EQ(c.stderr_text, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.hw_id, hw);
        EXPECT_EQ(c.rev, rev);
    }
}

TEST(DeviceTable, FailedReadGivesOneWithMessage)
{
    FakeDevice dev(0, true);
    dm_dev_id_t id;
    u_int32_t hw, rev;
    testing::internal::CaptureStderr();
    // A failed read gives 1, while a word that was read but fits no row gives DeviceEndMarker. The
    // outputs are left out of the checks here.
    EXPECT_EQ(1, dm_get_device_id(&dev.mf, &id, &hw, &rev));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string("FATAL - crspace read (0xf0014) failed: ") + strerror(EIO) + "\n", out);
}

TEST(DeviceTable, FpgaHandlesNeedNoRead)
{
    // Reads are set to fail, so success proves that the handle type alone decides. The revision
    // keeps its 77 because there is no word to take it from.
    FakeDevice dev(0, true);
    dev.mf.tp = QORV_FPGA_ICMD;
    dm_dev_id_t id;
    u_int32_t hw = 0, rev = 77;
    EXPECT_EQ(0, dm_get_device_id(&dev.mf, &id, &hw, &rev));
    EXPECT_EQ(DeviceFPGADralle, id);
    EXPECT_EQ(0xfffu, hw);
    EXPECT_EQ(77u, rev);
}

// A cable chip is known by any of its model's chip ids, and keeps the id it reported.
TEST(DeviceTable, CableChipsByTheirIds)
{
    const struct {
        u_int32_t chip_id;
        int rc;
        dm_dev_id_t id;
    } cases[] = {
        {0x6e, 0, DeviceOlvaine},  {0x70, 0, DeviceOlvaine},      {0x7e, 0, DeviceOlvaine},
        {0x6b, 0, DeviceDrumesk},  {0x71, 0, DeviceDrumesk},      {0x6f, 0, DeviceKorrapin},
        {0x72, 0, DeviceKorrapin}, {0x73, 0, DeviceKorrapin},     {0x6c, 1, DeviceStartMarker},
        {0, 1, DeviceStartMarker}, {0x209, 1, DeviceStartMarker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << c.chip_id);
        // Reads fail here as well: the chip id stored in the handle is the only source for the
        // match.
        FakeDevice dev(0, true);
        dev.mf.tp = QORV_CABRELLO_CHIP;
        dev.mf.cabrello_chip_devid = c.chip_id;
        dm_dev_id_t id = DeviceStartMarker;
        u_int32_t hw = 0x5555, rev = 77;
        EXPECT_EQ(c.rc, dm_get_device_id(&dev.mf, &id, &hw, &rev));
        EXPECT_EQ(c.id, id);
        // An unknown chip id leaves all outputs alone, so id stays DeviceStartMarker and hw stays
        // 0x5555. This differs from an unmatched hardware word, which sets the id to
        // DeviceUnknown.
        EXPECT_EQ(c.rc == 0 ? c.chip_id : 0x5555u, hw);
        EXPECT_EQ(77u, rev);
    }
}

// The CR flush after mapped writes: hardware id 0x190 only at revision 0xa0 (the
// whole upper half of the word), 0x1f5 and 0x1f7 at any revision.
TEST(DeviceModels, CrFlushByHardwareWord)
{
    // 0x01a00190 has 0xa0 in bits 16-23 but 0x01a0 as its upper half, so it needs no flush.
    // Identification ignores those top bits; this check does not.
    const struct {
        u_int32_t word;
        bool flush;
    } cases[] = {
        {0x00a00190, true},  {0x01a00190, false}, {0x00b00190, false}, {0x00000190, false},
        {0x000001f5, true},  {0xffff01f5, true},  {0x001201f7, true},  {0x000001f6, false},
        {0x0000020f, false}, {0x00a00209, false}, {0x00000003, false}, {0xffffffff, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.flush, dm_cr_flush_needed(c.word)) << std::hex << "word 0x" << c.word;
    }
}

TEST(DeviceTable, NamesAndLookups)
{
    EXPECT_STREQ("Arvexa4", dm_dev_type2str(DeviceArvexa4));
    EXPECT_STREQ("Arvexa6DX", dm_dev_type2str(DeviceArvexa6DX));
    EXPECT_STREQ("FPGA_DRALLE", dm_dev_type2str(DeviceFPGADralle));
    // DeviceVelmora has no name in the table and gets the same text as a number outside the
    // enumeration.
    EXPECT_STREQ("Unknown Device", dm_dev_type2str(DeviceVelmora));
    EXPECT_STREQ("Unknown Device", dm_dev_type2str((dm_dev_id_t)1000));
    // The secure-host row comes first with that name.
    EXPECT_EQ(DeviceSecureHost, dm_dev_str2type("Unknown Device"));
    // Names are matched with their case: "arvexa4" is not "Arvexa4".
    EXPECT_EQ(DeviceUnknown, dm_dev_str2type("arvexa4"));
    EXPECT_EQ(DeviceUnknown, dm_dev_str2type(nullptr));
    EXPECT_EQ(DeviceLumora2, dm_dev_str2type("Lumora2"));

    dm_dev_id_t id;
    // Revision 7 is accepted for this hardware id, while 0x190 just below needs a revision its row
    // allows, and 0 is not one.
    EXPECT_EQ(0, dm_get_device_id_offline(0x1f5, 7, &id));
    EXPECT_EQ(DeviceArvexa3, id);
    EXPECT_EQ(DeviceEndMarker, dm_get_device_id_offline(0x190, 0, &id));
    EXPECT_EQ(DeviceUnknown, id);
    // Three SFP rows share the hardware id; the first wins.
    EXPECT_EQ(0, dm_get_device_id_offline(0x03, 1, &id));
    EXPECT_EQ(DeviceCableSFP, id);

    EXPECT_EQ(64, dm_get_hw_ports_num(DeviceKelvane));
    EXPECT_EQ(0x20du, dm_get_hw_dev_id(DeviceArvexa5));
    EXPECT_EQ(0xb0u, dm_get_hw_rev_id(DeviceArvexa2));
    // All ones stands in place of a revision here, whereas Arvexa2 gives the 0xb0 its row
    // requires.
    EXPECT_EQ(0xffffffffu, dm_get_hw_rev_id(DeviceArvexa5));
    // A model without a row gives -1, so callers must check before using the result as a count.
    EXPECT_EQ(-1, dm_get_hw_ports_num(DeviceVelmora));
}

TEST(DeviceTable, Predicates)
{
    EXPECT_TRUE(dm_is_device_supported(DeviceArvexa4));
    // Being a value of the enumeration is not enough to count as supported.
    EXPECT_FALSE(dm_is_device_supported(DeviceVelmora));
    EXPECT_FALSE(dm_is_device_supported(DeviceUnknown));
    EXPECT_TRUE(dm_dev_is_hca(DeviceOrrinth));
    EXPECT_TRUE(dm_dev_is_switch(DeviceZephal));
    EXPECT_FALSE(dm_dev_is_bridge(DeviceZephal));
    EXPECT_TRUE(dm_dev_is_cable(DeviceCableQSFPaging));
    EXPECT_TRUE(dm_dev_is_cable(DeviceCableSFP51));
    // A cable chip found by its chip id is not itself a cable to this predicate.
    EXPECT_FALSE(dm_dev_is_cable(DeviceOlvaine));
    EXPECT_TRUE(dm_dev_is_200g_speed_supported_hca(DeviceFPGADralle));
    EXPECT_TRUE(dm_dev_is_200g_speed_supported_hca(DeviceArvexa6));
    // The pairs sit on both sides of each limit, such as Arvexa6 against Arvexa5, so a model added
    // on the wrong side of a range is noticed.
    EXPECT_FALSE(dm_dev_is_200g_speed_supported_hca(DeviceArvexa5));
    EXPECT_TRUE(dm_dev_is_200g_speed_supported_switch(DeviceZephal));
    EXPECT_FALSE(dm_dev_is_200g_speed_supported_switch(DeviceHalvik2));
    EXPECT_TRUE(dm_is_4th_gen(DeviceArvexa3Pro));
    EXPECT_FALSE(dm_is_4th_gen(DeviceTolmera));
    EXPECT_TRUE(dm_is_5th_gen_hca(DeviceTolmera));
    EXPECT_FALSE(dm_is_5th_gen_hca(DeviceArvexa3));
    EXPECT_TRUE(dm_is_fpp_supported(DeviceFPGADralle));
    EXPECT_FALSE(dm_is_fpp_supported(DeviceKelvane));
    EXPECT_TRUE(dm_is_new_gen_switch(DeviceHalvik));
    EXPECT_FALSE(dm_is_new_gen_switch(DeviceKelvane));
    EXPECT_EQ(DM_SFP_CABLE, getCableType(0x03));
    EXPECT_EQ(DM_QSFP_CABLE, getCableType(0x0c));
    EXPECT_EQ(DM_QSFP_CABLE, getCableType(0x11));
    // 0x0f lies between two QSFP values and is still unknown, so the identifiers can't be tested
    // as a range from 0x0c to 0x11.
    EXPECT_EQ(DM_UNKNOWN, getCableType(0x0f));
}

TEST(DeviceTable, RecoveryModeFromPciDeviceId)
{
    struct {
        u_int32_t word;
        u_int16_t pci_id;
        int livefish;
    } cases[] = {
        {0x00000209, 0x209, 1},                           // 5th generation: the hardware id itself
        {0x00000209, 0x7a10, 0}, {0x00b00190, 0x191, 1},  // 4th generation: hardware id + 1
        {0x00b00190, 0x190, 0},  {0x00000245, 0x246, 1},  // Kelvane: hardware id + 1
        {0x0000beef, 0xbeef, 0},                          // unidentified
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word << " pci 0x" << c.pci_id);
        FakeDevice dev(c.word);
        dev.info.pci.dev_id = c.pci_id;
        // The PCI id is compared with the one expected for the model found from the hardware word,
        // so both the word and the record have to be in place before the call.
        dev.mf.dinfo = &dev.info;
        // The unidentified word prints a message while being looked up. It is captured and
        // dropped, since only the result matters here.
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.livefish, dm_is_livefish_mode(&dev.mf));
        testing::internal::GetCapturedStderr();
    }
    // The hardware word is a known one, but without a device record there is no PCI id to compare,
    // so the answer is 0. A null handle gives 0 as well.
    FakeDevice no_record(0x209);
    EXPECT_EQ(0, dm_is_livefish_mode(&no_record.mf));
    EXPECT_EQ(0, dm_is_livefish_mode(nullptr));
}

// Walks a table that must end in -1; without that entry the loop would run past its end. The end
// is tested on the signed value before the cast, and 0 does not stop the walk.
bool listed(const int64_t* table, unsigned long id)
{
    for (const int64_t* p = table; *p != -1; ++p) {
        if ((unsigned long)*p == id) {
            return true;
        }
    }
    return false;
}

// The PCI device ids the enumeration takes as the family's: each model's own
// function ids and the id its function shows in recovery mode.
TEST(DeviceModels, FamilyPciIds)
{
    // The recovery id depends on the model: Arvexa2 has hardware id 0x190 and shows 0x191, so
    // 0x190 must not be listed, while Arvexa4 shows its hardware id 0x209 itself. Listing the
    // wrong one of the two would make the enumeration miss a device in recovery mode.
    struct {
        unsigned long pci_id;
        bool family;
    } cases[] = {
        {0x7a01, true},  {0x7a02, true},  {0x191, true},  {0x190, false},  // Arvexa2: recovery id hardware id + 1
        {0x7a07, true},  {0x1ff, true},                                    // Tolmera: recovery id is the hardware id
        {0x7a11, true},  {0x209, true},   {0x20a, false},                  // Arvexa4 and its virtual function
        {0x7b01, true},  {0x246, true},   {0x245, false},                  // Kelvane
        {0x7b06, true},  {0x250, true},                                    // Lumora3
        {0x1b3, false},  {0xfff, false},  {0x1, false},   {0, false},      // no PCI function of their own
        {0x7a00, false}, {0x7a20, false},
    };
    for (const auto& c : cases) {
        // An id counts when either table has it, so this check does not tell which of the two held
        // it.
        EXPECT_EQ(c.family,
                  listed(supported_dev_ids.data(), c.pci_id) || listed(live_fish_id_database.data(), c.pci_id))
            << std::hex << c.pci_id;
    }
    // Asks one model's own record instead of the combined tables, here with the second of its
    // function ids.
    EXPECT_TRUE(dm_model_has_pci_id(dm_model_of(DeviceArvexa2), 0x7a02));
    EXPECT_FALSE(dm_model_has_pci_id(dm_model_of(DeviceKelvane), 0));  // an empty slot is no id
}

}  // namespace
