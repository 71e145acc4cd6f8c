// The text listing of hand-made flow-steering streams: header and field formats, the
// hide-zero rule, the entry-type, format and definer tables, and streams whose counts
// or lengths do not fit their bytes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/udump/udump_error_of.h"
#include "udump/fsdump/fsdump.h"
#include "udump/fsdump/fsdump_utils.h"

namespace {

// A dumper holding a given stream, as a read or a dump file would leave it.
class Listing : public udump::Fsdump {
public:
    // Sets by hand the inputs that the printing code looks up by name. The gvmi shown in headings
    // comes from here and not from the stream. By default zero fields are written and the device
    // is an arvexa4.
    explicit Listing(dm_dev_id_t dev = DeviceArvexa4, bool noZero = false, uint64_t gvmi = 0)
    {
        set_device_id(dev);
        _inputVals["No Zero"].boolVal = noZero;
        _inputVals["Gvmi"].intVal = gvmi;
        _inputVals["Type"].enumVal = 3;
    }
    template <typename T>
    Listing& add(uint8_t type, const std::vector<T>& items)
    {
        // The header counts items, not bytes: three uint32_t indexes give a count of 3 followed by
        // 12 bytes. T has to be a plain struct or integer, as its memory is copied as it is.
        header(type, uint32_t(items.size()));
        return raw(items.data(), items.size() * sizeof(T));
    }
    Listing& header(uint8_t type, uint32_t count)
    {
        // A record starts with five bytes: the type, then a 32-bit count in host byte order.
        // Nothing checks that matching data follows, which is what lets the tests build broken
        // streams.
        _data.push_back(type);
        const uint8_t* c = reinterpret_cast<const uint8_t*>(&count);
        _data.insert(_data.end(), c, c + 4);
        return *this;
    }
    Listing& raw(const void* p, size_t n)
    {
        // Appends a copy of n bytes, so the source may go away afterwards; a smaller n than the
        // record's size makes a truncated record.
        const uint8_t* b = static_cast<const uint8_t*>(p);
        _data.insert(_data.end(), b, b + n);
        return *this;
    }
    std::string text()
    {
        // Errors thrown by printData pass through to the caller, which the malformed-stream tests
        // depend on.
        return capture([&](FILE* f) { printData(f); });
    }
    // What `print` writes to a stream; the stream is released when it throws, too.
    template <typename F>
    static std::string capture(F&& print)
    {
        // Owns the stream and its buffer. The destructor does the work when print throws, closing
        // before freeing because closing the stream still updates buf and len.
        struct Stream {
            char* buf = nullptr;
            size_t len = 0;
            // Has to be declared after buf and len: members are initialised in order, so the null
            // and 0 above would otherwise overwrite what open_memstream stored.
            FILE* f = open_memstream(&buf, &len);
            ~Stream()
            {
                if (f) {
                    fclose(f);
                }
                free(buf);
            }
        } s;
        print(s.f);
        // The buffer pointer and length are only guaranteed to be current after a flush or close,
        // so the stream is closed before the string is built.
        fclose(s.f);
        // Keeps the destructor from closing the stream a second time; it then only frees the
        // buffer, after the return value has been copied out of it.
        s.f = nullptr;
        return std::string(s.buf, s.len);
    }
};

template <typename T>
T zeroed()
{
    // Cleared with memset so that padding and every view of a union are zero as well. The records
    // go into the stream byte by byte, so leftover stack contents would end up in the listing.
    T v;
    memset(&v, 0, sizeof v);
    return v;
}

std::string line(const std::string& label, const std::string& value)
{
    std::string l = label;
    // Only shorter labels are resized, because resize would cut a longer one. "entry_type" has 10
    // characters and gets 70 spaces, while a label of 80 or more is followed directly by the
    // colon.
    if (l.size() < 80) {
        l.resize(80, ' ');
    }
    return l + ":" + value + "\n";
}

}  // namespace

TEST(FsdumpListing, EmptyStreamsWriteNothing)
{
    EXPECT_EQ("", Listing().text());
    // With no tables announced, no group or entry record has to follow, so the stream may end
    // right here.
    EXPECT_EQ("", Listing().header(3, 0).text());
}

