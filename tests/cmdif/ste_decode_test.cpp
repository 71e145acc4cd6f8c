// Steering entry decoding by type and format, the entry sizes, and a tag print.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cmdif/ste_layouts.h"
#include "tools_layouts/tzo2c_bits.h"

namespace {

// Each test builds a 64-byte entry image word by word, runs it through the unpack and decode pair
// of one device family, and checks the fields that the chosen layout should show. The arvexa4
// family selects its layout by entry type and sub type, the arvexa6dx family by format and match
// definer index. Words that a test does not set stay zero.
struct Image {
    u_int8_t b[64] = {};
    void word(unsigned i, u_int32_t v) { tzo2c_push_integer_to_buff(b, 32 * i, 4, v); }
};

// The order matters: unpack fills the generic view first, then decode replaces it where the type
// and sub type have a layout. For the others the generic result is what the caller gets.
arvexa4_hw_ste decode_a4(const Image& img)
{
    arvexa4_hw_ste ste;
    memset(&ste, 0, sizeof ste);
    arvexa4_hw_ste_unpack(&ste, img.b);
    arvexa4_hw_ste_decode(&ste, img.b);
    return ste;
}

// Same two steps as decode_a4, but here the format field in the first word steers the second one.
arvexa6dx_hw_ste decode_a6(const Image& img)
{
    arvexa6dx_hw_ste ste;
    memset(&ste, 0, sizeof ste);
    arvexa6dx_hw_ste_unpack(&ste, img.b);
    arvexa6dx_hw_ste_decode(&ste, img.b);
    return ste;
}

}  // namespace

TEST(SteLayouts, EntrySizes)
{
    EXPECT_EQ(64u, arvexa4_hw_ste_size());
    EXPECT_EQ(64u, arvexa6dx_hw_ste_size());
    // The first two sizes are the packed entry, these two the unpacked structs in memory. They
    // change when a field or a union member is added, so they guard code that relies on the struct
    // layout.
    EXPECT_EQ(108u, sizeof(arvexa4_hw_ste));
    EXPECT_EQ(120u, sizeof(arvexa6dx_hw_ste));
}

TEST(SteLayouts, Arvexa4DecodesTagsBySubType)
{
    Image img;
    // Type 3 sits in the top four bits and sub type 17 starts at bit 16, which makes the word
    // 0x30110000.
    img.word(0, (3u << 28) | (17u << 16));  // rx_steering_inline, ipv4 5-tuple tags
    img.word(4, 0x00123456);                // inline_qpn (entry bits 136-159)
    img.word(8, 0xc0a80001);                // tag_data: dip
    img.word(9, 0x0a000001);                // sip
    img.word(12, 0xffffffff);               // bit_mask: dip
    arvexa4_hw_ste ste = decode_a4(img);
    EXPECT_EQ(3, ste.entry_type);
    EXPECT_EQ(0x123456u, ste.data.rx_steering_inline.inline_qpn);
    EXPECT_EQ(0xc0a80001u, ste.data.rx_steering_inline.tag_data.eth_ipv4_5touple.dip);
    EXPECT_EQ(0x0a000001u, ste.data.rx_steering_inline.tag_data.eth_ipv4_5touple.sip);
    EXPECT_EQ(0xffffffffu, ste.data.rx_steering_inline.bit_mask.eth_ipv4_5touple.dip);
}

TEST(SteLayouts, Arvexa4TypesAndSubTypesWithoutLayoutKeepTheGenericDecode)
{
    // Sub types with no tag layout of their own, tried under type 5. For 3 the first word is
    // 0x50030000.
    for (unsigned sub : {3u, 11u, 12u, 21u}) {
        Image img;
        img.word(0, (5u << 28) | (sub << 16));
        img.word(8, 0x11111111);
        img.word(9, 0x22222222);
        arvexa4_hw_ste ste = decode_a4(img);
        // Words 8 and 9 appear as the upper and lower half of one 64-bit header, which is how the
        // generic view reads the tag.
        EXPECT_EQ(0x11111111u, ste.data.rx_iterator.tag_data.flex_parser_tnl.flex_parser_tunneling_header_63_32) << sub;
        EXPECT_EQ(0x22222222u, ste.data.rx_iterator.tag_data.flex_parser_tnl.flex_parser_tunneling_header_31_0) << sub;
    }
    Image rss;
    // The same sub type as the 5-tuple case above, but under type 4 the key field is what gets
    // checked.
    rss.word(0, (4u << 28) | (17u << 16));
    rss.word(6, 0xabcdef01);  // key_319_288 at entry bit 192
    arvexa4_hw_ste ste = decode_a4(rss);
    EXPECT_EQ(0xabcdef01u, ste.data.rx_rss.key_319_288);

    Image none;
    none.word(0, 17u << 16);  // type 0: the generic iterator decode stands
    none.word(8, 0x33333333);
    ste = decode_a4(none);
    EXPECT_EQ(0x33333333u, ste.data.rx_iterator.tag_data.flex_parser_tnl.flex_parser_tunneling_header_63_32);
}

TEST(SteLayouts, Arvexa6dxTagsByDefinerIndexAndFormat)
{
    for (unsigned format : {2u, 3u}) {
        Image img;
        img.word(0, format << 24);
        // Gives 0x1000 in word 1; both formats are tried with this one index.
        img.word(1, 16u << 8);     // miss descriptor: match_definer_context_index 16
        // The mask comes first here, at byte 32, and the tag at byte 48, the reverse of the
        // arvexa4 entry. Different values in the two halves catch a swap.
        img.word(8, 0xa1a2a3a4);   // bit_mask half
        img.word(12, 0xb1b2b3b4);  // tag_data half
        arvexa6dx_hw_ste ste = decode_a6(img);
        if (format == 2) {
            const auto& f = ste.se.entry_format_match_mask_bytes;
            EXPECT_EQ(16, f.miss.match_definer_context_index);
            EXPECT_EQ(0xa1a2a3a4u, f.bit_mask.bulk.tag_127_96);
            EXPECT_EQ(0xb1b2b3b4u, f.tag_data.bulk.tag_127_96);
        } else {
            const auto& f = ste.se.entry_format_match_mask_dws;
            EXPECT_EQ(0xa1a2a3a4u, f.bit_mask.registers_1.register_2_hi);
            EXPECT_EQ(0xb1b2b3b4u, f.tag_data.registers_1.register_2_hi);
        }
    }
    // Both formats decode to the same receive RSS layout.
    for (unsigned format : {4u, 5u}) {
        Image img;
        img.word(0, format << 24);
        img.word(6, 0x5a5a5a5a);  // rss_key_319_288
        arvexa6dx_hw_ste ste = decode_a6(img);
        EXPECT_EQ(0x5a5a5a5au, ste.se.entry_format_rx_rss.rss_key_319_288) << format;
    }
}

TEST(SteLayouts, GreTagPrint)
{
    // The second value is short on purpose: 0x9abc must print padded to eight digits.
    arvexa6dx_ste_gre_tag tag = {0x12345678, 0x9abc};
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ASSERT_NE(nullptr, f);
    arvexa6dx_ste_gre_tag_print(&tag, f, 0);
    // The stream sets text and len only when flushed or closed, so it is closed before the
    // comparison.
    fclose(f);
    EXPECT_EQ(std::string("======== arvexa6dx_ste_gre_tag ========\n"
                          "gre_first_dw         : 0x12345678\n"
                          "gre_key              : 0x00009abc\n"),
              text);
    // The buffer is allocated by open_memstream and belongs to the caller, also after the stream
    // is closed.
    free(text);
}
