#include <gtest/gtest.h>

#include <cstring>

#include "tzo_parser/tzo_bitfield.h"

namespace {

const u_int8_t kImage[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(BitField, Reads)
{
    struct Case {
        u_int32_t offset, size;
        u_int64_t value;
    };
    const Case cases[] = {
        {4, 8, 0x67},
        {36, 12, 0xDEF},
        {0, 64, 0x123456789ABCDEF0ull},
        {32, 32, 0x9ABCDEF0},
        {31, 1, 0},  // most significant bit of byte 0 (0x12)
        {0, 1, 0},   // least significant bit of byte 3 (0x78)
        {3, 1, 1},
        {64, 64, 0x0102030405060708ull},
        {0, 32, 0x12345678},
        {24, 8, 0x12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pop_from_buf(kImage, c.offset, c.size), c.value) << c.offset << ":" << c.size;
    }
}

TEST(BitField, WritesOnlyTheField)
{
    u_int8_t img[16];
    memcpy(img, kImage, sizeof(img));
    push_to_buf(img, 28, 4, 0xF);
    EXPECT_EQ(img[0], 0xF2);
    EXPECT_EQ(0, memcmp(img + 1, kImage + 1, 15));

    memcpy(img, kImage, sizeof(img));
    push_to_buf(img, 4, 8, 0xAB);
    EXPECT_EQ(pop_from_buf(img, 4, 8), 0xABu);
    EXPECT_EQ(pop_from_buf(img, 0, 4), 0x8u);  // neighbours unchanged
    EXPECT_EQ(pop_from_buf(img, 12, 20), 0x12345u);

    push_to_buf(img, 32, 32, 0x1122334455667788ull);
    EXPECT_EQ(pop_from_buf(img, 32, 32), 0x55667788u);
    push_to_buf(img, 64, 64, 0xA1A2A3A4A5A6A7A8ull);
    EXPECT_EQ(pop_from_buf(img, 64, 64), 0xA1A2A3A4A5A6A7A8ull);
}

TEST(BitField, ArrayAddress)
{
    // Plain: element 1 of 8-bit elements from offset 0 sits at image bit 16.
    EXPECT_EQ(calc_array_field_address(0, 8, 1, 32, 0), 16u);
    // Big-endian arrays run downwards and go on in the next word.
    EXPECT_EQ(calc_array_field_address(24, 8, 1, 32, 1), 8u);
    EXPECT_EQ(calc_array_field_address(24, 8, 4, 64, 1), 32u);
    EXPECT_EQ(calc_array_field_address(64, 64, 2, 256, 0), 192u);
}

TEST(BitField, FieldsOutsideTheLimitsAreRefused)
{
    u_int8_t img[16];
    memcpy(img, kImage, sizeof(img));
    // Crossing a word boundary, above 64 bits, or a partial word above 32 bits.
    EXPECT_EQ(pop_from_buf(img, 28, 8), 0u);
    EXPECT_EQ(pop_from_buf(img, 0, 96), 0u);
    EXPECT_EQ(pop_from_buf(img, 0, 40), 0u);
    push_to_buf(img, 28, 8, 0xff);
    EXPECT_EQ(0, memcmp(img, kImage, sizeof(img)));
}

TEST(BitField, BoundedReadsStayInsideTheBuffer)
{
    u_int64_t v = 0;
    EXPECT_TRUE(pop_from_buf_checked(kImage, 8, 32, 32, &v));
    EXPECT_EQ(v, 0x9ABCDEF0u);
    EXPECT_FALSE(pop_from_buf_checked(kImage, 7, 32, 32, &v));
    EXPECT_TRUE(pop_from_buf_checked(kImage, 16, 96, 32, &v));
    EXPECT_FALSE(pop_from_buf_checked(kImage, 16, 128, 32, &v));
    EXPECT_FALSE(pop_from_buf_checked(kImage, 16, 0xffffffe0u, 32, &v));
    EXPECT_FALSE(pop_from_buf_checked(kImage, 16, 28, 8, &v));
    // A 4-bit field in the low nibble of byte 3 needs 4 bytes.
    EXPECT_FALSE(pop_from_buf_checked(kImage, 3, 0, 4, &v));
    EXPECT_TRUE(pop_from_buf_checked(kImage, 4, 0, 4, &v));
    EXPECT_EQ(v, 0x8u);
    u_int8_t img[4] = {0, 0, 0, 0};
    EXPECT_FALSE(push_to_buf_checked(img, 4, 32, 8, 0xff));
    EXPECT_TRUE(push_to_buf_checked(img, 4, 24, 8, 0xff));
    EXPECT_EQ(img[0], 0xff);
}

}  // namespace