TEST(FsdumpListing, FailedIndexes)
{
    Listing one(DeviceArvexa4, false, 3);
    // Type 6 carries bare 32-bit indexes. They are joined by ", " with nothing after the last one,
    // not even a newline, as the single-index case below confirms.
    one.add<uint32_t>(6, {0x10, 0x11, 0x12});
    EXPECT_EQ("\n - W - Failed to get Regular STEs with the following indexes and GVMI=0x3: \n0x10, 0x11, 0x12",
              one.text());
    EXPECT_EQ("\n - W - Failed to get Regular STEs with the following indexes and GVMI=0x0: \n0x10",
              Listing().add<uint32_t>(6, {0x10}).text());
}

TEST(FsdumpListing, HideZeroRootShowsOnlyItsNonZeroFields)
{
    auto root = zeroed<arvexa4_icmd_access_steering_root>();
    root.data.entry_type = 1;
    root.portid = 1;
    // The heading is exempt from the hide-zero rule: sx_rx_ and mc_uc_ appear in it as 0x0
    // although zero fields are dropped from the body.
    const std::string head = "\n- STE ROOT :sx_rx_=0x0,portid=0x1,mc_uc_=0x0 -\n";
    EXPECT_EQ(head + line("entry_type", "0x1"), Listing(DeviceArvexa4, true).add<decltype(root)>(1, {root}).text());
    // Without hide-zero every field is written, 0 as "0x0".
    const std::string all = Listing().add<decltype(root)>(1, {root}).text();
    EXPECT_NE(std::string::npos, all.find(line("byte_mask", "0x0")));
    // Each field keeps its own number format: this one is padded to eight digits even when zero,
    // while byte_mask above is written as a plain 0x0.
    EXPECT_NE(std::string::npos, all.find(line("sx_transmit.encapsulation_pointer", "0x00000000")));
}

TEST(FsdumpListing, Arvexa4EntriesByTypeAndSubType)
{
    auto ste = zeroed<arvexa4_icmd_access_ste>();
    ste.index = 0x42;
    // Type 3 selects the rx_steering_inline view and sub type 6 the ethl2_des layout of its tag
    // and mask. One non-zero field in each leaves exactly one line for the tag and one for the
    // mask.
    ste.data.entry_type = 3;
    ste.data.entry_sub_type = 6;
    ste.data.data.rx_steering_inline.tag_data.ethl2_des.dmac_47_16 = 0x00112233;
    ste.data.data.rx_steering_inline.bit_mask.ethl2_des.dmac_15_0 = 0xffff;
    // Differs from the first entry only in the lock flag, so any difference in the output comes
    // from it: the heading says "(Locked)" and leaves out the gvmi, while the fields are the same.
    auto locked = ste;
    locked.locked_in_icmc = 1;
    const std::string text = Listing(DeviceArvexa4, true, 5).add<decltype(ste)>(2, {ste, locked}).text();
    EXPECT_EQ("\n- STE :gvmi=0x5,index=0x42 -\n" + line("entry_sub_type", "0x6") + line("entry_type", "0x3") +
                  line("rx_steering_inline.tag_data.ethl2_des.dmac_47_16", "0x00112233") +
                  line("rx_steering_inline.bit_mask.ethl2_des.dmac_15_0", "0xffff") +
                  "\n- STE (Locked) :index=0x42 -\n" + line("entry_sub_type", "0x6") + line("entry_type", "0x3") +
                  line("rx_steering_inline.tag_data.ethl2_des.dmac_47_16", "0x00112233") +
                  line("rx_steering_inline.bit_mask.ethl2_des.dmac_15_0", "0xffff"),
              text);

    // Sub types without a tag printer write the decoder only.
    for (uint8_t sub : {3, 11, 12, 21}) {
        auto s = zeroed<arvexa4_icmd_access_ste>();
        s.data.entry_type = 2;
        // Hide-zero is off here, so the decoder's all-zero miss address must appear. That makes
        // the missing tag_data meaningful, as it cannot just have been hidden for being zero.
        s.data.entry_sub_type = sub;
        const std::string t = Listing().add<decltype(s)>(2, {s}).text();
        EXPECT_NE(std::string::npos, t.find("rx_steering_multiple.miss_address_31_6")) << int(sub);
        EXPECT_EQ(std::string::npos, t.find("tag_data")) << int(sub);
    }
    // Entry type 6 and above: the header fields only; rss has no tags.
    auto nat = zeroed<arvexa4_icmd_access_ste>();
    nat.data.entry_type = 6;
    EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n" + line("entry_type", "0x6"),
              Listing(DeviceArvexa4, true).add<decltype(nat)>(2, {nat}).text());
    auto rss = zeroed<arvexa4_icmd_access_ste>();
    rss.data.entry_type = 4;
    // One key word is set so that the decoder has a line to write under hide-zero.
    rss.data.data.rx_rss.key_31_0 = 7;
    EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n" + line("entry_type", "0x4") + line("rx_rss.key_31_0", "0x00000007"),
              Listing(DeviceArvexa4, true).add<decltype(rss)>(2, {rss}).text());
}

