// Shared between the parts of the flash library: the family table lookups, the
// generic chunked operations, the lock wrapper, bank selection, the capability
// predicates and the family initialisers.
#ifndef VANTREL_VEDUDE_INTERNAL_H
#define VANTREL_VEDUDE_INTERNAL_H

#include "pelk/pelk_ul/merror.h"
#include "vedude/vedude.h"

enum { VEDUDE_MAX_BLOCK = 256 };

// Flash family table (flash_table.cpp).
int get_type_index_by_name(const char* name, unsigned* type_index);
int get_type_index_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t log2size,
                                          unsigned* type_index);
const flash_info_t* flash_table_row(unsigned index);
unsigned flash_table_rows();
// JEDEC word: manufacturer in bits 31-24, memory type 23-16, capacity 15-8.
int get_info_from_jededc_id(u_int32_t jededc_id, u_int8_t* vendor, u_int8_t* type, u_int8_t* capacity);
int get_log2size_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t density, int* log2size);
flash_access_commands_t gen_3byte_address_access_commands();
flash_access_commands_t gen_4byte_address_access_commands();
bool is_x_byte_address_access_commands(const vedude* mfl, int x);
u_int32_t log2up(u_int32_t n);

// Generic operations (vedude_core.cpp).
int read_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose);
int write_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data);
int mfl_com_lock(vedude* mfl);
int release_semaphore(vedude* mfl, int ignore_writer_lock);
int st_spi_fill_attr(vedude* mfl, flash_params_t* flash_params);
int empty_set_bank(vedude* mfl, u_int32_t bank);
int empty_reset(vedude* mfl);
int empty_get_status(vedude* mfl, u_int8_t op_type, u_int8_t* status);

// Bank selection and device predicates (device_caps.cpp).
int get_bank_int(vedude* mfl);
int set_bank_int(vedude* mfl, int bank_num);
int set_bank(vedude* mfl, u_int32_t addr);
int mfl_get_bank_info(vedude* mfl, u_int32_t addr, u_int32_t* flash_offset, int* bank);
int get_flash_offset(u_int32_t addr, int log2_bank_size, u_int32_t* flash_addr_p);
bool is_icmdif_supported(vedude* mfl, MfError* status);
bool is_flash_enable_needed(vedude* mfl, MfError* status);
bool is_four_byte_address_needed(vedude* mfl, MfError* status);
bool is_supports_sw_reset(vedude* mfl, MfError* status);
MfError MError2MfError(MError rc);

// Family initialisers: CR-space gateway (gateway_access.cpp) and flash registers
// (register_access.cpp).
int arvx_flash_init(vedude* mfl, flash_params_t* flash_params);
int tsr4_flash_init(vedude* mfl, flash_params_t* flash_params);
int kelv_flash_init(vedude* mfl, flash_params_t* flash_params);
int fifth_gen_flash_init(vedude* mfl, flash_params_t* flash_params);
int flash_init_fw_access(vedude* mfl, flash_params_t* flash_params);
int flash_init_inband_access(vedude* mfl, flash_params_t* flash_params);
int get_num_of_banks(mfile* mf);
int arvx_spi_write_status_reg(vedude* mfl, u_int32_t status_reg, u_int8_t write_cmd, u_int8_t bytes_num);

#endif
