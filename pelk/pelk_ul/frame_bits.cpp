/*
 * Forwards the frame helpers to the generated layouts' bit routines, except for the 64-bit pair,
 * which copies host-order bytes itself.
 */
#include "pelk/pelk_ul/frame_bits.h"

#include <stdio.h>
#include <string.h>

#include "pelk/pelk_ul/pelk_diag.h"
#include "tools_layouts/tzo2c_bits.h"

// The frame helpers follow the generated layouts' conventions; one implementation serves both.
void push_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value)
{
    tzo2c_push_bits_to_buff(buff, bit_offset, field_size, field_value);
}

u_int32_t pop_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size)
{
    return tzo2c_pop_bits_from_buff(buff, bit_offset, field_size);
}

void push_to_buff_32(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_value)
{
    // The 4 is a width in bytes, while push_to_buff takes its width in bits.
    tzo2c_push_integer_to_buff(buff, bit_offset, 4, field_value);
}

u_int32_t pop_from_buff_32(const u_int8_t* buff, u_int32_t bit_offset)
{
    return (u_int32_t)tzo2c_pop_integer_from_buff(buff, bit_offset, 4);
}

void push_to_buff_64(u_int8_t* buff, u_int32_t bit_offset, u_int64_t field_value)
{
    // memcpy lets the value sit at an unaligned address. The division drops odd bits, so offsets
    // 64 and 68 both mean byte 8.
    memcpy(buff + bit_offset / 8, &field_value, sizeof(field_value));
}

u_int64_t pop_from_buff_64(const u_int8_t* buff, u_int32_t bit_offset)
{
    u_int64_t value;
    memcpy(&value, buff + bit_offset / 8, sizeof(value));
    return value;
}

u_int32_t calc_array_field_offset(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                  u_int32_t parent_node_size, int is_big_endian_arr)
{
    // Only a warning: the offset is still computed and returned. A 48-bit element triggers it,
    // while 64-bit and 16-bit elements do not.
    if (arr_elemnt_size > 32 && arr_elemnt_size % 32 != 0) {
        pelk_diag(stderr, "\n-W- Array field size is not 32 bit aligned.\n");
    }
    return tzo2c_calc_array_field_address(start_bit_offset, arr_elemnt_size, arr_idx, parent_node_size,
                                          is_big_endian_arr);
}