TEST(FsdumpListing, UndecodableEntryWordsAndNoticeOnStandardError)
{
    auto ste = zeroed<arvexa4_icmd_access_ste>();
    // The entry type stays 0, which has no decoder. This mask lands in the first word of the raw
    // dump, so the expected text starts with 0xabcd.
    ste.data.byte_mask = 0xabcd;
    Listing l;
    l.add<decltype(ste)>(2, {ste});
    // Both streams are captured to show where the parts go: the notice to standard error, the
    // words to the listing, and nothing to standard output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string text = l.text();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("Entry Type = 0 was found. Data will be dumped:\n", testing::internal::GetCapturedStderr());
    // The raw dump is sixteen 32-bit words, four to a line, without leading zeros.
    EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n0xabcd 0x0 0x0 0x0\n0x0 0x0 0x0 0x0\n0x0 0x0 0x0 0x0\n0x0 0x0 0x0 0x0\n",
              text);

    auto a6 = zeroed<arvexa6dx_icmd_access_ste>();
    // Any format above 7 takes the raw path. The format number sits in the second word, hence "0x0
    // 0x9" at the start of the dump.
    a6.data.se.entry_format_match_mask_bytes.entry_format = 9;
    Listing l6(DeviceArvexa6LX);
    l6.add<decltype(a6)>(2, {a6});
    testing::internal::CaptureStderr();
    // Compares the beginning only: find must return 0, and the words after the first four are left
    // open.
    EXPECT_EQ(0u, l6.text().find("\n- STE :gvmi=0x0,index=0x0 -\n0x0 0x9 0x0 0x0\n"));
    EXPECT_EQ("Entry Type > 7 was found. Data will be dumped:\n", testing::internal::GetCapturedStderr());
}

TEST(FsdumpListing, Arvexa6dxFormats)
{
    // Format 2 with definer 3: mask before tag, both by the generated eth_l2_des print.
    auto ste = zeroed<arvexa6dx_icmd_access_ste>();
    ste.data.se.entry_format_match_mask_bytes.entry_format = 2;
    ste.data.se.entry_format_match_mask_bytes.miss.match_definer_context_index = 3;
    // The expected text is taken from the generated print function itself, so the test does not
    // repeat its field list. Mask and tag are both all zero, so one capture stands for both.
    const std::string tagPrint = Listing::capture([&](FILE* f) {
        arvexa6dx_ste_eth_l2_des_tag_print(&ste.data.se.entry_format_match_mask_bytes.bit_mask.ethl2_des, f, 0);
    });
    // Guards the comparison below: if the generated function wrote nothing, an empty text would
    // match without proving anything.
    EXPECT_EQ(0u, tagPrint.find("======== arvexa6dx_ste_eth_l2_des_tag ========\n"));
    EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n" + line("entry_format", "0x2") +
                  line("miss.match_definer_context_index", "0x3") + "BIT MASK:\n" + tagPrint + "TAG DATA:\n" + tagPrint,
              Listing(DeviceArvexa6DX, true).add<decltype(ste)>(2, {ste}).text());

    struct Case {
        uint8_t format;
        const char* note;
    };
    for (const Case c : {Case{4, "\nMATCH STE - NOT SUPPORTED\n"}, Case{5, "\nJAMBO_MATCH STE - NOT SUPPORTED\n"},
                         Case{7, "\nMATCH_RANGES STE - NOT SUPPORTED\n"}}) {
        auto s = zeroed<arvexa6dx_icmd_access_ste>();
        s.data.se.entry_format_match.entry_format = c.format;
        // The formats are single digits, so std::to_string yields the same text as hexadecimal.
        // The note brings its own leading newline.
        EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n" + line("entry_format", "0x" + std::to_string(c.format)) + c.note,
                  Listing(DeviceArvexa6DX, true).add<decltype(s)>(2, {s}).text());
    }

    // Format 6: rss fields, then the next descriptor, the parameters and the keys.
    auto rss = zeroed<arvexa6dx_icmd_access_ste>();
    auto& r = rss.data.se.entry_format_rx_rss;
    r.entry_format = 6;
    r.rss_hash_indirection.rss_type = 2;
    r.next.hash_type = 1;
    r.rss_parameters.rss_qpn_size = 3;
    r.rss_key_31_0 = 0x55;
    // The order of the lines is part of the check. Unlike the arvexa4 rss key, which is padded to
    // eight digits, this key is written as 0x55.
    EXPECT_EQ("\n- STE :gvmi=0x0,index=0x0 -\n" + line("entry_format", "0x6") + line("rss_type", "0x2") +
                  line("next.hash_type", "0x1") + line("rss_qpn_size", "0x3") + line("rss_key_31_0", "0x55"),
              Listing(DeviceArvexa6DX, true).add<decltype(rss)>(2, {rss}).text());
}

