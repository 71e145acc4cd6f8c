/*
 * Runs flow-steering queries against the device: each operation packs a request from the caller's
 * record, passes it to gcif_run_command with its opcode, and unpacks the reply into the same
 * record. Opcodes 0x8300 to 0x8307 send the record's `in` part and fill its `out` part, while
 * entry and root reads use one whole record both ways. Where the layout of a reply depends on
 * values inside it, a second decode runs over the same image after the generated unpack and
 * overwrites the affected fields.
 */
#include "cmdif/gcif_flow_steering.h"

#include "cmdif/gcif_ops.h"
#include "cmdif/ste_layouts.h"

namespace {

enum {
    kGetFtList = 0x8300,
    kGetFtInfo = 0x8301,
    kGetFgList = 0x8302,
    kGetFg = 0x8303,
    kGetFteList = 0x8304,
    kGetFte = 0x8305,
    kGetSteOpenResources = 0x8306,
    kGetSteResourcesList = 0x8307,
    kAccessSte = 0x8308,
    kAccessSteeringRoot = 0xf016,
};

constexpr unsigned kDestinationSlots = 32;
// Bit offset of the first destination entry in the reply image, which is byte 256.
constexpr unsigned kDestinationBit = 2048;

// Destination entries after the generic unpack: list sizes come from the device, so
// they stop at the record's slots; later slots stay as the caller left them. A basic
// entry is 64 bits and has no reformat id: unpacking it as the 128-bit extended
// form would read the next entry's first word into one.
void decode_fte_destinations(void* r, const u_int8_t* img)
{
    arvexa4_icmd_get_fte_out* out = &static_cast<arvexa4_icmd_get_fte*>(r)->out;
    const bool extended = out->extended_destination != 0;
    const unsigned entry_bits = extended ? 128 : 64;
    const u_int64_t dests = out->destination_list_size;
    // Widened to 64 bits so that adding two large sizes does not wrap to a small total.
    const u_int64_t total = dests + out->flow_counter_list_size;
    for (unsigned i = 0; i < kDestinationSlots && i < total; ++i) {
        // Entry 1 starts at byte 264 in the basic form, (2048 + 64) / 8, and at byte 272 in the
        // extended form.
        const u_int8_t* entry = img + (kDestinationBit + i * entry_bits) / 8;
        arvexa4_flow_list* slot = &out->destination[i];
        // Destinations come first and counters follow without a gap: with 3 destinations and 2
        // counters, slots 0 to 2 take destinations and slots 3 and 4 take counters.
        if (i < dests && extended)
            arvexa4_extended_dest_format_unpack(&slot->extended.dest, entry);
        else if (i < dests)
            arvexa4_dest_format_struct_unpack(&slot->basic.dest, entry);
        else if (extended)
            arvexa4_extended_flow_counter_list_unpack(&slot->extended.cntr, entry);
        else
            arvexa4_flow_counter_list_unpack(&slot->basic.cntr, entry);
    }
}

// `img` is handed on without an offset, so the entry is read from the start of the reply image.
// The generic unpack has to run first, because the decode picks its layout from type fields
// already present in `data`.
template <typename Rec>
void decode_a4_entry(void* r, const u_int8_t* img)
{
    arvexa4_hw_ste_decode(&static_cast<Rec*>(r)->data, img);
}
template <typename Rec>
void decode_a6_entry(void* r, const u_int8_t* img)
{
    arvexa6dx_hw_ste_decode(&static_cast<Rec*>(r)->data, img);
}

}  // namespace

// The command is sized by the full record even though just `in` is packed. The generated parts
// must be named after the record, with _in and _out appended.
#define GCIF_UNION_OP(op, opcode, rec_t) GCIF_DEFINE_OP(op, opcode, rec_t, rec_t##_in, in, rec_t##_out, out, nullptr)

GCIF_UNION_OP(gcif_get_ft_list, kGetFtList, arvexa4_icmd_get_ft_list)
GCIF_UNION_OP(gcif_get_ft_info, kGetFtInfo, arvexa4_icmd_get_ft_info)
GCIF_UNION_OP(gcif_get_fg_list, kGetFgList, arvexa4_icmd_get_fg_list)
GCIF_UNION_OP(gcif_get_fg, kGetFg, arvexa4_icmd_get_fg)
GCIF_UNION_OP(gcif_get_fte_list, kGetFteList, arvexa4_icmd_get_fte_list)
GCIF_DEFINE_OP(gcif_get_fte, kGetFte, arvexa4_icmd_get_fte, arvexa4_icmd_get_fte_in, in, arvexa4_icmd_get_fte_out, out,
               decode_fte_destinations)
GCIF_UNION_OP(gcif_get_ste_open_resources, kGetSteOpenResources, arvexa4_icmd_get_ste_open_resources)
GCIF_UNION_OP(gcif_get_ste_open_resources_arv6dx, kGetSteOpenResources, arvexa6dx_icmd_get_ste_open_resources)
GCIF_UNION_OP(gcif_get_ste_resources_list, kGetSteResourcesList, arvexa4_icmd_get_ste_resources_list)
GCIF_UNION_OP(gcif_get_ste_resources_list_arv6dx, kGetSteResourcesList, arvexa6dx_icmd_get_ste_resources_list)

// Entry reads pack and unpack the whole record, then refine the entry's decode.
#define GCIF_ENTRY_OP(op, opcode, rec_t, decode)                                                               \
    int op(mfile* mf, rec_t* rec)                                                                              \
    {                                                                                                          \
        return gcif_run_command(                                                                               \
            mf, opcode, rec_t##_size(), rec,                                                                   \
            [](const void* r, u_int8_t* img) { rec_t##_pack(static_cast<const rec_t*>(r), img); }, rec,        \
            [](void* r, const u_int8_t* img) { rec_t##_unpack(static_cast<rec_t*>(r), img); }, decode<rec_t>); \
    }

GCIF_ENTRY_OP(gcif_read_ste, kAccessSte, arvexa4_icmd_access_ste, decode_a4_entry)
GCIF_ENTRY_OP(gcif_read_ste_arv6dx, kAccessSte, arvexa6dx_icmd_access_ste, decode_a6_entry)
GCIF_ENTRY_OP(gcif_access_steering_root, kAccessSteeringRoot, arvexa4_icmd_access_steering_root, decode_a4_entry)
GCIF_ENTRY_OP(gcif_access_steering_root_arv6dx, kAccessSteeringRoot, arvexa6dx_icmd_access_steering_root,
              decode_a6_entry)
