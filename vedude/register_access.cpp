// Flash access through the flash registers the firmware serves: MFPA (flash
// parameters), MFBA (block access), MFBE (block erase) and MFMC (configuration).
#include <string.h>

#include "pelk/pelk_ul/reg_transport.h"
#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"

namespace {

struct mfpa_command_args {
    u_int8_t flash_bank;
    u_int32_t boot_address;
    int num_of_banks;
    u_int32_t jedec_id;
    u_int32_t fw_flash_sector_sz;
    u_int8_t supp_sub_and_sector_erase;
    u_int8_t supp_sector_write_prot;
    u_int8_t supp_sub_sector_write_prot;
    u_int8_t supp_quad_en;
    u_int8_t supp_dummy_cycles;
};

int run_mfpa_command(mfile* mf, int method, mfpa_command_args* args)
{
    tools_open_mfpa mfpa;
    memset(&mfpa, 0, sizeof mfpa);
    mfpa.fs = args->flash_bank;
    if (method == REG_ACCESS_METHOD_SET) {
        mfpa.boot_address = args->boot_address;
    }
    const MfError rc = MError2MfError(reg_access_mfpa_new(mf, (reg_access_method_t)method, &mfpa));
    if (rc != MFE_OK && rc != MFE_REG_ACCESS_BAD_PARAM) {
        return rc;
    }
    if (method == REG_ACCESS_METHOD_SET) {
        return MFE_OK;
    }
    // The register holds the identification bytes with the manufacturer last.
    args->jedec_id = __builtin_bswap32(mfpa.jedec_id);
    if (args->flash_bank >= mfpa.flash_num || rc == MFE_REG_ACCESS_BAD_PARAM) {
        args->jedec_id = 0xffffffff;
    }
    args->num_of_banks = mfpa.flash_num;
    if (mfpa.sector_size == 0 || mfpa.sector_size > 31) {
        args->fw_flash_sector_sz = 0;
    } else {
        args->fw_flash_sector_sz = 1u << mfpa.sector_size;
        if (args->fw_flash_sector_sz == 4 || args->fw_flash_sector_sz == 64) {
            args->fw_flash_sector_sz *= 1024;
        }
    }
    args->supp_sub_and_sector_erase = mfpa.bulk_64kb_erase_en;
    args->supp_dummy_cycles = 0;
    args->supp_quad_en = (mfpa.capability_mask >> 17) & 1;
    const u_int8_t wrp = (mfpa.capability_mask >> 16) & 1;
    args->supp_sector_write_prot = mfpa.sector_wrp_en && wrp;
    args->supp_sub_sector_write_prot = mfpa.sub_sector_wrp_en && wrp;
    return MFE_OK;
}

int check_access_type(vedude* mfl)
{
    if (mfl->access_type == 1) {
        return MFE_OK;
    }
    const int mode = mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE];
    return (mfl->access_type == 0 && mode >= 1 && mode <= 4) ? MFE_OK : MFE_UNKOWN_ACCESS_TYPE;
}

int round_reg_size(int size)
{
    static const int sizes[] = {256, 128, 64, 32, 16, 8, 4};
    if (size <= 0) {
        return 0;
    }
    for (int s : sizes) {
        if (size >= s) {
            return s;
        }
    }
    return 4;
}

int kelv_st_block_access(mfile* mf, u_int32_t offset, int bank, u_int32_t size, u_int8_t* data, int method)
{
    const int max = round_reg_size(mget_max_reg_size(mf, (maccess_reg_method_t)method));
    if (max == 0 || size > (u_int32_t)max || size % 4) {
        return MFE_BAD_PARAMS;
    }
    register_access_mfba mfba;
    memset(&mfba, 0, sizeof mfba);
    mfba.fs = (u_int8_t)bank;
    mfba.size = (u_int16_t)size;
    mfba.address = offset;
    // A data word carries the first of its four flash bytes in its most significant byte.
    if (method == REG_ACCESS_METHOD_SET) {
        for (u_int32_t i = 0; i < size / 4; ++i) {
            u_int32_t be;
            memcpy(&be, data + 4 * i, 4);
            mfba.data[i] = __builtin_bswap32(be);
        }
    }
    const MfError rc = MError2MfError(reg_access_mfba(mf, (reg_access_method_t)method, &mfba));
    if (rc != MFE_OK) {
        return rc;
    }
    if (method == REG_ACCESS_METHOD_GET) {
        for (u_int32_t i = 0; i < size / 4; ++i) {
            const u_int32_t be = __builtin_bswap32(mfba.data[i]);
            memcpy(data + 4 * i, &be, 4);
        }
    }
    return MFE_OK;
}

