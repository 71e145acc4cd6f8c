/*
 * Unpacks register databases linked into the program as encrypted, compressed byte arrays. Each
 * getter hands its array and size to get_tzo_str, which decrypts, then decompresses, then
 * terminates the text. get_tzo_str_by_dev_id finds the getter for a device identity in a table.
 * Nothing is cached, so each successful call does the full work again and returns a separate
 * buffer.
 */
#include "tools_layouts/tzo_databases.h"

#include <limits.h>
#include <stdlib.h>

#include "tools_crypto/tools_aes.h"
#include "xz_utils/xz_utils.h"

// The packed databases, generated at build time from tools_layouts/databases/*.tzo.
#define TZO_DATABASE(name)                                       \
    extern const u_int8_t tzo_db_##name[];                       \
    extern const uint32_t tzo_db_##name##_size;                  \
    char* get_tzo_##name##_str()                                 \
    {                                                            \
        return get_tzo_str(tzo_db_##name, tzo_db_##name##_size); \
    }

// These lines must stay outside the unnamed namespace: the getters need external linkage to match
// the header, and the extern arrays to match their definitions elsewhere. The name given here is
// pasted into the array, size and getter names.
TZO_DATABASE(arvexa2)
TZO_DATABASE(kelvane)
TZO_DATABASE(arvexa3)
TZO_DATABASE(tolmera)
TZO_DATABASE(arvexa3pro)
TZO_DATABASE(halvik)
TZO_DATABASE(lumora)
TZO_DATABASE(zephal)
TZO_DATABASE(arvexa4)
TZO_DATABASE(arvexa4lx)
TZO_DATABASE(arvexa5)
TZO_DATABASE(arvexa6)
TZO_DATABASE(orrinth)
TZO_DATABASE(orrinth2)
TZO_DATABASE(halvik2)
TZO_DATABASE(cable_qsfp)
TZO_DATABASE(cable_qsfp_paging)
TZO_DATABASE(cable_sfp)
TZO_DATABASE(cable_sfp51)
TZO_DATABASE(cable_sfp51paging)
TZO_DATABASE(lumora2)
TZO_DATABASE(arvexa6dx)
TZO_DATABASE(arvexa6lx)
TZO_DATABASE(lumora3)
TZO_DATABASE(switch_register_access_table)
TZO_DATABASE(hca_register_access_table)
TZO_DATABASE(vrqareg_access_regs_ext)
TZO_DATABASE(vrqareg_access_regs)
TZO_DATABASE(kwez)
TZO_DATABASE(tlmofw)
TZO_DATABASE(tools_open)
TZO_DATABASE(tools)
TZO_DATABASE(fpga_dralle)

namespace {

// Holds the getter rather than the text, so a lookup unpacks just the database asked for.
struct DatabaseEntry {
    dm_dev_id_t dev_id;
    char* (*getter)();
};

// The databases from switch_register_access_table to fpga_dralle have no row here and are reached
// through their own getters. A new device database needs a row as well as its TZO_DATABASE line
// and header declaration.
const DatabaseEntry kDatabases[] = {
    {DeviceArvexa2, get_tzo_arvexa2_str},
    {DeviceKelvane, get_tzo_kelvane_str},
    {DeviceArvexa3, get_tzo_arvexa3_str},
    {DeviceTolmera, get_tzo_tolmera_str},
    {DeviceArvexa3Pro, get_tzo_arvexa3pro_str},
    {DeviceHalvik, get_tzo_halvik_str},
    {DeviceLumora, get_tzo_lumora_str},
    {DeviceZephal, get_tzo_zephal_str},
    {DeviceArvexa4, get_tzo_arvexa4_str},
    {DeviceArvexa4LX, get_tzo_arvexa4lx_str},
    {DeviceArvexa5, get_tzo_arvexa5_str},
    {DeviceArvexa6, get_tzo_arvexa6_str},
    {DeviceOrrinth, get_tzo_orrinth_str},
    {DeviceOrrinth2, get_tzo_orrinth2_str},
    {DeviceHalvik2, get_tzo_halvik2_str},
    {DeviceCableQSFP, get_tzo_cable_qsfp_str},
    {DeviceCableQSFPaging, get_tzo_cable_qsfp_paging_str},
    {DeviceCableSFP, get_tzo_cable_sfp_str},
    {DeviceCableSFP51, get_tzo_cable_sfp51_str},
    {DeviceCableSFP51Paging, get_tzo_cable_sfp51paging_str},
    {DeviceLumora2, get_tzo_lumora2_str},
    {DeviceArvexa6DX, get_tzo_arvexa6dx_str},
    {DeviceArvexa6LX, get_tzo_arvexa6lx_str},
    {DeviceLumora3, get_tzo_lumora3_str},
};

}  // namespace

char* get_tzo_str(const u_int8_t* db, uint32_t db_size)
{
    // The AES wrapper takes its length as an int, so a larger size is refused before the cast
    // below.
    if (!db || db_size == 0 || db_size > INT_MAX) {
        return nullptr;
    }
    tools_aes_ctxt_t ctx;
    tools_aes_init(&ctx, nullptr);
    int xz_len = 0;
    // xz_len excludes the padding, so the decoder sees only the compressed data.
    u_int8_t* xz = tools_aes_decrypt(&ctx, db, (int)db_size, &xz_len);
    if (!xz) {
        return nullptr;
    }
    char* text = nullptr;
    // Sized from the streams' indexes, then decoded once.
    const int64_t size = xz_recorded_size(xz, (u_int32_t)xz_len);
    if (size > 0) {
        // The extra byte holds the terminator: a recorded size of 100 allocates 101 bytes and
        // text[100] becomes zero.
        text = static_cast<char*>(malloc((size_t)size + 1));
        if (text &&
            xz_decompress(xz, (u_int32_t)xz_len, reinterpret_cast<u_int8_t*>(text), (u_int32_t)size) == (int32_t)size) {
            text[size] = '\0';
        } else {
            // Covers both a failed allocation, where free does nothing, and a decoded length that
            // differs from the recorded one.
            free(text);
            text = nullptr;
        }
    }
    free(xz);
    return text;
}

char* get_tzo_str_by_dev_id(dm_dev_id_t dev_id)
{
    // The scan stops at the first match, so a second row for the same identity would never be
    // used.
    for (const DatabaseEntry& e : kDatabases) {
        if (e.dev_id == dev_id) {
            return e.getter();
        }
    }
    return nullptr;
}
