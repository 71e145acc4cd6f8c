// Every generated layout: unpack and pack are inverse, reserved bits are kept, and the
// print format holds; a few layouts checked field by field against their tables.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tools_layouts/layout_registry.h"
#include "tools_layouts/layouts.h"

namespace {

// The generator comes in by reference, so each call continues the same sequence and later images
// differ from earlier ones. Only the low 8 bits of each draw are kept.
std::vector<u_int8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<u_int8_t> out(n);
    for (auto& b : out) {
        b = (u_int8_t)rng();
    }
    return out;
}

// fn is a plain function pointer, so a lambda passed here must capture nothing and has to build
// its struct itself.
std::string print_to_text(void (*fn)(FILE*))
{
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    fn(f);
    // text and len are only dependable once the stream is flushed or closed, so the copy comes
    // after fclose. The buffer outlives the stream and must be freed here.
    fclose(f);
    std::string out(text, len);
    free(text);
    return out;
}

TEST(LayoutRoundTrip, EveryLayout)
{
    // With an empty registry the loop below would pass without checking anything.
    ASSERT_GT(layout_registry_count, 0u);
    // The fixed seed gives the same images on every run, so a failure can be repeated.
    std::mt19937 rng(20261215);
    for (size_t k = 0; k < layout_registry_count; ++k) {
        const layout_info& l = layout_registry[k];
        SCOPED_TRACE(l.name);
        const unsigned size = l.size();
        for (int round = 0; round < 20; ++round) {
            std::vector<u_int8_t> image = random_bytes(rng, size);
            // Two sizes are in play: image has the packed length, st the size of the unpacked
            // struct. Swapping them would overrun one of the buffers.
            std::vector<u_int8_t> st(l.struct_size);
            l.unpack(st.data(), image.data());

            // packing over the same image changes nothing: fields go back where they came from
            std::vector<u_int8_t> again = image;
            l.pack(st.data(), again.data());
            EXPECT_EQ(image, again);

            // packing over other contents writes exactly the field bits, keeps every other bit
            std::vector<u_int8_t> other = random_bytes(rng, size);
            std::vector<u_int8_t> packed = other;
            l.pack(st.data(), packed.data());
            for (unsigned i = 0; i < size; ++i) {
                const u_int8_t m = l.field_mask[i];
                // A set mask bit marks a field bit and comes from image, a clear one stays as it
                // was in other. With mask 0x0f, image 0xab and other 0xcd the packed byte must be
                // 0x0b | 0xc0 = 0xcb.
                ASSERT_EQ((image[i] & m) | (other[i] & ~m), packed[i]) << "byte " << i;
            }
        }
    }
}

TEST(LayoutRoundTrip, EveryLayoutPrintsItsHeader)
{
    for (size_t k = 0; k < layout_registry_count; ++k) {
        const layout_info& l = layout_registry[k];
        std::vector<u_int8_t> st(l.struct_size);
        char* text = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&text, &len);
        l.print(st.data(), f, 1);
        fclose(f);
        // The 20 counts the characters around the name: tab, eight signs and a blank before it,
        // then a blank, eight signs and the newline after it. Only this prefix is compared, so the
        // fields that follow don't matter here.
        EXPECT_EQ(0, strncmp(text, (std::string("\t======== ") + l.name + " ========\n").c_str(), strlen(l.name) + 20))
            << l.name;
        free(text);
    }
}

TEST(LayoutFields, MfpaMatchesItsTable)
{
    // Fields left unset stay zero, which allows the whole image to be compared and not just the
    // bytes set below.
    tools_open_mfpa m = {};
    m.fs = 3;
    m.p = 1;
    m.boot_address = 0x11223344;
    m.flash_num = 0xa;
    m.wip = 1;
    m.jedec_id = 0xc22016;
    m.sector_size = 0x3ff;
    m.block_allignment = 0x55;
    m.block_size = 0x66;
    m.capability_mask = 0x00030000;
    u_int8_t img[32] = {};
    tools_open_mfpa_pack(&m, img);
    // Each row holds eleven bytes. fs 3 shows as 0x30 in byte 3 and p as 0x01 in byte 2; wip is
    // the top bit of byte 16, and jedec_id fills bytes 21 to 23. block_size comes before
    // block_allignment, in bytes 24 and 25.
    const u_int8_t want[32] = {0x00, 0x00, 0x01, 0x30, 0x11, 0x22, 0x33, 0x44, 0,    0,    0,
                               0,    0,    0,    0,    0,    0x80, 0x00, 0x00, 0x0a, 0x00, 0xc2,
                               0x20, 0x16, 0x66, 0x55, 0x03, 0xff, 0x00, 0x03, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(img, want, sizeof(want)));
    EXPECT_EQ(32u, tools_open_mfpa_size());
}

TEST(LayoutFields, MgirPartsLandInTheirBytes)
{
    // The parts start at bytes 0 (hw_info), 32 (fw_info), 96 (sw_info) and 128 (dev_info). The
    // first and last psid characters pin both ends of that array.
    reg_access_hca_mgir g = {};
    g.hw_info.device_id = 0x1021;
    g.hw_info.device_hw_revision = 0x00b0;
    g.fw_info.secured = 1;
    g.fw_info.major = 22;
    g.fw_info.psid[0] = 'M';
    g.fw_info.psid[15] = 'Z';
    g.sw_info.rom2_version.build = 0xbeef;
    g.dev_info.dev_branch_tag[27] = 'q';
    u_int8_t img[160] = {};
    reg_access_hca_mgir_pack(&g, img);
    EXPECT_EQ(0x00, img[0]);
    EXPECT_EQ(0xb0, img[1]);
    EXPECT_EQ(0x10, img[2]);
    EXPECT_EQ(0x21, img[3]);
    EXPECT_EQ(0x01, img[32]);  // secured is bit 7 of the firmware part
    EXPECT_EQ(22, img[33]);
    EXPECT_EQ('M', img[32 + 16]);
    EXPECT_EQ('Z', img[32 + 31]);
    // rom2_version starts 16 bytes into sw_info, and build is the low half of its big-endian word,
    // hence bytes 2 and 3.
    EXPECT_EQ(0xbe, img[96 + 16 + 2]);
    EXPECT_EQ(0xef, img[96 + 16 + 3]);
    EXPECT_EQ('q', img[128 + 27]);
    EXPECT_EQ(160u, reg_access_hca_mgir_size());
    // The tag's index 27 is the last byte of this 28-byte part, which ends four bytes before the
    // end of the 160-byte image.
    EXPECT_EQ(28u, reg_access_hca_mgir_dev_info_size());
}

