// Embedded register databases: Tzo texts built into the library, xz-compressed and
// then AES-256-CBC encrypted with the built-in key (see docs/embedded-databases.md).
#ifndef VANTREL_TOOLS_LAYOUTS_TZO_DATABASES_H
#define VANTREL_TOOLS_LAYOUTS_TZO_DATABASES_H

#include <stdint.h>
#include <sys/types.h>

#include "dev_mgt/tools_dev_types.h"

// Decrypts and decompresses one database (or built-in address map). Returns a new
// zero-terminated text that the caller frees, or null on any failure.
char* get_tzo_str(const u_int8_t* db, uint32_t db_size);

// The database of a device identity, or null for an identity without one.
char* get_tzo_str_by_dev_id(dm_dev_id_t dev_id);

// One getter per database, for the device identity of the same name.
char* get_tzo_arvexa2_str();
char* get_tzo_kelvane_str();
char* get_tzo_arvexa3_str();
char* get_tzo_tolmera_str();
char* get_tzo_arvexa3pro_str();
char* get_tzo_halvik_str();
char* get_tzo_lumora_str();
char* get_tzo_zephal_str();
char* get_tzo_arvexa4_str();
char* get_tzo_arvexa4lx_str();
char* get_tzo_arvexa5_str();
char* get_tzo_arvexa6_str();
char* get_tzo_orrinth_str();
char* get_tzo_orrinth2_str();
char* get_tzo_halvik2_str();
char* get_tzo_cable_qsfp_str();
char* get_tzo_cable_qsfp_paging_str();
char* get_tzo_cable_sfp_str();
char* get_tzo_cable_sfp51_str();
char* get_tzo_cable_sfp51paging_str();
char* get_tzo_lumora2_str();
char* get_tzo_arvexa6dx_str();
char* get_tzo_arvexa6lx_str();
char* get_tzo_lumora3_str();

// Databases of other tools, without a device identity.
char* get_tzo_switch_register_access_table_str();
char* get_tzo_hca_register_access_table_str();
char* get_tzo_vrqareg_access_regs_ext_str();
char* get_tzo_vrqareg_access_regs_str();
char* get_tzo_kwez_str();
char* get_tzo_tlmofw_str();
char* get_tzo_tools_open_str();
char* get_tzo_tools_str();
char* get_tzo_fpga_dralle_str();

#endif