TEST(FsdumpListing, DefinerTableRowsPickTheirTagPrint)
{
    struct Case {
        uint8_t index;
        bool dw;
        const char* record;
    };
    // The index alone does not decide: row 1 and row 15 each pick a different print depending on
    // dw. The relation is not one to one either, as 13 and 15 share a print when dw is false.
    const Case cases[] = {
        {1, false, "arvexa6dx_ste_port_ib_l2_tag"},        {1, true, "arvexa6dx_ste_ib_l3_tag"},
        {10, true, "arvexa6dx_ste_eth_l3_ipv6_src_tag"},   {13, false, "arvexa6dx_ste_eth_l3_ipv4_misc_tag"},
        {15, false, "arvexa6dx_ste_eth_l3_ipv4_misc_tag"}, {15, true, "arvexa6dx_ste_steering_registers_0"},
        {18, false, "arvexa6dx_hw_ste_tag_bulk"},          {20, true, "arvexa6dx_ste_eth_l4_misc_tag"},
    };
    const auto tag = zeroed<arvexa6dx_hw_ste_tag>();
    for (const Case& c : cases) {
        // The tag is all zero, since only the choice of print function matters, and that shows in
        // the first line of the output.
        const std::string t =
            Listing::capture([&](FILE* f) { print_arvexa6dx_ste_tag_and_mask_bit(f, &tag, c.index, c.dw); });
        EXPECT_EQ(0u, t.find(std::string("======== ") + c.record + " ========\n")) << int(c.index) << c.dw;
    }
    // Index 0 and index 21, just past the highest row used above, must print nothing at all.
    for (uint8_t none : {0, 21}) {
        EXPECT_EQ("", Listing::capture([&](FILE* f) { print_arvexa6dx_ste_tag_and_mask_bit(f, &tag, none, false); }));
    }
}

