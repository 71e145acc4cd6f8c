/*
 * Runs one ICMD command through a single heap image that holds first the request and then the
 * reply.
 */
#include "cmdif/gcif_cmd.h"

#include <stdlib.h>

#include "cmdif/gcif_status.h"
#include "pelk/pelk_ul/icmd.h"

int gcif_run_command(mfile* mf, int opcode, unsigned int size, const void* in_rec, gcif_pack_fn pack, void* out_rec,
                     gcif_unpack_fn unpack, gcif_decode_fn decode, int skip_write)
{
    u_int8_t* img = static_cast<u_int8_t*>(calloc(1, size));
    if (!img)
        return GCIF_NO_MEM;
    if (pack)
        pack(in_rec, img);
    // The reply overwrites the request in img, so in_rec and out_rec may be the same record.
    const int rc = icmd_send_command(mf, opcode, img, int(size), skip_write);
    if (rc) {
        free(img);
        return convert_rc(rc);
    }
    unpack(out_rec, img);
    if (decode)
        decode(out_rec, img);
    free(img);
    return GCIF_STATUS_SUCCESS;
}
