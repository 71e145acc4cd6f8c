// Reading and writing bit fields of a big-endian 32-bit-word image.
// A field offset counts 32-bit words and, inside a word, bits from its
// least significant bit (32 * word + bit).
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Image bit position (counted from the most significant bit of byte 0) of
// element arr_idx of an array whose element 0 sits at start_bit_offset.
u_int32_t calc_array_field_address(u_int32_t start_bit_offset, u_int32_t arr_elemnt_size, int arr_idx,
                                   u_int32_t parent_node_size, int is_big_endian_arr);

// True when the field can be read: up to 32 bits inside one word, or 64 or
// 32 * k bits (k <= 2) starting on a word boundary.
bool bitfield_is_valid(u_int32_t bit_offset, u_int32_t field_size);

// Unbounded forms: the caller guarantees the image covers the field. A field
// outside the limits above reads as 0 and is never written.
u_int64_t pop_from_buf(const u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size);
void push_to_buf(u_int8_t* buff, u_int32_t bit_offset, u_int32_t field_size, u_int64_t field_value);

// Bounded forms: false (nothing read or written) when the field is outside
// the limits above or does not lie wholly inside the buff_len bytes.
bool pop_from_buf_checked(const u_int8_t* buff, size_t buff_len, u_int32_t bit_offset, u_int32_t field_size,
                          u_int64_t* value);
bool push_to_buf_checked(u_int8_t* buff, size_t buff_len, u_int32_t bit_offset, u_int32_t field_size,
                         u_int64_t field_value);

void print_raw(FILE* file, void* buff, int buff_len);
