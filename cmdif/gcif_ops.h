// Defines one command operation over a generated record: the whole record (or its
// `in` part) is packed, the reply unpacked into the record (or its `out` part).
#ifndef CMDIF_GCIF_OPS_H
#define CMDIF_GCIF_OPS_H

#include "cmdif/gcif_cmd.h"

#define GCIF_DEFINE_OP(op, opcode, rec_t, in_t, in_sel, out_t, out_sel, decode)                                     \
    int op(mfile* mf, rec_t* rec)                                                                                   \
    {                                                                                                               \
        return gcif_run_command(                                                                                    \
            mf, opcode, rec_t##_size(), rec,                                                                        \
            [](const void* r, u_int8_t* img) { in_t##_pack(&(static_cast<const rec_t*>(r)->in_sel), img); }, rec,   \
            [](void* r, const u_int8_t* img) { out_t##_unpack(&(static_cast<rec_t*>(r)->out_sel), img); }, decode); \
    }

// The generated pack and unpack operations of a whole record, as the command path takes them.
#define GCIF_PACK(rec_t) [](const void* r, u_int8_t* img) { rec_t##_pack(static_cast<const rec_t*>(r), img); }
#define GCIF_UNPACK(rec_t) [](void* r, const u_int8_t* img) { rec_t##_unpack(static_cast<rec_t*>(r), img); }

// A command over one whole record: every field packed, the whole reply unpacked.
#define GCIF_RECORD_OP(op, opcode, rec_t)                                                                             \
    int op(mfile* mf, rec_t* rec)                                                                                     \
    {                                                                                                                 \
        return gcif_run_command(mf, opcode, rec_t##_size(), rec, GCIF_PACK(rec_t), rec, GCIF_UNPACK(rec_t), nullptr); \
    }

#endif
