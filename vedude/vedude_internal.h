// Shared between the parts of the flash library: the family table lookups, the
// generic chunked operations, the lock wrapper, bank selection, the capability
// predicates and the family initialisers.
#ifndef VANTREL_VEDUDE_INTERNAL_H
#define VANTREL_VEDUDE_INTERNAL_H

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/merror.h"
#include "vedude/vedude.h"

enum { VEDUDE_MAX_BLOCK = 256 };
// Both the gateway's chip-select field and the flash registers' flash select are
// two bits wide: a fifth flash cannot be addressed.
enum { VEDUDE_SELECTABLE_BANKS = 4 };

// A device model's row as the flash library reads it: its flash family, default
// flash count, boot-address and warm-reboot words, port number and the DM_* bits.
typedef device_model DeviceCaps;

// Flash family table (flash_table.cpp).
int get_type_index_by_name(const char* name, unsigned* type_index);
// The row of that name holding the density (rows split by density share a name),
// else the first row of the name.
int get_type_index_by_name_and_density(const char* name, int log2size, unsigned* type_index);
int get_type_index_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t log2size, unsigned* type_index);
const flash_info_t* flash_table_row(unsigned index);
unsigned flash_table_rows();
// JEDEC word: manufacturer in bits 31-24, memory type 23-16, capacity 15-8.
int get_info_from_jededc_id(u_int32_t jededc_id, u_int8_t* vendor, u_int8_t* type, u_int8_t* capacity);
int get_flash_info_for_atmel(u_int32_t jededc_id, u_int8_t* type, u_int8_t* capacity);
int get_log2size_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t density, int* log2size);
int arvx_sst_get_log2size(u_int8_t density, int* log2size);
flash_access_commands_t gen_3byte_address_access_commands();
flash_access_commands_t gen_4byte_address_access_commands();
bool is_x_byte_address_access_commands(const vedude* mfl, int x);
u_int32_t log2up(u_int32_t n);

// Generic operations in pieces and the lock wrapper (vedude_access.cpp).
int read_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose);
int write_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data);
int mfl_com_lock(vedude* mfl);
int release_semaphore(vedude* mfl, int ignore_writer_lock);

// Identification and attributes (vedude_open.cpp).
int st_spi_fill_attr(vedude* mfl, flash_params_t* flash_params);
// The access command set; MFE_UNSUPPORTED_FLASH_TOPOLOGY (the reason in
// last_err_str) for a flash above 16 MiB the gateway cannot address.
int gen_access_commands(vedude* mfl);
int empty_set_bank(vedude* mfl, u_int32_t bank);
int empty_reset(vedude* mfl);
int empty_get_status(vedude* mfl, u_int8_t op_type, u_int8_t* status);

// Bank selection and device predicates (device_caps.cpp).
int get_bank_int(vedude* mfl);
int set_bank_int(vedude* mfl, int bank_num);
int set_bank(vedude* mfl, u_int32_t addr);
// set_bank_int and the access layer's own selection.
int select_bank(vedude* mfl, int bank);
int mfl_get_bank_info(vedude* mfl, u_int32_t addr, u_int32_t* flash_offset, int* bank);
int get_flash_offset(u_int32_t addr, int log2_bank_size, u_int32_t* flash_addr_p);
bool is_selectable_bank(int bank);
const DeviceCaps* device_caps_by_id(dm_dev_id_t id);
const DeviceCaps* device_caps_by_hw_id(u_int32_t hw_dev_id);
FlashFamily flash_family(u_int32_t hw_dev_id);
bool is_third_gen(u_int32_t hw_dev_id);
bool has_tools_cmdif_flash(u_int32_t hw_dev_id);
int default_num_of_banks(u_int32_t hw_dev_id);
// 2 for a device the table does not list.
u_int32_t flash_port_num(u_int32_t hw_dev_id);
bool is_icmdif_supported(vedude* mfl, MfError* status);
bool is_flash_enable_needed(vedude* mfl, MfError* status);
bool is_four_byte_address_needed(vedude* mfl, MfError* status);
bool is_supports_sw_reset(vedude* mfl, MfError* status);
MfError MError2MfError(MError rc);

