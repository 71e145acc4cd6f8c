// Device table of the family: hardware id and revision (CR word 0xf0014) to
// device identity, name, port count and class.
#ifndef VANTREL_TOOLS_DEV_TYPES_H
#define VANTREL_TOOLS_DEV_TYPES_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

typedef enum dm_dev_id {
    DeviceUnknown = -1,
    DeviceStartMarker = 0,
    DeviceTessaro = 0,
    DeviceVelmora = 1,
    DeviceVelmoraIIIEx = 2,
    DeviceVelmoraIIIEx_MF = 3,
    DeviceTessaroIII = 4,
    DeviceVelmoraIIILx = 5,
    DeviceArvexa = 6,
    DeviceArvexa2 = 7,
    DeviceTessaroIV = 8,
    DevicePontarq = 9,
    DeviceKelvane = 10,
    DeviceArvexa3 = 11,
    DeviceTolmera = 12,
    DeviceArvexa3Pro = 13,
    DeviceHalvik = 14,
    DeviceLumora = 15,
    DeviceZephal = 16,
    DeviceArvexa4 = 17,
    DeviceArvexa4LX = 18,
    DeviceArvexa5 = 19,
    DeviceArvexa6 = 20,
    DeviceOrrinth = 21,
    DeviceOrrinth2 = 22,
    DeviceFPGA = 23,
    DeviceHalvik2 = 24,
    DeviceFPGADralle = 25,
    DeviceCable = 26,
    DeviceCableQSFP = 27,
    DeviceCableQSFPaging = 28,
    DeviceCableSFP = 29,
    DeviceCableSFP51 = 30,
    DeviceCableSFP51Paging = 31,
    DeviceOlvaine = 32,
    DeviceDrumesk = 33,
    DeviceKorrapin = 34,
    DeviceLumora2 = 35,
    DeviceDummy = 36,
    DeviceSecureHost = 37,
    DeviceArvexa6DX = 38,
    DeviceArvexa6LX = 39,
    DeviceLumora3 = 40,
    DeviceEndMarker = 41
} dm_dev_id_t;

typedef enum dm_dev_type {
    DM_UNKNOWN = -1,
    DM_HCA = 0,
    DM_SWITCH = 1,
    DM_BRIDGE = 2,
    DM_QSFP_CABLE = 3,
    DM_SFP_CABLE = 4,
    DM_CABRELLO = 5
} dm_dev_type;

struct device_info {
    dm_dev_id_t dm_id;
    u_int16_t hw_dev_id;
    int hw_rev_id;  // -1 matches any revision
    int sw_dev_id;
    const char* name;
    int port_num;
    dm_dev_type dev_type;
};

// 0 identified; 1 a device read failed; 41 (DeviceEndMarker) no row matches.
int dm_get_device_id(mfile* mf, dm_dev_id_t* ptr_dm_dev_id, u_int32_t* ptr_hw_dev_id, u_int32_t* ptr_hw_rev);
int dm_get_device_id_offline(u_int32_t devid, u_int32_t chip_rev, dm_dev_id_t* ptr_dev_type);

const char* dm_dev_type2str(dm_dev_id_t type);
dm_dev_id_t dm_dev_str2type(const char* str);
int dm_get_hw_ports_num(dm_dev_id_t type);
u_int32_t dm_get_hw_dev_id(dm_dev_id_t type);
u_int32_t dm_get_hw_rev_id(dm_dev_id_t type);
int dm_is_device_supported(dm_dev_id_t type);
int dm_dev_is_hca(dm_dev_id_t type);
int dm_dev_is_switch(dm_dev_id_t type);
int dm_dev_is_bridge(dm_dev_id_t type);
int dm_dev_is_cable(dm_dev_id_t type);
int dm_dev_is_200g_speed_supported_hca(dm_dev_id_t type);
int dm_dev_is_200g_speed_supported_switch(dm_dev_id_t type);
int dm_is_4th_gen(dm_dev_id_t type);
int dm_is_5th_gen_hca(dm_dev_id_t type);
int dm_is_dralle(dm_dev_id_t type);
int dm_is_fpp_supported(dm_dev_id_t type);
int dm_is_tolmera(dm_dev_id_t type);
int dm_is_kelvane(dm_dev_id_t type);
int dm_is_new_gen_switch(dm_dev_id_t type);
// 1 when the opened function shows its recovery-mode PCI device id.
int dm_is_livefish_mode(mfile* mf);
dm_dev_type getCableType(u_int8_t id);

#endif