int kelv_flash_lock(vedude* mfl, int lock_state)
{
    trm_resourse res;
    switch (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE]) {
        case 1:
        case 3: res = TRM_RES_FLASH_PROGRAMING; break;
        case 4: res = TRM_RES_HCR_FLASH_PROGRAMING; break;
        default: mfl->is_locked = lock_state; return MFE_OK;
    }
    if (mfl->access_type == 1) {
        mfl->is_locked = lock_state;
        return MFE_OK;
    }
    const trm_sts rc = lock_state ? trm_lock(mfl->trm, res, 40) : trm_unlock(mfl->trm, res);
    if (rc != TRM_STS_OK && rc != TRM_STS_RES_NOT_SUPPORTED) {
        return MFE_SEM_LOCKED;
    }
    mfl->is_locked = lock_state;
    return MFE_OK;
}

// Runs one register step inside the flash lock; a failing release replaces the step's result.
template <typename Step>
int locked(vedude* mfl, Step step)
{
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    rc = step();
    const int rel = release_semaphore(mfl, 0);
    return rel != MFE_OK ? rel : rc;
}

int kelv_get_flash_info_by_type(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash)
{
    *no_flash = 0;
    mfpa_command_args args;
    memset(&args, 0, sizeof args);
    args.flash_bank = (u_int8_t)get_bank_int(mfl);
    int rc = check_access_type(mfl);
    if (rc == MFE_OK) {
        rc = run_mfpa_command(mfl->mf, REG_ACCESS_METHOD_GET, &args);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    u_int8_t vendor = 0, type = 0, capacity = 0;
    rc = get_info_from_jededc_id(args.jedec_id, &vendor, &type, &capacity);
    if (rc != MFE_OK) {
        return rc;
    }
    if (vendor == 0xff && type == 0xff && capacity == 0xff) {
        *no_flash = 1;
        return MFE_OK;
    }
    rc = get_log2size_by_vendor_type_density(vendor, type, capacity, log2size);
    if (rc != MFE_OK) {
        return rc;
    }
    unsigned row = 0;
    if (*log2size < 0 || *log2size > 255) {
        return MFE_UNSUPPORTED_FLASH_TYPE;
    }
    rc = get_type_index_by_vendor_type_density(vendor, type, (u_int8_t)*log2size, &row);
    if (rc != MFE_OK) {
        return rc;
    }
    *f_info = *flash_table_row(row);
    f_info->support_sub_and_sector = args.supp_sub_and_sector_erase;
    f_info->quad_en_support = args.supp_quad_en;
    f_info->write_protected_support = args.supp_sector_write_prot || args.supp_sub_sector_write_prot;
    f_info->protect_sub_and_sector = args.supp_sector_write_prot && args.supp_sub_sector_write_prot;
    f_info->dummy_cycles_support = args.supp_dummy_cycles;
    if ((mfl->attr.hw_dev_id == 501 || mfl->attr.hw_dev_id == 503) && args.fw_flash_sector_sz) {
        f_info->sector_size = args.fw_flash_sector_sz;
    }
    return MFE_OK;
}

int kelv_get_flash_info(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash)
{
    return locked(mfl, [&] { return kelv_get_flash_info_by_type(mfl, f_info, log2size, no_flash); });
}

int kelv_block_read_by_type(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    if (size > (u_int32_t)mfl->attr.block_write || size < 4) {
        return MFE_BAD_PARAMS;
    }
    u_int32_t offset = 0;
    int bank = 0;
    int rc = mfl_get_bank_info(mfl, addr, &offset, &bank);
    if (rc != MFE_OK) {
        return rc;
    }
    if (offset & (size - 1)) {
        return MFE_BAD_ALIGN;
    }
    rc = check_access_type(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    return kelv_st_block_access(mfl->mf, offset, bank, size, data, REG_ACCESS_METHOD_GET);
}

int kelv_block_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data, bool)
{
    return locked(mfl, [&] { return kelv_block_read_by_type(mfl, addr, size, data); });
}

int kelv_block_write_by_type(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    if (addr % b || size % b) {
        return MFE_BAD_ALIGN;
    }
    u_int32_t offset = 0;
    int bank = 0;
    int rc = mfl_get_bank_info(mfl, addr, &offset, &bank);
    if (rc != MFE_OK) {
        return rc;
    }
    if (size == 0 || offset % size) {
        return MFE_BAD_ALIGN;
    }
    rc = check_access_type(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    return kelv_st_block_access(mfl->mf, offset, bank, size, data, REG_ACCESS_METHOD_SET);
}

int kelv_block_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    return locked(mfl, [&] { return kelv_block_write_by_type(mfl, addr, size, data); });
}

int kelv_erase_sect_by_type(vedude* mfl, u_int32_t addr, u_int32_t erase_size)
{
    u_int32_t offset = 0;
    int bank = 0;
    int rc = mfl_get_bank_info(mfl, addr, &offset, &bank);
    if (rc == MFE_OK) {
        rc = check_access_type(mfl);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    if (erase_size == 0 || offset % erase_size) {
        return MFE_ERASE_ERROR;
    }
    register_access_mfbe mfbe;
    memset(&mfbe, 0, sizeof mfbe);
    mfbe.fs = (u_int8_t)bank;
    mfbe.address = offset;
    mfbe.bulk_64kb_erase = erase_size == 0x10000 ? 1 : 0;
    return MError2MfError(reg_access_mfbe(mfl->mf, REG_ACCESS_METHOD_SET, &mfbe));
}

int kelv_erase_sect(vedude* mfl, u_int32_t addr)
{
    return locked(mfl, [&] { return kelv_erase_sect_by_type(mfl, addr, mfl->attr.sector_size); });
}

int update_max_write_size(vedude* mfl)
{
    int size = round_reg_size(mget_max_reg_size(mfl->mf, MACCESS_REG_METHOD_SET));
    if (size == 0) {
        return MFE_BAD_PARAMS;
    }
    const int limit = (mfl->attr.hw_dev_id == 501 || mfl->attr.hw_dev_id == 503) ? 256 : 128;
    if (size > limit) {
        size = limit;
    }
    mfl->attr.block_write = size;
    mfl->attr.page_write = size;
    return MFE_OK;
}

}  // namespace

int get_num_of_banks(mfile* mf)
{
    mfpa_command_args args;
    memset(&args, 0, sizeof args);
    if (run_mfpa_command(mf, REG_ACCESS_METHOD_GET, &args) != MFE_OK) {
        return -1;
    }
    return args.num_of_banks;
}

int flash_init_inband_access(vedude* mfl, flash_params_t* flash_params)
{
    mfl->supp_sr_mod = 0;
    mfl->f_lock = kelv_flash_lock;
    mfl->f_set_bank = empty_set_bank;
    mfl->f_get_info = kelv_get_flash_info;
    mfl->f_read = read_chunks;
    mfl->f_write = write_chunks;
    mfl->f_read_blk = kelv_block_read;
    mfl->f_write_blk = kelv_block_write;
    mfl->f_erase_sect = kelv_erase_sect;
    mfl->f_reset = empty_reset;
    mfl->f_spi_status = empty_get_status;
    int rc = st_spi_fill_attr(mfl, flash_params);
    if (rc != MFE_OK) {
        return rc;
    }
    update_max_write_size(mfl);
    return MFE_OK;
}

int flash_init_fw_access(vedude* mfl, flash_params_t* flash_params)
{
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == 0) {
        return MFE_DIRECT_FW_ACCESS_DISABLED;
    }
    int rc = flash_init_inband_access(mfl, flash_params);
    if (rc == MFE_OK && mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        mfl->f_lock(mfl, 0);
    }
    return rc;
}

