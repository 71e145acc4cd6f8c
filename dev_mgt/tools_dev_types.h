// Device table of the family: hardware id and revision (CR word 0xf0014) to
// device identity, name, port count and class, over the rows of device_models.h.
#ifndef VANTREL_TOOLS_DEV_TYPES_H
#define VANTREL_TOOLS_DEV_TYPES_H

#include <sys/types.h>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/pelk.h"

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
