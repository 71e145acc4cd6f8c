// PHY microcontroller commands: array properties (0x6005) and array lines (0x6004),
// for the halvik (_EDR) and zephal (_HDR) record families. Results are gcif statuses.
#ifndef CMDIF_GCIF_PHY_UC_H
#define CMDIF_GCIF_PHY_UC_H

#include "cmdif/gcif_status.h"
#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/halvik_layouts.h"
#include "tools_layouts/zephal_layouts.h"

int gcif_phy_uc_get_array_prop_EDR(mfile* mf, halvik_icmd_phy_uc_get_array_prop* phy_uc_arr_prop);
int gcif_phy_uc_get_array_prop_HDR(mfile* mf, zephal_icmd_phy_uc_get_array_prop* phy_uc_arr_prop);
int gcif_phy_uc_set_get_data_EDR(mfile* mf, halvik_icmd_phy_uc_set_get_data* phy_uc_data);
int gcif_phy_uc_set_get_data_HDR(mfile* mf, zephal_icmd_phy_uc_set_get_data* phy_uc_data);

#endif
