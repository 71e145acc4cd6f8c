/*
 * Turns an open handle or a raw hardware id into a row of the model table, then answers questions
 * about that row. dm_get_device_id picks the route: FPGA, cable chip and cable handles are settled
 * by handle type, the rest by the id word read from CR space. The name, port, class and generation
 * queries take the resulting dm_dev_id_t and look its row up again, so they need no handle and
 * keep no state.
 */
#include "dev_mgt/tools_dev_types.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// The identities of the model rows, in their search order, the end row last.
constexpr std::array<device_info, dm_model_count + 1> devs_info()
{
    std::array<device_info, dm_model_count + 1> rows{};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = g_models[i].info;
    }
    return rows;
}

// Searched in order; the first matching row wins. The last row is what every
// lookup returns when nothing matches.
constexpr std::array<device_info, dm_model_count + 1> g_devs_info = devs_info();
// A table edit that moves another model into index 2 stops the build here.
static_assert(g_devs_info[2].dm_id == DeviceArvexa2, "the device table's order");

const device_info& row_of(dm_dev_id_t id)
{
    return dm_model_of(id).info;
}

const device_info& row_of_hw(u_int32_t hw_id, u_int32_t rev)
{
    return dm_model_of_hw(hw_id, rev).info;
}

// Identity of a cable from its word 0 (and, for SFP cables, words 0x5c and 0x40).
int identify_cable(mfile* mf, dm_dev_id_t* id, u_int32_t* hw_id)
{
    u_int32_t word = 0;
    if (mread4(mf, 0, &word) != 4)
        return 1;
    *hw_id = 0xffff;
    // The low byte selects the cable kind and bit 18 splits the QSFP ids: 0x0004000d gives
    // DeviceCableQSFP, 0x0000000d gives DeviceCableQSFPaging.
    switch (getCableType(word & 0xff)) {
        case DM_QSFP_CABLE: *id = (word & (1u << 18)) ? DeviceCableQSFP : DeviceCableQSFPaging; break;
        case DM_SFP_CABLE:
            *id = DeviceCableSFP;
            // Reuses word, so the value of word 0 is gone from here on. Bit 6 of word 0x5c decides
            // whether word 0x40 is read at all. A failed read returns 1 with id and hw_id already
            // written, so the result must be checked first.
            if (mread4(mf, 0x5c, &word) != 4)
                return 1;
            if (word & (1u << 6)) {
                *id = DeviceCableSFP51;
                if (mread4(mf, 0x40, &word) != 4)
                    return 1;
                if (word & (1u << 4))
                    *id = DeviceCableSFP51Paging;
            }
            break;
        default: *id = DeviceUnknown; break;
    }
    return 0;
}

int identify_cable_chip(u_int32_t devid, dm_dev_id_t* id, u_int32_t* hw_id)
{
    // Needs no device access, because the handle already carries the chip's id; without a matching
    // row both outputs stay untouched.
    const device_model* chip = dm_model_of_cable_chip(devid);
    if (!chip)
        return 1;
    *id = chip->info.dm_id;
    *hw_id = devid;
    return 0;
}

}  // namespace

int dm_get_device_id(mfile* mf, dm_dev_id_t* ptr_dm_dev_id, u_int32_t* ptr_hw_dev_id, u_int32_t* ptr_hw_rev)
{
    if (!mf || !ptr_dm_dev_id || !ptr_hw_dev_id || !ptr_hw_rev)
        return 1;
    u_int32_t tp = 0;
    // If the handle type can't be obtained, control falls through to the CR-space read instead of
    // failing.
    if (mget_mdevs_type(mf, &tp) == 0) {
        if (tp == QORV_FPGA_ICMD || tp == QORV_FPGA_DRIVER) {
            *ptr_dm_dev_id = DeviceFPGADralle;
            *ptr_hw_dev_id = dm_model_of(DeviceFPGADralle).info.hw_dev_id;
            return 0;
        }
        if (tp == QORV_CABRELLO_CHIP)
            return identify_cable_chip(mf->cabrello_chip_devid, ptr_dm_dev_id, ptr_hw_dev_id);
        if (tp == QORV_CABLE)
            return identify_cable(mf, ptr_dm_dev_id, ptr_hw_dev_id);
    }
    // No handle of this system is a managed switch (MDEVS_TKVO_OS), so the
    // identity always comes from the hardware id word.
    u_int32_t word = 0;
    if (mread4_cr_space(mf, CR_HW_ID_ADDR, &word) != 4) {
        char buf[256];
        // Relies on the GNU strerror_r, which returns the message pointer; the POSIX form returns
        // an int and would not fit %s.
        pelk_diag(stderr, "FATAL - crspace read (0x%x) failed: %s\n", CR_HW_ID_ADDR,
                  strerror_r(errno, buf, sizeof(buf)));
        return 1;
    }
    *ptr_hw_dev_id = word & 0xffff;
    *ptr_hw_rev = (word >> 16) & 0xff;
    // A word of 0x12a00123 yields id 0x123 and revision 0xa0; the top byte is dropped.
    const device_info& r = row_of_hw(*ptr_hw_dev_id, *ptr_hw_rev);
    *ptr_dm_dev_id = r.dm_id;
    // The hardware id and revision are already stored, so a caller that gets DeviceEndMarker can
    // still report them.
    if (r.dm_id == DeviceUnknown) {
        pelk_diag(stderr, "FATAL - Can't find device id.\n");
        return DeviceEndMarker;
    }
    return 0;
}

