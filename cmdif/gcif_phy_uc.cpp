/*
 * Sends the two PHY microcontroller commands for two record families. Each function packs the
 * caller's whole record, runs the opcode through gcif_run_command and unpacks the reply into that
 * same record, so request fields may come back changed. No state is kept between calls.
 */
#include "cmdif/gcif_phy_uc.h"

#include "cmdif/gcif_ops.h"

namespace {
// Both record families use the same two opcodes, so choosing a function chooses the record layout
// and not a different command.
enum { kPhyUcSetGetData = 0x6004, kPhyUcGetArrayProp = 0x6005 };
}

// `rec` is passed twice, first as the source of the request and then as the destination of the
// reply. The null last argument means that no further decode follows the generated unpack.
int gcif_phy_uc_get_array_prop_EDR(mfile* mf, halvik_icmd_phy_uc_get_array_prop* rec)
{
    return gcif_run_command(
        mf, kPhyUcGetArrayProp, halvik_icmd_phy_uc_get_array_prop_size(), rec,
        [](const void* r, u_int8_t* img) {
            // The callbacks receive untyped pointers, so the compiler cannot catch a mismatch: the
            // casts, the size call and the type of `rec` must all name the same record.
            halvik_icmd_phy_uc_get_array_prop_pack(static_cast<const halvik_icmd_phy_uc_get_array_prop*>(r), img);
        },
        rec,
        [](void* r, const u_int8_t* img) {
            halvik_icmd_phy_uc_get_array_prop_unpack(static_cast<halvik_icmd_phy_uc_get_array_prop*>(r), img);
        },
        nullptr);
}

int gcif_phy_uc_get_array_prop_HDR(mfile* mf, zephal_icmd_phy_uc_get_array_prop* rec)
{
    return gcif_run_command(
        mf, kPhyUcGetArrayProp, zephal_icmd_phy_uc_get_array_prop_size(), rec,
        [](const void* r, u_int8_t* img) {
            zephal_icmd_phy_uc_get_array_prop_pack(static_cast<const zephal_icmd_phy_uc_get_array_prop*>(r), img);
        },
        rec,
        [](void* r, const u_int8_t* img) {
            zephal_icmd_phy_uc_get_array_prop_unpack(static_cast<zephal_icmd_phy_uc_get_array_prop*>(r), img);
        },
        nullptr);
}

int gcif_phy_uc_set_get_data_EDR(mfile* mf, halvik_icmd_phy_uc_set_get_data* rec)
{
    return gcif_run_command(
        mf, kPhyUcSetGetData, halvik_icmd_phy_uc_set_get_data_size(), rec,
        [](const void* r, u_int8_t* img) {
            halvik_icmd_phy_uc_set_get_data_pack(static_cast<const halvik_icmd_phy_uc_set_get_data*>(r), img);
        },
        rec,
        [](void* r, const u_int8_t* img) {
            halvik_icmd_phy_uc_set_get_data_unpack(static_cast<halvik_icmd_phy_uc_set_get_data*>(r), img);
        },
        nullptr);
}

int gcif_phy_uc_set_get_data_HDR(mfile* mf, zephal_icmd_phy_uc_set_get_data* rec)
{
    return gcif_run_command(
        mf, kPhyUcSetGetData, zephal_icmd_phy_uc_set_get_data_size(), rec,
        [](const void* r, u_int8_t* img) {
            zephal_icmd_phy_uc_set_get_data_pack(static_cast<const zephal_icmd_phy_uc_set_get_data*>(r), img);
        },
        rec,
        [](void* r, const u_int8_t* img) {
            zephal_icmd_phy_uc_set_get_data_unpack(static_cast<zephal_icmd_phy_uc_set_get_data*>(r), img);
        },
        nullptr);
}
