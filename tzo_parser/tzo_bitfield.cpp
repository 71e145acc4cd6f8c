/*
 * Converts a field's offset, counted from a word's least significant bit, into its place in the
 * big-endian image, counted from the most significant bit of the first byte, and copies values
 * there. Reads and writes share one validity test and one position calculation, so they agree on
 * where a field lies. The checked forms test the byte range first and then call the unchecked
 * ones.
 */
#include "tzo_parser/tzo_bitfield.h"

#include <algorithm>

u_int32_t calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                   u_int32_t parent_node_size, int is_big_endian_arr)
{
    u_int32_t s = start_bit_offset;
    u_int32_t e = arr_elemnt_size;
    u_int32_t i = (u_int32_t)arr_idx;
    if (e > 32) {
        return s + e * i;
    }
    u_int32_t o;
    if (is_big_endian_arr) {
        // Big-endian elements run down through the bits of a word, then continue in the next
        // higher word. Subtracting lands d words too low, so adding 2 * d words mirrors that: for
        // s = 24, e = 8, index 4, o wraps to -8, 64 * d adds 64 modulo 2^32, and o becomes 56
        // (word 1, bit 24).
        o = s - e * i;
        u_int32_t d = (s / 32 - o / 32) & 0x3fffffff;
        if (d != 0) {
            o += 64 * d;
        }
    } else {
        o = s + e * i;
    }
    // A parent narrower than a word is measured by its own width: o = 0 and e = 8 in an 8-bit
    // parent give 0, not 24.
    return (o & ~31u) + std::min(parent_node_size, 32u) - (o % 32) - e;
}

bool bitfield_is_valid(u_int32_t bit_offset, u_int32_t field_size)
{
    if (field_size <= 32) {
        return bit_offset % 32 + field_size <= 32;
    }
    return field_size <= 64 && field_size % 32 == 0 && bit_offset % 32 == 0;
}

// Image position of the field's most significant bit (see calc_array_field_address).
static u_int64_t image_position(u_int32_t bit_offset, u_int32_t field_size)
{
    if (field_size > 32) {
        return bit_offset;
    }
    // Widened to 64 bits because adding 32 would wrap for the topmost word.
    return (u_int64_t)(bit_offset & ~31u) + 32 - (bit_offset % 32) - field_size;
}

u_int64_t pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size)
{
    if (!bitfield_is_valid(bit_offset, field_size) || field_size == 0) {
        return 0;
    }
    u_int64_t pos = image_position(bit_offset, field_size);
    if (field_size > 32) {
        u_int64_t v = 0;
        const u_int8_t* p = buff + pos / 8;
        for (u_int32_t k = 0; k < field_size / 8; k++) {
            v = (v << 8) | p[k];
        }
        return v;
    }
    u_int32_t value = 0;
    u_int32_t need = field_size;
    // Gathers from the most significant piece down, one byte per turn. Offset 4, size 8 starts at
    // pos 20: the low half of byte 2, then the high half of byte 3.
    while (need > 0) {
        u_int32_t byte = (u_int32_t)(pos / 8);
        u_int32_t bitInByte = (u_int32_t)(pos % 8);
        u_int32_t take = std::min(8 - bitInByte, need);
        u_int32_t piece = (buff[byte] >> (8 - bitInByte - take)) & ((1u << take) - 1);
        value = (value << take) | piece;
        need -= take;
        pos += take;
    }
    return value;
}

void push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value)
{
    if (!bitfield_is_valid(bit_offset, field_size) || field_size == 0) {
        return;
    }
    u_int64_t pos = image_position(bit_offset, field_size);
    if (field_size > 32) {
        u_int8_t* p = buff + pos / 8;
        u_int32_t n = field_size / 8;
        for (u_int32_t k = 0; k < n; k++) {
            p[n - 1 - k] = (u_int8_t)(field_value >> (8 * k));
        }
        return;
    }
    u_int32_t remaining = field_size;
    while (remaining > 0) {
        u_int32_t byte = (u_int32_t)(pos / 8);
        u_int32_t bitInByte = (u_int32_t)(pos % 8);
        u_int32_t take = std::min(8 - bitInByte, remaining);
        u_int32_t shift = 8 - bitInByte - take;
        // The mask keeps the neighbouring fields' bits in a shared byte; value bits above the
        // field size are dropped.
        u_int32_t mask = ((1u << take) - 1) << shift;
        u_int32_t bits = (u_int32_t)(field_value >> (remaining - take)) & ((1u << take) - 1);
        buff[byte] = (u_int8_t)((buff[byte] & ~mask) | (bits << shift));
        remaining -= take;
        pos += take;
    }
}

// Bytes [first, last) of the image that the field touches.
static bool field_bytes_inside(size_t buff_len, u_int32_t bit_offset, u_int32_t field_size)
{
    if (!bitfield_is_valid(bit_offset, field_size)) {
        return false;
    }
    u_int64_t pos = image_position(bit_offset, field_size);
    // Rounded up, so a partly used last byte must also be inside the buffer.
    u_int64_t endByte = (pos + field_size + 7) / 8;
    return endByte <= buff_len;
}

bool pop_from_buf_checked(const u_int8_t* buff, size_t buff_len, u_int32_t bit_offset, u_int32_t field_size,
                          u_int64_t* value)
{
    if (!buff || !field_bytes_inside(buff_len, bit_offset, field_size)) {
        return false;
    }
    *value = pop_from_buf(buff, bit_offset, field_size);
    return true;
}

bool push_to_buf_checked(u_int8_t* buff, size_t buff_len, u_int32_t bit_offset, u_int32_t field_size,
                         u_int64_t field_value)
{
    if (!buff || !field_bytes_inside(buff_len, bit_offset, field_size)) {
        return false;
    }
    push_to_buf(buff, bit_offset, field_size, field_value);
    return true;
}

void print_raw(FILE* file, void* buff, int buff_len)
{
    const u_int8_t* p = static_cast<const u_int8_t*>(buff);
    for (int i = 0; i < buff_len; i++) {
        if (i % 4 == 0) {
            fprintf(file, "\n0x%08x: ", i);
        }
        fprintf(file, " 0x%02x", p[i]);
    }
    fprintf(file, "\n");
}