// Same lookup without a handle. The output pointer is not checked and must be valid; it receives
// DeviceUnknown when nothing matches.
int dm_get_device_id_offline(u_int32_t devid, u_int32_t chip_rev, dm_dev_id_t* ptr_dev_type)
{
    *ptr_dev_type = row_of_hw(devid, chip_rev).dm_id;
    return *ptr_dev_type == DeviceUnknown ? DeviceEndMarker : 0;
}

const char* dm_dev_type2str(dm_dev_id_t type)
{
    return row_of(type).name;
}

dm_dev_id_t dm_dev_str2type(const char* str)
{
    if (!str)
        return DeviceUnknown;
    // Stops one row short, so the end row's name is never matched. The comparison is exact and
    // case-sensitive.
    for (size_t i = 0; i + 1 < g_devs_info.size(); ++i) {
        if (strcmp(g_devs_info[i].name, str) == 0)
            return g_devs_info[i].dm_id;
    }
    return DeviceUnknown;
}

int dm_get_hw_ports_num(dm_dev_id_t type)
{
    return row_of(type).port_num;
}
u_int32_t dm_get_hw_dev_id(dm_dev_id_t type)
{
    return row_of(type).hw_dev_id;
}
u_int32_t dm_get_hw_rev_id(dm_dev_id_t type)
{
    return (u_int32_t)row_of(type).hw_rev_id;
}
int dm_is_device_supported(dm_dev_id_t type)
{
    // Compares row addresses, not contents: an unmatched id lands on the end row itself.
    return &dm_model_of(type) != dm_models_end();
}
int dm_dev_is_hca(dm_dev_id_t type)
{
    return row_of(type).dev_type == DM_HCA;
}
int dm_dev_is_switch(dm_dev_id_t type)
{
    return row_of(type).dev_type == DM_SWITCH;
}
int dm_dev_is_bridge(dm_dev_id_t type)
{
    return row_of(type).dev_type == DM_BRIDGE;
}

int dm_dev_is_cable(dm_dev_id_t type)
{
    dm_dev_type t = row_of(type).dev_type;
    return t == DM_QSFP_CABLE || t == DM_SFP_CABLE;
}

int dm_dev_is_200g_speed_supported_hca(dm_dev_id_t type)
{
    // Numeric order of hardware ids stands for capability, so a new HCA row with an id below
    // DeviceArvexa6's answers no.
    return dm_dev_is_hca(type) && row_of(type).hw_dev_id >= row_of(DeviceArvexa6).hw_dev_id;
}

int dm_dev_is_200g_speed_supported_switch(dm_dev_id_t type)
{
    return dm_dev_is_switch(type) && row_of(type).hw_dev_id >= row_of(DeviceZephal).hw_dev_id;
}

int dm_is_4th_gen(dm_dev_id_t type)
{
    return dm_model_has(dm_model_of(type), DM_GEN4);
}

int dm_is_5th_gen_hca(dm_dev_id_t type)
{
    // There is no upper bound: each HCA row lacking DM_GEN4 qualifies.
    return dm_dev_is_hca(type) && !dm_is_4th_gen(type);
}
int dm_is_dralle(dm_dev_id_t type)
{
    return type == DeviceFPGADralle;
}
int dm_is_fpp_supported(dm_dev_id_t type)
{
    return dm_is_5th_gen_hca(type) || dm_is_dralle(type);
}
int dm_is_tolmera(dm_dev_id_t type)
{
    return type == DeviceTolmera;
}
int dm_is_kelvane(dm_dev_id_t type)
{
    return type == DeviceKelvane;
}
int dm_is_new_gen_switch(dm_dev_id_t type)
{
    return dm_dev_is_switch(type) && !dm_is_kelvane(type);
}

int dm_is_livefish_mode(mfile* mf)
{
    if (!mf || !mf->dinfo)
        return 0;
    dm_dev_id_t id = DeviceUnknown;
    u_int32_t hw_id = 0, rev = 0;
    // The model must be identified first, as the expected recovery id is derived from its row and
    // hw_id. A failure here also gives 0, so 0 does not prove normal mode.
    if (dm_get_device_id(mf, &id, &hw_id, &rev) != 0)
        return 0;
    return mf->dinfo->pci.dev_id == dm_model_recovery_pci_id(dm_model_of(id), hw_id);
}

dm_dev_type getCableType(u_int8_t id)
{
    // Bytes not listed become DM_UNKNOWN, which identify_cable maps to DeviceUnknown.
    switch (id) {
        case 0x03: return DM_SFP_CABLE;
        case 0x0c:
        case 0x0d:
        case 0x0e:
        case 0x11: return DM_QSFP_CABLE;
        default: return DM_UNKNOWN;
    }
}
