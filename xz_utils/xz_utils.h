// xz (liblzma) wrapper for the embedded register databases and address maps.
//
// Every function takes the whole input at once and returns the output size, or a
// negative XZ_ERR_* code. A null outbuf asks for the size only.
#ifndef VANTREL_XZ_UTILS_XZ_UTILS_H
#define VANTREL_XZ_UTILS_XZ_UTILS_H

#include <stdint.h>
#include <sys/types.h>

enum {
    XZ_ERR_UNKNOWN = -1,
    XZ_ERR_MEM_EXCEEDED = -2,  // output does not fit in outsz, or corrupt input
    XZ_ERR_INTERNAL_MEM = -3,
    XZ_ERR_PRESET_NO_SUPP = -4,
    XZ_ERR_INTEGRITY_NOT_SUPP = -5,
    XZ_ERR_ENCODE_FAULT = -6,  // the stream produced no output
};

// Decompresses all of inbuf (one or more concatenated xz streams).
int32_t xz_decompress(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);
int32_t xz_decompress_crc32(const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

// The output size that the indexes of the xz streams in inbuf record, read
// from their ends without decoding any data; a negative XZ_ERR_* code when the
// input does not end in well-formed streams. Lets a caller size the output
// once and decode in one pass.
int64_t xz_recorded_size(const u_int8_t* inbuf, u_int32_t insz);

// Compresses inbuf into one xz stream with the given preset and a CRC64 (CRC32) check.
int32_t xz_compress(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);
int32_t xz_compress_crc32(u_int32_t preset, const u_int8_t* inbuf, u_int32_t insz, u_int8_t* outbuf, u_int32_t outsz);

// The name of an error code; "UNKNOWN ERROR" for any code without one.
const char* xz_get_error(int32_t error);

#endif