// Family initialisers: CR-space gateway (gateway_init.cpp) and flash registers
// (register_access.cpp).
int arvx_flash_init(vedude* mfl, flash_params_t* flash_params);
int tsr4_flash_init(vedude* mfl, flash_params_t* flash_params);
int kelv_flash_init(vedude* mfl, flash_params_t* flash_params);
int fifth_gen_flash_init(vedude* mfl, flash_params_t* flash_params);
int flash_init_fw_access(vedude* mfl, flash_params_t* flash_params);
int flash_init_inband_access(vedude* mfl, flash_params_t* flash_params);
int uefi_flash_init(vedude* mfl, flash_params_t* flash_params);
int get_num_of_banks(mfile* mf);
// Clear the tools command interface's or the ICMD interface's semaphore (opening
// with MFO_IGNORE_SEM_LOCK); MFE_CR_ERROR when that fails.
int tools_cmdif_init(vedude* mfl);
int icmd_init(vedude* mfl);
int mf_update_boot_addr_by_type(vedude* mfl, u_int32_t boot_addr);

// Gateway primitives (gateway_access.cpp).
// MFE_TIMEOUT when the gateway stays busy.
int gw_wait_ready(vedude* mfl, const char* msg);
int arvx_st_spi_block_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data, bool verbose);
int arvx_st_spi_get_status(vedude* mfl, u_int8_t op_type, u_int8_t* status);
int arvx_st_spi_page_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data);
int arvx_sst_spi_byte_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data);
int arvx_st_spi_erase_sect(vedude* mfl, u_int32_t addr);
int arvx_get_flash_info(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash);
int arvx_spi_write_status_reg(vedude* mfl, u_int32_t status_reg, u_int8_t write_cmd, u_int8_t bytes_num);
// A one-to-four-byte register read; the first byte received is the most significant.
int arvx_int_spi_get_status_data(vedude* mfl, u_int8_t op_type, u_int32_t* status, u_int8_t bytes_num);
int arvx_st_spi_block_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data);
int arvx_st_spi_page_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data);
int arvx_st_spi_block_read_old(vedude* mfl, u_int32_t blk_addr, u_int32_t blk_size, u_int8_t* data);
int arvx_init_gpios(vedude* mfl);
int tsr4_init_gpios(vedude* mfl);
int arvx_st_spi_reset(vedude* mfl);

// Flash locks of the gateway devices (gateway_locks.cpp): the CR semaphore of the
// third generation, the gateway's lock bit, and the lock bit with the firmware's
// cache replacement stopped.
int old_flash_lock(vedude* mfl, int lock_state);
int tsr4_flash_lock(vedude* mfl, int lock_state);
int tolmera_flash_lock(vedude* mfl, int lock_state);
// *needed 1 when the flash must be reached through the firmware, not the gateway.
int check_cache_replacement_guard(vedude* mfl, u_int8_t* needed);

// Status-register features of the gateway families (status_registers.cpp).
int mf_get_param_int(vedude* mfl, u_int8_t* param_p, u_int8_t cmd, u_int8_t offset, u_int8_t bit_size,
                     u_int8_t bytes_num, u_int8_t enabled_val);
int mf_read_modify_status_new(vedude* mfl, u_int8_t bank_num, u_int8_t read_cmd, u_int8_t write_cmd, u_int32_t val,
                              u_int8_t offset, u_int8_t size, u_int8_t bytes_num);
int mf_read_modify_status_winbond(vedude* mfl, u_int8_t bank_num, u_int32_t is_first_status_reg, u_int32_t val,
                                  u_int8_t offset, u_int8_t size);
int mf_get_quad_en_direct_access(vedude* mfl, u_int8_t* quad_en);
int mf_set_quad_en_direct_access(vedude* mfl, u_int8_t quad_en);
int mf_get_dummy_cycles_direct_access(vedude* mfl, u_int8_t* num_of_cycles);
int mf_set_dummy_cycles_direct_access(vedude* mfl, u_int8_t num_of_cycles);
int mf_get_write_protect_direct_access(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info);
int mf_set_write_protect_direct_access(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info);

#endif
