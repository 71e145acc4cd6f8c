/*
 * Moves bit fields and whole-byte integers in and out of a byte buffer, most significant bit
 * first, and works out where an array element lies. The push and pop routines take offsets in
 * image numbering, which is what tzo2c_calc_array_field_address returns. Nothing here knows the
 * buffer's length, so callers must keep offsets and sizes inside it.
 */
#include "tools_layouts/tzo2c_bits.h"

// Writes the field's top bits first, one byte's share per pass, and keeps the neighbouring bits.
// field_size is at most 32. Value 22 (10110) in 5 bits at offset 6 puts 10 at the end of byte 0
// and 110 at the top of byte 1.
void tzo2c_push_bits_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value)
{
    u_int32_t byte = bit_offset / 8;
    u_int32_t pos = bit_offset % 8;  // in-byte position, 0 = most significant bit
    u_int32_t left = field_size;
    while (left > 0) {
        u_int32_t take = 8 - pos;
        if (take > left) {
            take = left;
        }
        u_int32_t shift = 8 - pos - take;  // where the chunk sits in the byte
        u_int32_t mask = ((1u << take) - 1u) << shift;
        u_int32_t chunk = (field_value >> (left - take)) & ((1u << take) - 1u);
        buff[byte] = (u_int8_t)((buff[byte] & ~mask) | (chunk << shift));
        left -= take;
        ++byte;
        pos = 0;
    }
}

u_int32_t tzo2c_pop_bits_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size)
{
    u_int32_t byte = bit_offset / 8;
    u_int32_t pos = bit_offset % 8;
    u_int32_t left = field_size;
    u_int64_t value = 0;
    while (left > 0) {
        u_int32_t take = 8 - pos;
        if (take > left) {
            take = left;
        }
        u_int32_t shift = 8 - pos - take;
        value = (value << take) | ((buff[byte] >> shift) & ((1u << take) - 1u));
        left -= take;
        ++byte;
        pos = 0;
    }
    return (u_int32_t)value;
}

void tzo2c_push_integer_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size, u_int64_t field_value)
{
    // The division drops any bit remainder, so the field must start on a byte boundary.
    u_int8_t* dst = buff + bit_offset / 8;
    for (u_int32_t i = 0; i < byte_size; ++i) {
        dst[i] = (u_int8_t)(field_value >> (8 * (byte_size - 1 - i)));
    }
}

u_int64_t tzo2c_pop_integer_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size)
{
    const u_int8_t* src = buff + bit_offset / 8;
    u_int64_t value = 0;
    for (u_int32_t i = 0; i < byte_size; ++i) {
        value = (value << 8) | src[i];
    }
    return value;
}

u_int32_t tzo2c_calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                         u_int32_t parent_node_size, int is_big_endian_arr)
{
    if (arr_elemnt_size > 32) {
        return start_bit_offset + arr_elemnt_size * (u_int32_t)arr_idx;
    }
    u_int32_t p;
    if (is_big_endian_arr) {
        p = start_bit_offset - arr_elemnt_size * (u_int32_t)arr_idx;
        // Elements that ran below the start word continue in the following words.
        int64_t d = (int64_t)(start_bit_offset / 32) - (int64_t)(p / 32);
        if ((int32_t)p < 0) {
            // p has wrapped below zero; subtracting 31 makes the truncating division round down,
            // so -8 counts as word -1.
            d = (int64_t)(start_bit_offset / 32) - (((int64_t)(int32_t)p - 31) / 32);
        }
        if (d > 0) {
            // Moves the element from d words below the start to d words above, hence 64 bits per
            // word. With start 24 and 8-bit elements, index 4 gives -8, then 56, and image bit 32.
            p += (u_int32_t)(64 * d);
        }
    } else {
        p = start_bit_offset + arr_elemnt_size * (u_int32_t)arr_idx;
    }
    u_int32_t width = parent_node_size < 32 ? parent_node_size : 32;
    // Turns a position counted from the word's lowest bit into one counted from its highest: p = 0
    // with 8-bit elements in a 32-bit node gives 24.
    return width + (p / 32) * 32 - (p % 32) - arr_elemnt_size;
}

void tzo2c_add_indentation(FILE* file, int indent_level)
{
    for (int i = 0; i < indent_level; ++i) {
        fputc('\t', file);
    }
}