int mf_update_boot_addr(vedude* mfl, u_int32_t boot_addr)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == 2) {
        mfpa_command_args args;
        memset(&args, 0, sizeof args);
        args.flash_bank = (u_int8_t)get_bank_int(mfl);
        args.boot_address = boot_addr;
        return run_mfpa_command(mfl->mf, REG_ACCESS_METHOD_SET, &args);
    }
    u_int32_t addr = 0, value = boot_addr;
    switch (mfl->dm_dev_id) {
        case DeviceArvexa6: case DeviceOrrinth2: case DeviceLumora2: case DeviceArvexa6DX:
        case DeviceArvexa6LX: case DeviceLumora3: case DeviceZephal: addr = 0xf0080; break;
        case DeviceArvexa2: case DeviceKelvane: case DeviceArvexa3: case DeviceTolmera: case DeviceArvexa3Pro:
        case DeviceHalvik: case DeviceHalvik2: case DeviceLumora: case DeviceArvexa4: case DeviceArvexa4LX:
            addr = 0xf0000;
            value = boot_addr << 8;
            break;
        case DeviceArvexa5: case DeviceOrrinth: addr = 0xf00c0; break;
        default: return MFE_UNSUPPORTED_DEVICE;
    }
    if (mwrite4(mfl->mf, addr, value) != 4) {
        return MFE_CR_ERROR;
    }
    return mf_set_reset_flash_on_warm_reboot(mfl);
}

int mf_set_reset_flash_on_warm_reboot(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    u_int32_t addr = 0, bit = 0;
    switch (mfl->dm_dev_id) {
        case DeviceArvexa6: case DeviceOrrinth2: case DeviceLumora2: case DeviceArvexa6DX:
        case DeviceArvexa6LX: case DeviceLumora3: addr = 0xf0c28; bit = 2; break;
        case DeviceZephal: case DeviceLumora: case DeviceArvexa4: case DeviceArvexa4LX: case DeviceArvexa5:
        case DeviceOrrinth: addr = 0xf0204; bit = 1; break;
        case DeviceArvexa2: case DeviceKelvane: case DeviceArvexa3: case DeviceTolmera: case DeviceArvexa3Pro:
        case DeviceHalvik: case DeviceHalvik2: return MFE_OK;
        default: return MFE_UNSUPPORTED_DEVICE;
    }
    u_int32_t word = 0;
    if (mread4(mfl->mf, addr, &word) != 4 || mwrite4(mfl->mf, addr, word | (1u << bit)) != 4) {
        return MFE_CR_ERROR;
    }
    return MFE_OK;
}
