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

char* get_tzo_kelvane_str();
char* get_tzo_arvexa4_str();
char* get_tzo_arvexa4lx_str();
char* get_tzo_arvexa5_str();
char* get_tzo_arvexa6_str();
char* get_tzo_orrinth_str();
char* get_tzo_arvexa6dx_str();
char* get_tzo_arvexa6lx_str();

#endif
