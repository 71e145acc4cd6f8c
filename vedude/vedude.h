// SPI flash library: byte-addressed access to the flashes behind an adapter or
// switch of the family, through the CR-space SPI gateway or the firmware's
// flash registers. All flashes ("banks") form one linear address space.
// Results are MfError values; a handle is used by one thread at a time.
#ifndef VANTREL_VEDUDE_H
#define VANTREL_VEDUDE_H

#include <sys/types.h>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk.h"
#include "tools_res_mgmt/tools_res_mgmt.h"

typedef enum MfError {
    MFE_OK = 0,
    MFE_ERROR,
    MFE_BAD_PARAMS,
    MFE_CR_ERROR,
    MFE_HW_DEVID_ERROR,
    MFE_INVAL,
    MFE_NOT_IMPLEMENTED,
    MFE_UNSUPPORTED_FLASH_TOPOLOGY,
    MFE_UNSUPPORTED_FLASH_TYPE,
    MFE_CFI_FAILED,
    MFE_TIMEOUT,
    MFE_ERASE_TIMEOUT,
    MFE_WRITE_TIMEOUT,
    MFE_ERASE_ERROR,
    MFE_WRITE_ERROR,
    MFE_BAD_ALIGN,
    MFE_SEM_LOCKED,
    MFE_VERIFY_ERROR,
    MFE_NOMEM,
    MFE_OUT_OF_RANGE,
    MFE_CMD_SUPPORTED_INBAND_ONLY,
    MFE_NO_FLASH_DETECTED,
    MFE_LOCKED_CRSPACE,
    MFE_CMDIF_BAD_STATUS_ERR,
    MFE_CMDIF_TIMEOUT_ERR,
    MFE_CMDIF_NOT_READY,
    MFE_CMDIF_UNKN_TLV,
    MFE_CMDIF_BAD_OP,
    MFE_MISMATCH_KEY,
    MFE_MISSING_KEY,
    MFE_UNKNOWN_REG,
    MFE_DIRECT_FW_ACCESS_DISABLED,
    MFE_MANAGED_SWITCH_NOT_SUPPORTED,
    MFE_NOT_SUPPORTED_OPERATION,
    MFE_FLASH_NOT_EXIST,
    MFE_MISMATCH_PARAM,
    MFE_EXCEED_SUBSECTORS_MAX_NUM,
    MFE_EXCEED_SECTORS_MAX_NUM,
    MFE_SECTORS_NUM_NOT_POWER_OF_TWO,
    MFE_SECTORS_NUM_MORE_THEN_0_LESS_THEN_4,
    MFE_UNKOWN_ACCESS_TYPE,
    MFE_UNSUPPORTED_DEVICE,
    MFE_UNSUPPORTED_ERASE_OPERATION,
    MFE_OLD_DEVICE_TYPE,
    MFE_ICMD_INIT_FAILED,
    MFE_ICMD_NOT_SUPPORTED,
    MFE_HW_ACCESS_NOT_SUPP,
    MFE_MAD_SEND_ERR,
    MFE_ICMD_BAD_PARAM,
    MFE_ICMD_INVALID_OPCODE,
    MFE_ICMD_INVALID_CMD,
    MFE_ICMD_OPERATIONAL_ERROR,
    MFE_DATA_IS_OTP,
    MFE_REG_ACCESS_BAD_METHOD,
    MFE_REG_ACCESS_NOT_SUPPORTED,
    MFE_REG_ACCESS_DEV_BUSY,
    MFE_REG_ACCESS_VER_NOT_SUPP,
    MFE_REG_ACCESS_UNKNOWN_TLV,
    MFE_REG_ACCESS_REG_NOT_SUPP,
    MFE_REG_ACCESS_CLASS_NOT_SUPP,
    MFE_REG_ACCESS_METHOD_NOT_SUPP,
    MFE_REG_ACCESS_BAD_PARAM,
    MFE_REG_ACCESS_RES_NOT_AVLBL,
    MFE_REG_ACCESS_MSG_RECPT_ACK,
    MFE_REG_ACCESS_UNKNOWN_ERR,
    MFE_REG_ACCESS_SIZE_EXCCEEDS_LIMIT,
    MFE_PCICONF,
    MFE_ILLEGAL_BANK_NUM,
    MFE_OCR_NOT_SUPPORTED,
    MFE_ACCESS_COMMANDS_NOT_INITIALIZED,
    MFE_LAST
} MfError;

