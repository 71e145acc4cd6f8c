// The bit routines of the generated layouts, against the image convention's worked examples.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tools_layouts/tzo2c_bits.h"

namespace {

// One push into a zeroed buffer, with the bytes it must leave behind.
struct PushCase {
    u_int32_t offset;
    u_int32_t width;
    u_int32_t value;
    std::vector<std::pair<int, u_int8_t>> bytes;  // (byte index, expected value); others stay 0
};

TEST(Tzo2cBits, PushLandsWhereTheWorkedExamplesSay)
{
    // Offsets count bits from the top bit of byte 0, and a value's highest bit goes first. Offset
    // 26 is thus the third bit from the top of byte 3, so two set bits give 0x30. At 214 the top
    // two of ten bits end byte 26 and the other eight fill byte 27: 0x2c1 gives 0x02, 0xc1.
    const PushCase cases[] = {
        {24, 8, 0xa5, {{3, 0xa5}}},
        {23, 1, 1, {{2, 0x01}}},
        {26, 2, 3, {{3, 0x30}}},
        {7, 1, 1, {{0, 0x01}}},
        {59, 5, 0x1f, {{7, 0x1f}}},
        {214, 10, 0x3ff, {{26, 0x03}, {27, 0xff}}},
        {214, 10, 0x2c1, {{26, 0x02}, {27, 0xc1}}},
        {0, 32, 0x12345678, {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}}},
    };
    for (const PushCase& c : cases) {
        u_int8_t buf[32] = {};
        tzo2c_push_bits_to_buff(buf, c.offset, c.width, c.value);
        u_int8_t want[32] = {};
        for (const auto& b : c.bytes) {
            want[b.first] = b.second;
        }
        // Comparing the whole buffer also catches bits written outside the field.
        EXPECT_EQ(0, memcmp(buf, want, sizeof(buf))) << "offset " << c.offset << " width " << c.width;
        EXPECT_EQ(c.value, tzo2c_pop_bits_from_buff(buf, c.offset, c.width)) << "offset " << c.offset;
    }
}

TEST(Tzo2cBits, PushKeepsNeighbouringBits)
{
    // Zeros go into a buffer of ones, then a one into zeros, so both wrongly cleared and wrongly
    // set neighbours would show.
    u_int8_t buf[32];
    memset(buf, 0xff, sizeof(buf));
    tzo2c_push_bits_to_buff(buf, 214, 10, 0);
    EXPECT_EQ(0xfc, buf[26]);  // bits 7..2 of byte 26 untouched
    EXPECT_EQ(0x00, buf[27]);
    EXPECT_EQ(0xff, buf[25]);
    EXPECT_EQ(0xff, buf[28]);

    memset(buf, 0x00, sizeof(buf));
    tzo2c_push_bits_to_buff(buf, 23, 1, 1);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(i == 2 ? 0x01 : 0x00, buf[i]) << i;
    }
}

TEST(Tzo2cBits, PopIsZeroExtended)
{
    u_int8_t buf[8];
    memset(buf, 0xff, sizeof(buf));
    // The field's top bit is set, so a sign-extending read would give 0xffffffff instead.
    EXPECT_EQ(0x1fu, tzo2c_pop_bits_from_buff(buf, 59, 5));
    EXPECT_EQ(0xffffffffu, tzo2c_pop_bits_from_buff(buf, 0, 32));
    EXPECT_EQ(0x7fu, tzo2c_pop_bits_from_buff(buf, 3, 7));  // crosses a byte boundary
}

TEST(Tzo2cBits, IntegersAreBigEndian)
{
    u_int8_t buf[16] = {};
    // Here the offset is in bits but the width in bytes: offset 64 with width 8 fills bytes 8 to
    // 15.
    tzo2c_push_integer_to_buff(buf, 64, 8, 0x0102030405060708ull);
    const u_int8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, memcmp(buf + 8, want, 8));
    EXPECT_EQ(0x0102030405060708ull, tzo2c_pop_integer_from_buff(buf, 64, 8));
    // Offset 37 lies within byte 4, so the write starts there, as it would for 32.
    tzo2c_push_integer_to_buff(buf, 32 + 5, 4, 0xdeadbeef);  // low offset bits ignored
    EXPECT_EQ(0xde, buf[4]);
    EXPECT_EQ(0xef, buf[7]);
    EXPECT_EQ(0xdeadbeefull, tzo2c_pop_integer_from_buff(buf, 32, 4));
}

TEST(Tzo2cBits, ArrayAddresses)
{
    // Arguments are start, element width, index, parent width and the big-endian flag. An
    // element's place is mirrored within its 32-bit word: start 152 is bit 24 of the word at 128,
    // and 32 - 24 - 8 = 0 gives 128. With the flag set, later elements go up from that mirrored
    // address.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(128u + 8u * i, tzo2c_calc_array_field_address(152, 8, i, 512, 1)) << i;
    }
    // Without the flag the position is stepped first and then mirrored, so addresses fall within a
    // word and jump at the next: element 3 is at 0, element 4 at 56.
    const u_int32_t ordinary[8] = {24, 16, 8, 0, 56, 48, 40, 32};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ordinary[i], tzo2c_calc_array_field_address(0, 8, i, 512, 0)) << i;
    }
    // A 32-bit element fills its word, so mirroring leaves it in place.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(96u + 32u * i, tzo2c_calc_array_field_address(96, 32, i, 2144, 0)) << i;
    }
    // a big-endian byte array starting at byte 0 continues into the next word
    EXPECT_EQ(32u, tzo2c_calc_array_field_address(24, 8, 4, 224, 1));
    EXPECT_EQ(192u, tzo2c_calc_array_field_address(128, 64, 1, 512, 0));
    // inside a node smaller than a word, positions count within the node's own bits
    EXPECT_EQ(0u, tzo2c_calc_array_field_address(8, 8, 0, 16, 0));
    // Mirrored in 16 bits rather than 32: 16 - 0 - 8 = 8.
    EXPECT_EQ(8u, tzo2c_calc_array_field_address(0, 8, 0, 16, 0));
}

TEST(Tzo2cBits, Indentation)
{
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    tzo2c_add_indentation(f, 3);
    tzo2c_add_indentation(f, 0);
    // The stream sets text and len when flushed or closed, so the close must come before the
    // check; the buffer is then the caller's to free.
    fclose(f);
    EXPECT_STREQ("\t\t\t", text);
    free(text);
}

}  // namespace
