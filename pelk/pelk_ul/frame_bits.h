// Bit packing of register-access frames: bit 0 is the most significant bit of byte 0.
#ifndef PELK_PELK_UL_FRAME_BITS_H
#define PELK_PELK_UL_FRAME_BITS_H

#include <sys/types.h>

// Fields of 1..32 bits, most significant bit first, crossing bytes as needed.
void push_to_buff(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int32_t field_value);
u_int32_t pop_from_buff(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);
// A big-endian 32-bit word at byte bit_offset / 8.
void push_to_buff_32(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_value);
u_int32_t pop_from_buff_32(const u_int8_t* buff, u_int32_t bit_offset);
// Eight raw bytes in host byte order at byte bit_offset / 8.
void push_to_buff_64(u_int8_t* buff, u_int32_t bit_offset, u_int64_t field_value);
u_int64_t pop_from_buff_64(const u_int8_t* buff, u_int32_t bit_offset);
// Image offset of element arr_idx of an array whose start is given word-relative.
u_int32_t calc_array_field_offset(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                  u_int32_t parent_node_size, int is_big_endian_arr);

#endif
