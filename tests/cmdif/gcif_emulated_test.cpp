// ICMD commands against the emulated firmware: PHY microcontroller lines and
// properties, steering entries and roots, a flow-table list, mailbox failures and the
// request image as it lies in the mailbox.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "cmdif/gcif_flow_steering.h"
#include "cmdif/gcif_phy_uc.h"
#include "tests/emulator/emulator_api.h"

namespace {

// Each test opens a handle to one of three emulated adapters, fills a command record, passes it to
// a gcif call and checks the same record afterwards, since requests and replies share it. One
// adapter answers properly, one fails every command tried here, and one never finishes a command,
// which leaves the packed request in the mailbox to be read. Successful calls must decode the
// reply into the record, and failed ones must leave the caller's fields as they were.
struct Closer {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, Closer>;

Handle gateway(const char* bdf)
{
    Handle h(mopen((std::string("pciconf-") + bdf).c_str()));
    EXPECT_TRUE(h) << bdf;
    return h;
}

const char* kSwitch = "0000:21:00.0";
const char* kFailing = "0000:22:00.0";
const char* kBusyStuck = "0000:23:00.0";

}  // namespace

TEST(GcifPhyUc, ArrayPropertiesBothFamilies)
{
    Handle h = gateway(kSwitch);
    ASSERT_TRUE(h);
    halvik_icmd_phy_uc_get_array_prop edr = {};
    ASSERT_EQ(0, gcif_phy_uc_get_array_prop_EDR(h.get(), &edr));
    EXPECT_EQ(1, edr.phy_uc_icmd_version);  // returned as it comes
    zephal_icmd_phy_uc_get_array_prop hdr = {};
    ASSERT_EQ(0, gcif_phy_uc_get_array_prop_HDR(h.get(), &hdr));
    EXPECT_EQ(1, hdr.phy_uc_icmd_version);
    EXPECT_EQ(40, hdr.db_prop_data.cmds_start_line);
    EXPECT_EQ(2, hdr.db_prop_data.db_line_format);
}

TEST(GcifPhyUc, LinesWrittenAndReadBack)
{
    Handle h = gateway(kSwitch);
    ASSERT_TRUE(h);
    zephal_icmd_phy_uc_set_get_data rd = {};
    rd.cluster = 3;
    rd.num_of_lines = 1;
    ASSERT_EQ(0, gcif_phy_uc_set_get_data_HDR(h.get(), &rd));
    // An 80-bit line is split into 16, 32 and 32 bits; this one, read from start address 0, is
    // 0x1234 89abcdef 01234567.
    EXPECT_EQ(0x1234, rd.line[0].hi);
    EXPECT_EQ(0x89abcdefu, rd.line[0].mid);
    EXPECT_EQ(0x01234567u, rd.line[0].low);

    halvik_icmd_phy_uc_set_get_data wr = {};
    wr.cluster = 1;
    // Set to 1 the lines are written; the record for reading back leaves it 0.
    wr.set_get = 1;
    wr.start_addr = 100;
    wr.num_of_lines = 15;
    for (unsigned j = 0; j < 15; ++j)
        wr.line[j] = {j, 0x1000u + j, u_int16_t(0xf000 + j)};
    ASSERT_EQ(0, gcif_phy_uc_set_get_data_EDR(h.get(), &wr));
    // A fresh zeroed record, so the lines compared below can only come from the device and not
    // from what was sent.
    halvik_icmd_phy_uc_set_get_data back = {};
    back.cluster = 1;
    back.start_addr = 100;
    back.num_of_lines = 15;
    ASSERT_EQ(0, gcif_phy_uc_set_get_data_EDR(h.get(), &back));
    for (unsigned j = 0; j < 15; ++j) {
        EXPECT_EQ(j, back.line[j].low);
        EXPECT_EQ(0x1000u + j, back.line[j].mid);
        EXPECT_EQ(0xf000u + j, back.line[j].hi);
    }
}

TEST(GcifCommands, MailboxFailureLeavesTheRecordAsPassed)
{
    Handle h = gateway(kFailing);
    ASSERT_TRUE(h);
    halvik_icmd_phy_uc_set_get_data rec = {};
    rec.cluster = 2;
    rec.num_of_lines = 3;
    rec.line[0].low = 0xdead;
    // The whole record is compared afterwards, so a partial unpack of a failed reply would show in
    // any field, not just in those set here.
    halvik_icmd_phy_uc_set_get_data before = rec;
    EXPECT_EQ(4, gcif_phy_uc_set_get_data_EDR(h.get(), &rec));  // device status 4: bad parameter
    EXPECT_EQ(0, memcmp(&before, &rec, sizeof rec));

    arvexa4_icmd_get_ft_list list;
    // Zeroes every byte of the record, as the memcmp below compares all of them.
    memset(&list, 0, sizeof list);
    list.in.table_id = 0x42;
    list.in.info = 1;
    list.in.gvmi = 7;
    arvexa4_icmd_get_ft_list list_before = list;
    EXPECT_EQ(4, gcif_get_ft_list(h.get(), &list));
    EXPECT_EQ(0, memcmp(&list_before, &list, sizeof list));
}

// The request as it lies in the gateway mailbox (space 3 at 0x100000): the busy bit never
// clears, so the firmware leaves it untouched.
TEST(GcifCommands, RequestImageGoldenBytes)
{
    Handle h = gateway(kBusyStuck);
    ASSERT_TRUE(h);
    halvik_icmd_phy_uc_set_get_data rec = {};
    rec.cluster = 5;
    rec.lane = 2;
    rec.set_get = 1;
    rec.start_addr = 4096 + 0x123;  // cut to its 12 bits
    rec.num_of_lines = 15;
    // With num_of_lines 15 the counted slots are 0 to 14. Slot 15 is filled to show that the image
    // carries the whole array, whatever the count says.
    rec.line[15] = {0x11223344, 0x55667788, 0x99aa};
    EXPECT_NE(0, gcif_phy_uc_set_get_data_EDR(h.get(), &rec));  // never executed
    // Reads the mailbox through the emulator rather than the handle, so looking at it sends no
    // further command.
    auto word = [](unsigned i) {
        u_int32_t v = 0;
        EXPECT_EQ(0, vantrel_emulator_api()->peek(kBusyStuck, 3, 0x100000 + 4 * i, &v));
        return v;
    };
    // From the top: 0xf is the 15 lines, 0x123 the cut start address, and 0x2205 holds set_get in
    // bit 13, lane 2 as bit 9 and cluster 5 in the lowest bits.
    EXPECT_EQ(0xf1232205u, word(0));  // num_of_lines, start_addr, set_get, lane, cluster
    // Slot 15 begins at byte 4 + 12 * 15 = 184: low, mid, then hi in the low half of the third word.
    EXPECT_EQ(0x11223344u, word(46));
    EXPECT_EQ(0x55667788u, word(47));
    EXPECT_EQ(0x000099aau, word(48));
}

TEST(GcifFlowSteering, SteeringEntryAndRoot)
{
    Handle h = gateway(kSwitch);
    ASSERT_TRUE(h);
    arvexa4_icmd_access_ste ste;
    memset(&ste, 0, sizeof ste);
    ste.index = 7;
    ASSERT_EQ(0, gcif_read_ste(h.get(), &ste));
    EXPECT_EQ(1, ste.data.entry_type);
    EXPECT_EQ(6, ste.data.entry_sub_type);
    EXPECT_EQ(0xc0a80001u, ste.data.data.sx_transmit.tag_data.ethl2_des.dmac_47_16);
    // The reply is decoded into the record that carried the request, and the index asked for must
    // still be there.
    EXPECT_EQ(7u, ste.index);

    arvexa4_icmd_access_ste missing;
    memset(&missing, 0, sizeof missing);
    // There is no entry at index 8: the device's bad parameter status comes back and the index
    // stays.
    missing.index = 8;
    EXPECT_EQ(4, gcif_read_ste(h.get(), &missing));
    EXPECT_EQ(8u, missing.index);

    arvexa6dx_icmd_access_steering_root root;
    memset(&root, 0, sizeof root);
    root.rw_ = 1;
    root.portid = 1;
    root.mc_uc_ = 1;
    ASSERT_EQ(0, gcif_access_steering_root_arv6dx(h.get(), &root));
    EXPECT_EQ(0x50, root.data.se.entry_format_rx_rss.entry_format);
    EXPECT_EQ(1, root.rw_);
}

TEST(GcifFlowSteering, TableListReplyReplacesTheRequest)
{
    Handle h = gateway(kSwitch);
    ASSERT_TRUE(h);
    arvexa4_icmd_get_ft_list list;
    memset(&list, 0, sizeof list);
    list.in.gvmi = 3;
    ASSERT_EQ(0, gcif_get_ft_list(h.get(), &list));
    // After success the reply is read through list.out. After a failure list.in still holds the
    // request, as the mailbox failure test checks.
    EXPECT_EQ(0x11u, list.out.table_id);
    EXPECT_EQ(1, list.out.valid);
    EXPECT_EQ(1, list.out.first);
    EXPECT_EQ(0, list.out.last);
}
