// Bit routines behind every generated layout. The image is a buffer of big-endian
// 32-bit words; bit 0 is the most significant bit of byte 0.
#ifndef TOOLS_LAYOUTS_TZO2C_BITS_H
#define TOOLS_LAYOUTS_TZO2C_BITS_H

#include <stdio.h>
#include <sys/types.h>

void tzo2c_push_bits_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value);
u_int32_t tzo2c_pop_bits_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);
void tzo2c_push_integer_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size, u_int64_t field_value);
u_int64_t tzo2c_pop_integer_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t byte_size);
// start_bit_offset is word-relative (32 * word + position of the element's lowest bit);
// the result is in image numbering.
u_int32_t tzo2c_calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                         u_int32_t parent_node_size, int is_big_endian_arr);
void tzo2c_add_indentation(FILE* file, int indent_level);

#endif