TEST(FsdumpListing, TablesGroupsAndEntries)
{
    auto table = zeroed<arvexa4_icmd_get_ft_list>();
    // The id 0x21 is set only in this record, yet the group and entry headings show it too: the
    // printer has to carry it over from the table.
    table.out.table_id = 0x21;
    auto info = zeroed<arvexa4_icmd_get_ft_info>();
    info.out.log_size = 3;
    info.out.table_miss_mode = 1;
    auto gmeta = zeroed<arvexa4_icmd_get_fg_list>();
    gmeta.out.group_id = 4;
    auto group = zeroed<arvexa4_icmd_get_fg>();
    group.out.end_flow_index = 0xf;
    group.out.misc_2_parameters.metadata_reg_b = 2;
    group.out.inner_headers.ip_protocol = 6;
    auto emeta = zeroed<arvexa4_icmd_get_fte_list>();
    emeta.out.flow_index = 9;
    auto entry = zeroed<arvexa4_icmd_get_fte>();
    entry.out.group_id = 4;
    entry.out.destination_list_size = 2;
    entry.out.flow_counter_list_size = 1;
    // Type 0 is listed as "VPORT (0x0)" even under hide-zero, because 0 names a real destination
    // type here. Type 3 in the next slot has no name and comes out as unknown with its number.
    entry.out.destination[0].extended.dest.destination_entry.destination_type = 0;
    entry.out.destination[1].extended.dest.destination_entry.destination_type = 3;
    entry.out.destination[1].extended.dest.destination_entry.dst_esw_owner_vhca_id_valid = 1;
    entry.out.destination[1].extended.dest.destination_entry.dst_esw_owner_vhca_id = 7;
    // The counter sits in slot 2, behind the two destinations, and its label uses that slot
    // number: flow_counter[2], although it is the first counter.
    entry.out.destination[2].extended.cntr.flow_counter_id = 0x30;

    Listing l(DeviceArvexa4, true, 2);
    // Within a record the list items come first and the detail items after them. The record types
    // must follow in this order: 3 for the table, 4 for its groups, 5 for its entries.
    l.header(3, 1).raw(&table, sizeof table).raw(&info, sizeof info);
    l.header(4, 1).raw(&gmeta, sizeof gmeta).raw(&group, sizeof group);
    l.header(5, 1).raw(&emeta, sizeof emeta).raw(&entry, sizeof entry);
    EXPECT_EQ("\n\n- FT :gvmi=0x2,table_id=0x21 -\n" + line("log_size", "0x3") + line("table_miss_mode", "0x1") +
                  "\n\n- FG :gvmi=0x2,table_id=0x21,group_id=0x4 -\n" + line("end_flow_index", "0x0000000f") +
                  line("misc_2_parameters.metadata_reg_b", "0x2") + line("inner_headers.ip_protocol", "0x6") +
                  "\n\n- FTE :gvmi=0x2,table_id=0x21,flow_index=0x9 -\n" + line("group_id", "0x00000004") +
                  line("destination_list_size", "0x2") + line("flow_counter_list_size", "0x1") +
                  line("destination[0].destination_type", "VPORT (0x0)") +
                  line("destination[1].destination_type", "unknown (0x3)") +
                  line("destination[1].dst_esw_owner_vhca_id_valid", "0x1") +
                  line("destination[1].dst_esw_owner_vhca_id", "0x7") + line("flow_counter[2].flow_counter_id", "0x30"),
              l.text());
}

TEST(FsdumpListing, OversizedDestinationListStopsAtItsSlots)
{
    auto entry = zeroed<arvexa4_icmd_get_fte>();
    // The entry has 32 slots, so a size of 40 must stop after slot 31. Counters would start at
    // slot 40, beyond the array, so none are printed however large their count is.
    entry.out.destination_list_size = 40;
    entry.out.flow_counter_list_size = 0xffffff;
    const std::string t = Listing::capture([&](FILE* f) { print_fte(f, 1, &entry); });
    EXPECT_NE(std::string::npos, t.find("destination[31].destination_type"));
    EXPECT_EQ(std::string::npos, t.find("destination[32]"));
    EXPECT_EQ(std::string::npos, t.find("flow_counter["));
}

