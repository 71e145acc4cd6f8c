// Defines one command operation over a generated record: the whole record (or its
// `in` part) is packed, the reply unpacked into the record (or its `out` part).
#ifndef CMDIF_GCIF_OPS_H
#define CMDIF_GCIF_OPS_H

#include "cmdif/gcif_cmd.h"

#define GCIF_DEFINE_OP(op, opcode, rec_t, in_t, in_sel, out_t, out_sel, decode)                           \
    int op(mfile* mf, rec_t* rec)                                                                         \
    {                                                                                                     \
        return gcif_run_command(                                                                          \
            mf, opcode, rec_t##_size(), rec,                                                              \
            [](const void* r, u_int8_t* img) { in_t##_pack(&(static_cast<const rec_t*>(r)->in_sel), img); }, \
            rec, [](void* r, const u_int8_t* img) { out_t##_unpack(&(static_cast<rec_t*>(r)->out_sel), img); }, \
            decode);                                                                                      \
    }

#endif