typedef enum MfOpt {
    MFO_NO_VERIFY = 0,
    MFO_AMD_UNLOCK_BYPASS,
    MFO_AMD_BYTE_MODE,
    MFO_IGNORE_SEM_LOCK,
    MFO_CLOSE_MF_ON_EXIT,
    MFO_NUM_OF_BANKS,
    MFO_IGNORE_CASHE_REP_GUARD,
    MFO_USER_BANKS_NUM,
    MFO_FW_ACCESS_TYPE_BY_MFILE,
    MFO_KELV_TYPE,
    MFO_NEW_CACHE_REPLACEMENT_EN,
    MFO_ARV3_FW_ACCESS_EN,
    MFO_LAST
} MfOpt;

// Values of MFO_FW_ACCESS_TYPE_BY_MFILE: how the flash is reached, chosen at opening.
typedef enum FwAccessType {
    FW_ACCESS_DIRECT = 0,          // the CR-space SPI gateway, driven by the library
    FW_ACCESS_INBAND = 1,          // flash registers over in-band access
    FW_ACCESS_MANAGED_SWITCH = 2,  // flash registers through a managed switch's operating system
    FW_ACCESS_ICMD = 3,            // flash registers through the ICMD interface
    FW_ACCESS_TOOLS_CMDIF = 4      // flash registers through the tools command interface
} FwAccessType;

typedef enum StFlashCommand {
    SFC_SE = 0xD8,
    SFC_4SE = 0xDC,
    SFC_SSE = 0x20,
    SFC_4SSE = 0x21,
    SFC_PP = 0x02,
    SFC_4PP = 0x12,
    SFC_READ = 0x03,
    SFC_4READ = 0x13,
    SFC_FAST_READ = 0x3B,
    SFC_4FAST_READ = 0x3C,
    SFC_QUAD_READ = 0x3B,
    SFC_4QUAD_READ = 0x3C,
    SFC_RES = 0xAB,
    SFC_JEDEC = 0x9F,
    SFC_RDSR = 0x05,
    SFC_WRSR2 = 0x31,
    SFC_RDSR2 = 0x35,
    SFC_WREN = 0x06,
    SFC_RDNVR = 0xB5,
    SFC_RDCR = 0x15,
    SFC_WRNVR = 0xB1,
    SFC_WRSR = 0x01,
    SFC_RDFR = 0x48,
    SFC_WRFR = 0x42
} StFlashCommand_t;

typedef enum BinIdT { UNKNOWN_BIN = 0, ARV5_LOW_BIN = 1, ARV5_HIGH_BIN = 2 } BinIdT;

typedef struct flash_access_commands {
    StFlashCommand_t sfc_sector_erase;
    StFlashCommand_t sfc_subsector_erase;
    StFlashCommand_t sfc_page_program;
    StFlashCommand_t sfc_read;
    StFlashCommand_t sfc_fast_read;
} flash_access_commands_t;

typedef struct flash_attr {
    const char* type_str;
    u_int32_t hw_dev_id;
    u_int32_t rev_id;
    BinIdT bin_id;
    u_int32_t size;  // all banks together
    u_int32_t sector_size;
    int num_erase_blocks;
    int bank_size;
    int log2_bank_size;
    int command_set;
    u_int8_t erase_command;
    int block_write;
    int page_write;
    u_int8_t banks_num;
    u_int8_t quad_en_support;
    u_int8_t dummy_cycles_support;
    u_int8_t write_protect_support;
    u_int8_t protect_sub_and_sector;
    u_int8_t vendor;
    u_int8_t type;
    u_int8_t support_sub_and_sector;
    flash_access_commands_t access_commands;
} flash_attr;

typedef struct flash_params {
    char type_name[256];
    int log2size;
    int num_of_flashes;
} flash_params_t;

typedef struct write_protect_info {
    u_int8_t is_subsector;
    u_int8_t is_bottom;
    u_int8_t sectors_num;
} write_protect_info_t;

