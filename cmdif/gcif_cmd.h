// The common pattern of every ICMD command: pack into a zeroed image, run the opcode,
// and unpack the reply only on success, so a failure leaves the caller's record as it was.
#ifndef CMDIF_GCIF_CMD_H
#define CMDIF_GCIF_CMD_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

typedef void (*gcif_pack_fn)(const void* rec, u_int8_t* img);
typedef void (*gcif_unpack_fn)(void* rec, const u_int8_t* img);
// Optional step after the unpack, on the same reply image.
typedef void (*gcif_decode_fn)(void* rec, const u_int8_t* img);

// A null pack sends nothing: with skip_write the zeroed image is not even written.
int gcif_run_command(mfile* mf, int opcode, unsigned int size, const void* in_rec, gcif_pack_fn pack, void* out_rec,
                     gcif_unpack_fn unpack, gcif_decode_fn decode, int skip_write = 0);

#endif