TEST(LayoutFields, MlockKeyIsBigEndianInBytes8To15)
{
    tools_open_mlock l = {};
    l.operation = 1;
    // Eight different byte values make any swapped byte or word visible.
    l.key = 0x0102030405060708ull;
    u_int8_t img[16] = {};
    tools_open_mlock_pack(&l, img);
    const u_int8_t want[16] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(img, want, 16));
}

// The command word's fields, then one byte per step in order; a step's bits count
// from the most significant bit of its own byte.
TEST(LayoutFields, MjtagStepsAreOneByteEachAfterTheCommandWord)
{
    tools_mjtag m = {};
    m.cmd = 2;
    m.sequence_number = 0xa;
    m.size = 3;
    m.jtag_transaction[0].tdi = 1;
    m.jtag_transaction[1].tms = 1;
    m.jtag_transaction[39].tdo = 1;
    u_int8_t img[44] = {};
    tools_mjtag_pack(&m, img);
    // cmd 2 gives 0x80 and sequence_number 0xa gives 0x0a, together 0x8a. Step n sits in byte 4 +
    // n, so step 39 is byte 43, the last one. It is packed although size is 3: size doesn't limit
    // the steps written.
    u_int8_t want[44] = {0x8a, 0, 0, 3, 0x01, 0x02};
    want[43] = 0x08;
    EXPECT_EQ(0, memcmp(img, want, sizeof want));
    tools_mjtag back = {};
    tools_mjtag_unpack(&back, img);
    EXPECT_EQ(0, memcmp(&back, &m, sizeof m));
    EXPECT_EQ(44u, tools_mjtag_size());
    EXPECT_EQ(1u, tools_jtag_transaction_size());
}

TEST(LayoutPrint, Format)
{
    std::string text = print_to_text([](FILE* f) {
        tools_open_mlock l = {};
        l.operation = 1;
        l.key = 0xabcdefull;
        tools_open_mlock_dump(&l, f);
    });
    // Names are padded to 20 columns before the colon. A 64-bit field prints all 16 digits, while
    // operation prints without leading zeros.
    EXPECT_EQ(
        "======== tools_open_mlock ========\n"
        "operation            : 0x1\n"
        "key                  : 0x0000000000abcdef\n",
        text);

    text = print_to_text([](FILE* f) {
        reg_access_hca_mgir g = {};
        g.fw_info.psid[5] = 0x41;
        g.fw_info.build_id = 7;
        reg_access_hca_mgir_print(&g, f, 0);
    });
    // Array elements carry a three-digit index and are padded to 19 columns, one less than plain
    // fields: 8 characters plus 11 blanks.
    EXPECT_NE(std::string::npos, text.find("\n\tpsid_005" + std::string(11, ' ') + " : 0x41\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\n\tbuild_id             : 0x00000007\n"));
    EXPECT_NE(std::string::npos, text.find("\nfw_info:\n\t======== reg_access_hca_mgir_fw_info ========\n"));
    // A name of 28 characters is neither cut nor padded.
    EXPECT_NE(std::string::npos, text.find("\n\tmanufacturing_base_mac_47_32 : 0x0\n"));
    EXPECT_NE(std::string::npos, text.find("\n\trom0_version:\n\t\t======== reg_access_hca_rom_version"));
}

}  // namespace

// Each family's union of its top-level layouts is as large as its largest member,
// packs through it, and prints every member.
TEST(LayoutGroupUnion, SpansItsLargestMemberAndPrintsEveryMember)
{
    EXPECT_EQ(reg_access_switch_icsr_ext_size(), reg_access_switch_reg_access_switch_Nodes_size());
    EXPECT_EQ(tools_open_mgnle_size(), tools_open_tools_open_Nodes_size());  // its largest member

    tools_open_tools_open_Nodes group;
    // An empty initialiser is only sure to reach the union's first member, so the whole storage is
    // cleared by hand.
    memset(&group, 0, sizeof group);
    group.mgnle.image[0] = 0xc2;
    // Byte 170 lies far beyond the 32 bytes of mfpa and the 16 of mlock, so packing through a
    // smaller member would lose it.
    group.mgnle.image[170] = 0x16;
    std::vector<u_int8_t> via_group(tools_open_tools_open_Nodes_size()), via_member(tools_open_mgnle_size());
    tools_open_tools_open_Nodes_pack(&group, via_group.data());
    tools_open_mgnle_pack(&group.mgnle, via_member.data());
    EXPECT_EQ(via_member, via_group);
    EXPECT_EQ(0x16, via_group[170]);

    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    tools_open_tools_open_Nodes_print(&group, f, 0);
    fclose(f);
    const std::string printed(text, len);
    free(text);
    for (const char* member : {"mfpa:\n", "mfmc:\n", "mlock:\n", "\t======== tools_open_mlock ========\n"}) {
        EXPECT_NE(std::string::npos, printed.find(member)) << member;
    }
}