TEST(FsdumpListing, MalformedStreamsAreRefusedWithoutReadingPastTheBytes)
{
    auto table = zeroed<arvexa4_icmd_get_ft_list>();
    auto info = zeroed<arvexa4_icmd_get_ft_info>();
    auto gmeta = zeroed<arvexa4_icmd_get_fg_list>();
    auto group = zeroed<arvexa4_icmd_get_fg>();
    // Two tables are announced, but groups and entries follow only for the first. After the type 5
    // record the printer wants a type 4 record for the second table and finds the end of the
    // stream.
    Listing order;
    order.header(3, 2)
        .raw(&table, sizeof table)
        .raw(&table, sizeof table)
        .raw(&info, sizeof info)
        .raw(&info, sizeof info);
    order.header(4, 1).raw(&gmeta, sizeof gmeta).raw(&group, sizeof group);
    order.header(5, 0);
    std::string written;
    // The throw leaves through capture, so this also exercises the clean-up in Stream. The text
    // written before the error is lost, and only the message is compared.
    const std::string err = errorOf([&] { written = Listing::capture([&](FILE* f) { order.printData(f); }); });
    EXPECT_EQ("Expected FG type, but another one found!!!", err);

    // One table of 8 + 24 bytes and an empty group record are in order; the stream then ends where
    // the entry record is due.
    EXPECT_EQ("Expected FTE type, but another one was found!!!",
              errorOf([&] { Listing().header(3, 1).raw(&table, 8).raw(&info, 24).header(4, 0).text(); }));
    EXPECT_EQ("Unknown FSDump data type!!!", errorOf([&] { Listing().header(0, 0).text(); }));
    // Type 4 is a valid record only behind a table; at the start of a stream it is as unknown as 0
    // or 7.
    EXPECT_EQ("Unknown FSDump data type!!!", errorOf([&] { Listing().header(4, 0).text(); }));
    EXPECT_EQ("Unknown FSDump data type!!!", errorOf([&] { Listing().header(7, 0).text(); }));

    // Counts beyond the bytes, huge counts whose byte length overflows 32 bits, and a
    // cut header: an error, never a read past the buffer.
    auto ste = zeroed<arvexa4_icmd_access_ste>();
    // One entry takes 116 bytes, so a count of 2 needs 232 while 116 are present. The offset names
    // the start of the record, and the missing bytes are counted from behind its five-byte header.
    EXPECT_EQ("FSDump record at offset 0 runs past the end of the data: needs 232 more bytes, 116 are left",
              errorOf([&] { Listing().header(2, 2).raw(&ste, sizeof ste).text(); }));
    // 4294967295 * 116 = 498216206220, so the length has to be computed in 64 bits; in 32 bits it
    // would wrap round to 4294967180.
    EXPECT_EQ("FSDump record at offset 0 runs past the end of the data: needs 498216206220 more bytes, 0 are left",
              errorOf([&] { Listing().header(2, 0xffffffffu).text(); }));
    // Here the header itself is cut: it needs five bytes and three are there, so the check must
    // come before the count is read.
    EXPECT_EQ("FSDump record at offset 0 runs past the end of the data: needs 5 more bytes, 3 are left",
              errorOf([&] { Listing().raw("\x02\x01\x00", 3).text(); }));
    // The same overflow with four-byte indexes: 4294967295 * 4 = 17179869180.
    EXPECT_EQ("FSDump record at offset 0 runs past the end of the data: needs 17179869180 more bytes, 0 are left",
              errorOf([&] { Listing().header(6, 0xffffffffu).text(); }));
}

TEST(FsdumpListing, LabelWidthsAndCuts)
{
    auto vlan = zeroed<arvexa4_vlan_tag>();
    vlan.vid = 1;
    const std::string path76(76, 'p');  // path + ".vid" is exactly 80 characters
    EXPECT_EQ(path76 + ".vid:0x00000001\n",
              Listing::capture([&](FILE* f) { print_arvexa4_push_vlan_tag(f, 1, &vlan, path76.c_str()); }));
    // A label of 94 characters is neither padded nor cut; the 80 columns are a minimum width.
    const std::string path90(90, 'p');
    EXPECT_EQ(path90 + ".vid:0x00000001\n",
              Listing::capture([&](FILE* f) { print_arvexa4_push_vlan_tag(f, 1, &vlan, path90.c_str()); }));
    // Labels are cut at 999 characters. The path alone is longer, so the ".vid" part is lost while
    // the value is still written.
    const std::string path1200(1200, 'p');
    EXPECT_EQ(std::string(999, 'p') + ":0x00000001\n",
              Listing::capture([&](FILE* f) { print_arvexa4_push_vlan_tag(f, 1, &vlan, path1200.c_str()); }));

    const auto tag = zeroed<arvexa4_hw_ste_tag>();
    // Unlike the cut above, a path too long for the tag printer gives no output in the listing at
    // all, only a message on standard error.
    const std::string path993(993, 't');
    testing::internal::CaptureStderr();
    EXPECT_EQ("", Listing::capture(
                      [&](FILE* f) { print_tag_and_mask_bit(f, 0, STE_LU_TYPE_GRE, &tag, &tag, path993.c_str()); }));
    EXPECT_EQ("Error in printing tag_data/bit_mask", testing::internal::GetCapturedStderr());
    // Both name tables are indexed by the numeric type, so an entry inserted or dropped in the
    // middle would shift the names behind it.
    EXPECT_STREQ("rx_nat", entry_type_to_string[6]);
    EXPECT_STREQ("STE_LU_TYPE_GRE", entry_sub_type_to_string[22]);
}