// A field of one of a flash's own registers: read with `read`, written back whole
// with `write` after the field is replaced. A `write` of SFC_WRSR writes status
// register 1 with the row's second status register behind it (the field may be
// in either). `width` 0: the flash has no such field.
typedef struct flash_reg_field {
    u_int8_t read;
    u_int8_t write;
    u_int8_t bytes;  // register bytes read and written (the first received is the most significant)
    u_int8_t bit;    // lowest bit of the field in the value read
    u_int8_t width;
} flash_reg_field_t;

// How a family's status and configuration registers hold its settings, read by
// setting and reading alike.
typedef struct flash_chip_regs {
    flash_reg_field_t quad_en;
    u_int8_t quad_en_active_low;  // 0 in the bit enables quad I/O
    flash_reg_field_t dummy_cycles;
    // Top or bottom protection; a read of SFC_RDSR means a bit of status register
    // 1, written with the block-protect bits.
    flash_reg_field_t top_bottom;
    u_int8_t top_bottom_otp;  // once bottom, always bottom
    u_int8_t sr2_read;        // the second status register SFC_WRSR writes behind register 1 (0: none)
    // Block protection in status register 1: BP0-2 in bits 2-4, BP3 (when bp_bits
    // is 4) in bit bp3_bit, the subsector bit in bit 6 (protect_sub_and_sector).
    u_int8_t bp_bits;
    u_int8_t bp3_bit;
    // log2 of the sectors the lowest block-protect value covers (subsectors: 0).
    u_int8_t bp_sectors_log2;
    // Written to status register 1 (one byte) when the flash is identified, to lift
    // the protection it powers up with; has_init_status 0: nothing is written.
    u_int8_t has_init_status;
    u_int8_t init_status;
    u_int32_t status_write_us;  // how long a status register write keeps the flash busy, waited out after it
} flash_chip_regs_t;

typedef struct flash_info {
    const char* name;
    u_int8_t vendor;
    u_int8_t type;
    u_int32_t densities;  // bit n: a 2^n-byte flash of the family
    int command_set;
    int erase_command;
    u_int32_t sector_size;
    u_int8_t support_sub_and_sector;
    u_int8_t quad_en_support;
    u_int8_t write_protected_support;
    u_int8_t protect_sub_and_sector;
    u_int8_t dummy_cycles_support;
    flash_chip_regs_t regs;
} flash_info_t;

// A UEFI driver's device context and its callbacks; no such driver exists in
// this system, so nothing here fills them.
typedef struct uefi_Dev uefi_Dev_t;
typedef int (*f_fw_cmd)(uefi_Dev_t* dev, void* buffer, u_int32_t* size);
typedef int (*f_dma)(uefi_Dev_t* dev, void* buffer, u_int32_t size);
typedef struct uefi_dev_info {
    u_int32_t hw_dev_id;
    u_int32_t rev_id;
    u_int32_t max_buffer_size;
    u_int8_t no_fw_ctrl;
} uefi_dev_info_t;
typedef struct uefi_dev_extra {
    f_fw_cmd fw_cmd_func;
    f_dma dma_func;
    uefi_dev_info_t dev_info;
} uefi_dev_extra_t;

typedef struct vedude vedude;

typedef int (*f_mf_lock)(vedude* mfl, int lock_state);
typedef int (*f_mf_set_bank)(vedude* mfl, u_int32_t bank);
typedef int (*f_mf_get_info)(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash);
typedef int (*f_mf_read)(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose);
typedef int (*f_mf_write)(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data);
typedef int (*f_mf_erase)(vedude* mfl, u_int32_t addr);
typedef int (*f_mf_reset)(vedude* mfl);
typedef int (*f_mf_get_byte)(vedude* mfl, u_int8_t* value);
typedef int (*f_mf_set_byte)(vedude* mfl, u_int8_t value);
typedef int (*f_mf_get_write_protect)(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info);
typedef int (*f_mf_set_write_protect)(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info);
typedef int (*f_mf_spi_status)(vedude* mfl, u_int8_t op_type, u_int8_t* status);

struct vedude {
    mfile* mf;
    f_mf_lock f_lock;
    f_mf_set_bank f_set_bank;
    f_mf_get_info f_get_info;
    f_mf_read f_read;
    f_mf_write f_write;
    f_mf_write f_write_blk;
    f_mf_read f_read_blk;
    f_mf_erase f_erase_sect;
    f_mf_reset f_reset;
    f_mf_get_byte f_get_quad_en;
    f_mf_set_byte f_set_quad_en;
    f_mf_get_write_protect f_get_write_protect;
    f_mf_set_write_protect f_set_write_protect;
    f_mf_get_byte f_get_dummy_cycles;
    f_mf_set_byte f_set_dummy_cycles;
    f_mf_spi_status f_spi_status;
    u_int8_t supp_sr_mod;
    int curr_bank;
    int is_locked;
    int flash_prog_locked;
    int unlock_flash_prog_allowed;
    int writer_lock;
    flash_attr attr;
    int opts[MFO_LAST];
    char last_err_str[1024];
    u_int8_t access_type;
    trm_ctx trm;
    dm_dev_id_t dm_dev_id;
    flash_chip_regs_t chip_regs;  // of the identified flash's row
};

// Opening and closing. The handle stays stored through pmfl also when opening
// fails; mf_close frees it.
int mf_open_adv(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params,
                int ignore_cache_rep_guard, int arv3_fw_access);
int mf_open(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params, int ignore_cache_rep_guard);
int mf_open_int(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params,
                int ignore_cache_rep_guard, int arv3_fw_access);
int mf_opend_int(vedude** pmfl, void* access_dev, int num_of_banks, flash_params_t* flash_params,
                 int ignore_cache_rep_guard, u_int8_t access_type, void* dev_extra, int arv3_fw_access);
// On a UEFI driver's device context (this system's device layer makes no handle
// for one, so the opening ends with MFE_NOMEM after creating the flash handle).
int mf_open_uefi(vedude** pmfl, uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_dev_extra);
int mf_open_fw(vedude* mfl, flash_params_t* flash_params, int num_of_banks);
int mf_open_ignore_lock(vedude* mfl);
void mf_close(vedude* mfl);

// Access.
int mf_read(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose);
int mf_write(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data);
int mf_erase(vedude* mfl, u_int32_t addr);
int mf_erase_64k_sector(vedude* mfl, u_int32_t addr);
int mf_erase_4k_sector(vedude* mfl, u_int32_t addr);
int mf_get_attr(vedude* mfl, flash_attr* attr);
int mf_set_opt(vedude* mfl, MfOpt opt, int val);
int mf_get_opt(vedude* mfl, MfOpt opt, int* val);
mfile* mf_get_mfile(vedude* mfl);
const char* mf_err2str(int err_code);
int mf_release_semaphore(vedude* mfl);
void mf_flash_list(char* flash_arr, int flash_arr_size);

int mf_set_quad_en(vedude* mfl, u_int8_t quad_en);
int mf_get_quad_en(vedude* mfl, u_int8_t* quad_en);
int mf_set_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info);
int mf_get_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info);
int mf_set_dummy_cycles(vedude* mfl, u_int8_t num_of_cycles);
int mf_get_dummy_cycles(vedude* mfl, u_int8_t* num_of_cycles);

// Device operations.
int mf_sw_reset(vedude* mfl);
int mf_is_fifth_gen(vedude* mfl);
// MLOCK: op 1 locks hardware access with the key, 0 unlocks it.
int mf_secure_host_op(vedude* mfl, u_int64_t key, int op);
int mf_disable_hw_access_with_key(vedude* mfl, u_int64_t key);
int mf_disable_hw_access(vedude* mfl);
int mf_enable_hw_access(vedude* mfl, u_int64_t key);
int mf_get_secure_host(vedude* mfl, int* mode);
int mf_cr_read(vedude* mfl, u_int32_t cr_addr, u_int32_t* data);
int mf_cr_write(vedude* mfl, u_int32_t cr_addr, u_int32_t data);
int mf_update_boot_addr(vedude* mfl, u_int32_t boot_addr);
int mf_set_reset_flash_on_warm_reboot(vedude* mfl);

#endif
