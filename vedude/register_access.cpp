// Flash access through the flash registers the firmware serves: MFPA (flash
// parameters), MFBA (block access), MFBE (block erase) and MFMC (configuration).
#include <string.h>

#include "pelk/pelk_ul/reg_transport.h"
#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"

namespace {

// Carries both directions of an MFPA call: flash_bank and boot_address go in, and a GET fills the
// remaining fields. A SET leaves those fields as the caller had them.
struct mfpa_command_args {
    u_int8_t flash_bank;
    u_int32_t boot_address;
    int num_of_banks;
    u_int32_t jedec_id;
    // In bytes; 0 means that the register gave no usable size.
    u_int32_t fw_flash_sector_sz;
    u_int8_t supp_sub_and_sector_erase;
    u_int8_t supp_sector_write_prot;
    u_int8_t supp_sub_sector_write_prot;
    u_int8_t supp_quad_en;
    u_int8_t supp_dummy_cycles;
};

// Runs one MFPA GET or SET for args->flash_bank. The bank is checked first, because it goes
// straight into the register's flash select field.
int run_mfpa_command(mfile* mf, int method, mfpa_command_args* args)
{
    if (!is_selectable_bank(args->flash_bank)) {
        return MFE_ILLEGAL_BANK_NUM;
    }
    tools_open_mfpa mfpa;
    memset(&mfpa, 0, sizeof mfpa);
    mfpa.fs = args->flash_bank;
    if (method == REG_ACCESS_METHOD_SET) {
        mfpa.boot_address = args->boot_address;
    }
    const MfError rc = MError2MfError(reg_access_mfpa_new(mf, (reg_access_method_t)method, &mfpa));
    // A rejected parameter does not end a GET here: it is turned below into the identification of
    // an absent flash.
    if (rc != MFE_OK && rc != MFE_REG_ACCESS_BAD_PARAM) {
        return rc;
    }
    if (method == REG_ACCESS_METHOD_SET) {
        return MFE_OK;
    }
    // The register holds the identification bytes with the manufacturer last.
    args->jedec_id = __builtin_bswap32(mfpa.jedec_id);
    // With flash_num 2, bank 2 is beyond the last flash and gets all ones.
    // kelv_get_flash_info_by_type then reports it as no flash, not as an error.
    if (args->flash_bank >= mfpa.flash_num || rc == MFE_REG_ACCESS_BAD_PARAM) {
        args->jedec_id = 0xffffffff;
    }
    args->num_of_banks = mfpa.flash_num;
    // The field is an exponent, so 0 counts as not given, and values above 31 would shift past the
    // width of the word.
    if (mfpa.sector_size == 0 || mfpa.sector_size > 31) {
        args->fw_flash_sector_sz = 0;
    } else {
        args->fw_flash_sector_sz = 1u << mfpa.sector_size;
        // Results of 4 and 64 are taken as kilobytes: a field of 2 gives 4 and then 4096, and 6
        // gives 64 and then 65536. A field of 12 gives 4096 directly and is left alone.
        if (args->fw_flash_sector_sz == 4 || args->fw_flash_sector_sz == 64) {
            args->fw_flash_sector_sz *= 1024;
        }
    }
    args->supp_sub_and_sector_erase = mfpa.bulk_64kb_erase_en;
    args->supp_dummy_cycles = 0;
    args->supp_quad_en = (mfpa.capability_mask >> 17) & 1;
    const u_int8_t wrp = (mfpa.capability_mask >> 16) & 1;
    // Protection counts as supported only if both the register's own enable for that block size
    // and bit 16 of the capability mask are set.
    args->supp_sector_write_prot = mfpa.sector_wrp_en && wrp;
    args->supp_sub_sector_write_prot = mfpa.sub_sector_wrp_en && wrp;
    return MFE_OK;
}

int com_get_jedec(mfile* mf, mfpa_command_args* args)
{
    return run_mfpa_command(mf, REG_ACCESS_METHOD_GET, args);
}

// Access type 1 passes whatever the mode. Type 0 needs a mode between FW_ACCESS_INBAND and
// FW_ACCESS_TOOLS_CMDIF, so the order of those enumerators matters: a mode placed between them is
// accepted too.
int check_access_type(vedude* mfl)
{
    if (mfl->access_type == 1) {
        return MFE_OK;
    }
    const int mode = mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE];
    return (mfl->access_type == 0 && mode >= FW_ACCESS_INBAND && mode <= FW_ACCESS_TOOLS_CMDIF)
               ? MFE_OK
               : MFE_UNKOWN_ACCESS_TYPE;
}

// Rounds down to a power of two between 4 and 256: 300 gives 256 and 100 gives 64. Zero or a
// negative size gives 0, which the callers treat as a failure.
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
    // Only sizes 1 to 3 get this far, and they are rounded up.
    return 4;
}

// Moves one block with a single MFBA access. Address and bank are those within one flash, so
// callers must first translate a flat address with mfl_get_bank_info.
int kelv_st_block_access(mfile* mf, u_int32_t offset, int bank, u_int32_t size, u_int8_t* data, int method)
{
    if (!is_selectable_bank(bank)) {
        return MFE_ILLEGAL_BANK_NUM;
    }
    // The limit is asked for the method in use, as reads and writes may differ. With a limit of
    // 128, sizes 12 and 128 pass, while 130 and 256 are refused.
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
            // The copy through a local word lets data have any alignment. Flash bytes 11 22 33 44
            // load as 0x44332211 on a little-endian host and are swapped to 0x11223344.
            u_int32_t be;
            memcpy(&be, data + 4 * i, 4);
            mfba.data[i] = __builtin_bswap32(be);
        }
    }
    const MfError rc = MError2MfError(reg_access_mfba(mf, (reg_access_method_t)method, &mfba));
    if (rc != MFE_OK) {
        return rc;
    }
    // The caller's buffer is filled only after the access succeeded, so a failed read leaves it
    // unchanged.
    if (method == REG_ACCESS_METHOD_GET) {
        for (u_int32_t i = 0; i < size / 4; ++i) {
            const u_int32_t be = __builtin_bswap32(mfba.data[i]);
            memcpy(data + 4 * i, &be, 4);
        }
    }
    return MFE_OK;
}

// Maps the access mode to the resource that guards flash programming and takes or frees it.
// mfl->is_locked follows lock_state only on success; a failed call leaves the old value.
int kelv_flash_lock_by_type(vedude* mfl, int lock_state)
{
    trm_resourse res;
    switch (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE]) {
        case FW_ACCESS_INBAND:
        case FW_ACCESS_ICMD: res = TRM_RES_FLASH_PROGRAMING; break;
        case FW_ACCESS_TOOLS_CMDIF: res = TRM_RES_HCR_FLASH_PROGRAMING; break;
        // Modes without a resource of their own just record the state and succeed.
        default: mfl->is_locked = lock_state; return MFE_OK;
    }
    // Access type 1 takes no resource either, so the flag is all that changes.
    if (mfl->access_type == 1) {
        mfl->is_locked = lock_state;
        return MFE_OK;
    }
    const trm_sts rc = lock_state ? trm_lock(mfl->trm, res, 40) : trm_unlock(mfl->trm, res);
    // A device that does not support the resource counts as locked, since there is nothing to
    // take.
    if (rc != TRM_STS_OK && rc != TRM_STS_RES_NOT_SUPPORTED) {
        return MFE_SEM_LOCKED;
    }
    mfl->is_locked = lock_state;
    return MFE_OK;
}

int kelv_flash_lock(vedude* mfl, int lock_state)
{
    return kelv_flash_lock_by_type(mfl, lock_state);
}

// Runs one register step inside the flash lock; a failing release replaces the step's result.
template <typename Step>
int locked(vedude* mfl, Step step)
{
    // If the lock is not obtained, the step never runs. Once it is, the release follows even a
    // failed step, so a step can return early without leaving the lock held.
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    rc = step();
    const int rel = release_semaphore(mfl, 0);
    return rel != MFE_OK ? rel : rc;
}

// Identifies the flash of the currently selected bank. The table row for its vendor, type and
// density is the base, and what the firmware reports is laid over it. The caller must hold the
// flash lock, which kelv_get_flash_info does through locked().
int kelv_get_flash_info_by_type(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash)
{
    *no_flash = 0;
    mfpa_command_args args;
    memset(&args, 0, sizeof args);
    args.flash_bank = (u_int8_t)get_bank_int(mfl);
    int rc = check_access_type(mfl);
    if (rc == MFE_OK) {
        rc = com_get_jedec(mfl->mf, &args);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    u_int8_t vendor = 0, type = 0, capacity = 0;
    rc = get_info_from_jededc_id(args.jedec_id, &vendor, &type, &capacity);
    if (rc != MFE_OK) {
        return rc;
    }
    // All ones is what run_mfpa_command stores for a bank without a flash.
    if (vendor == 0xff && type == 0xff && capacity == 0xff) {
        *no_flash = 1;
        // f_info and log2size are not written on this path, so callers must look at no_flash
        // before using them, even though the result is MFE_OK.
        return MFE_OK;
    }
    rc = get_log2size_by_vendor_type_density(vendor, type, capacity, log2size);
    if (rc != MFE_OK) {
        return rc;
    }
    unsigned row = 0;
    // The table lookup takes the value as one byte; without this check 256 would be cut to 0 and
    // could match the wrong row.
    if (*log2size < 0 || *log2size > 255) {
        return MFE_UNSUPPORTED_FLASH_TYPE;
    }
    rc = get_type_index_by_vendor_type_density(vendor, type, (u_int8_t)*log2size, &row);
    if (rc != MFE_OK) {
        return rc;
    }
    *f_info = *flash_table_row(row);
    // These assignments must follow the copy of the row, which would otherwise overwrite them.
    f_info->support_sub_and_sector = args.supp_sub_and_sector_erase;
    f_info->quad_en_support = args.supp_quad_en;
    f_info->write_protected_support = args.supp_sector_write_prot || args.supp_sub_sector_write_prot;
    f_info->protect_sub_and_sector = args.supp_sector_write_prot && args.supp_sub_sector_write_prot;
    f_info->dummy_cycles_support = args.supp_dummy_cycles;
    // The firmware's sector size is used only on these devices and only when it is known. In other
    // cases the table's size stays, and with it the size that erases are based on.
    if (has_tools_cmdif_flash(mfl->attr.hw_dev_id) && args.fw_flash_sector_sz) {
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
    // A request must fit one register access; larger reads have to be split before they get here.
    if (size > (u_int32_t)mfl->attr.block_write || size < 4) {
        return MFE_BAD_PARAMS;
    }
    u_int32_t offset = 0;
    int bank = 0;
    int rc = mfl_get_bank_info(mfl, addr, &offset, &bank);
    if (rc != MFE_OK) {
        return rc;
    }
    // The mask checks alignment for sizes that are powers of two. For size 64, offset 0x40 passes,
    // while 0x60 & 0x3f leaves 0x20 and is refused.
    if (offset & (size - 1)) {
        return MFE_BAD_ALIGN;
    }
    rc = check_access_type(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    return kelv_st_block_access(mfl->mf, offset, bank, size, data, REG_ACCESS_METHOD_GET);
}

// The unnamed flag belongs to the signature of f_read_blk and has no effect here.
int kelv_block_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data, bool)
{
    return locked(mfl, [&] { return kelv_block_read_by_type(mfl, addr, size, data); });
}

int kelv_block_write_by_type(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    // block_write must not be 0 here, as both remainders divide by it.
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
    // Size 0 is tested first because the remainder divides by it. The block must also be aligned
    // to its own size within the flash: 256 bytes at offset 128 are refused even if block_write is
    // 128.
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

int common_erase_sector(mfile* mf, u_int32_t offset, int bank, u_int32_t erase_size)
{
    // An offset of 0x11000 is refused for a 0x10000 erase but passes for 0x1000. Testing for 0
    // first keeps the remainder from dividing by it.
    if (erase_size == 0 || offset % erase_size) {
        return MFE_ERASE_ERROR;
    }
    if (!is_selectable_bank(bank)) {
        return MFE_ILLEGAL_BANK_NUM;
    }
    register_access_mfbe mfbe;
    memset(&mfbe, 0, sizeof mfbe);
    mfbe.fs = (u_int8_t)bank;
    mfbe.address = offset;
    // The register is told no size, only whether this is a 64 KB erase; any other erase_size goes
    // out with the flag clear.
    mfbe.bulk_64kb_erase = erase_size == 0x10000 ? 1 : 0;
    return MError2MfError(reg_access_mfbe(mf, REG_ACCESS_METHOD_SET, &mfbe));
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
    return common_erase_sector(mfl->mf, offset, bank, erase_size);
}

int kelv_erase_sect(vedude* mfl, u_int32_t addr)
{
    return locked(mfl, [&] { return kelv_erase_sect_by_type(mfl, addr, mfl->attr.sector_size); });
}

// MFMC of one flash: read, and with a change, written back whole.
int mfmc_get(vedude* mfl, int bank, tools_open_mfmc* mfmc)
{
    if (!is_selectable_bank(bank)) {
        return MFE_ILLEGAL_BANK_NUM;
    }
    // The bank is selected on the handle as well as named in the register's fs field.
    int rc = set_bank_int(mfl, bank);
    if (rc != MFE_OK) {
        return rc;
    }
    memset(mfmc, 0, sizeof *mfmc);
    mfmc->fs = (u_int8_t)bank;
    return MError2MfError(reg_access_mfmc(mfl->mf, REG_ACCESS_METHOD_GET, mfmc));
}

// Expects a structure that mfmc_get filled, so that the fields the caller did not change go back
// with the values they had.
int mfmc_set(vedude* mfl, tools_open_mfmc* mfmc)
{
    return MError2MfError(reg_access_mfmc(mfl->mf, REG_ACCESS_METHOD_SET, mfmc));
}

// The same MFMC field of every flash; flashes that disagree are reported.
template <typename Field>
int mfmc_get_all(vedude* mfl, u_int8_t* out, Field field)
{
    // Bank 0 supplies the value and later banks are compared with it: readings of 1, 1 and 0 end
    // in MFE_MISMATCH_PARAM at the third bank, with *out still holding 1.
    for (int bank = 0; bank < mfl->attr.banks_num; ++bank) {
        tools_open_mfmc mfmc;
        const int rc = mfmc_get(mfl, bank, &mfmc);
        if (rc != MFE_OK) {
            return rc;
        }
        if (bank == 0) {
            *out = field(mfmc);
        } else if (*out != field(mfmc)) {
            return MFE_MISMATCH_PARAM;
        }
    }
    return MFE_OK;
}

template <typename Change>
int mfmc_set_all(vedude* mfl, Change change)
{
    // Each bank is read, changed and written before the next one is touched. The first failure
    // stops the loop, and banks already written keep the new value.
    for (int bank = 0; bank < mfl->attr.banks_num; ++bank) {
        tools_open_mfmc mfmc;
        int rc = mfmc_get(mfl, bank, &mfmc);
        if (rc == MFE_OK) {
            change(mfmc);
            rc = mfmc_set(mfl, &mfmc);
        }
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return MFE_OK;
}

// Shared entry check of the configuration functions. Callers work out the support flag before the
// call, so they pass 0 for a null handle, and the null test here then reports MFE_BAD_PARAMS.
int check_mfmc_feature(vedude* mfl, const void* out, u_int8_t supported)
{
    if (!mfl || !out) {
        return MFE_BAD_PARAMS;
    }
    return supported ? MFE_OK : MFE_NOT_SUPPORTED_OPERATION;
}

int kelv_get_quad_en(vedude* mfl, u_int8_t* quad_en)
{
    const int rc = check_mfmc_feature(mfl, quad_en, mfl ? mfl->attr.quad_en_support : 0);
    return rc != MFE_OK ? rc : mfmc_get_all(mfl, quad_en, [](const tools_open_mfmc& m) { return m.quad_en; });
}

int kelv_set_quad_en(vedude* mfl, u_int8_t quad_en)
{
    const int rc = check_mfmc_feature(mfl, &quad_en, mfl ? mfl->attr.quad_en_support : 0);
    // Any nonzero request is stored as 1.
    return rc != MFE_OK ? rc : mfmc_set_all(mfl, [&](tools_open_mfmc& m) { m.quad_en = quad_en ? 1 : 0; });
}

int kelv_get_dummy_cycles(vedude* mfl, u_int8_t* num_of_cycles)
{
    const int rc = check_mfmc_feature(mfl, num_of_cycles, mfl ? mfl->attr.dummy_cycles_support : 0);
    return rc != MFE_OK
               ? rc
               : mfmc_get_all(mfl, num_of_cycles, [](const tools_open_mfmc& m) { return m.dummy_clock_cycles; });
}

int kelv_set_dummy_cycles(vedude* mfl, u_int8_t num_of_cycles)
{
    // 1 to 15 are accepted; 0 is refused as a bad parameter and does not mean "use the default".
    if (num_of_cycles == 0 || num_of_cycles > 15) {
        return MFE_BAD_PARAMS;
    }
    const int rc = check_mfmc_feature(mfl, &num_of_cycles, mfl ? mfl->attr.dummy_cycles_support : 0);
    return rc != MFE_OK ? rc : mfmc_set_all(mfl, [&](tools_open_mfmc& m) { m.dummy_clock_cycles = num_of_cycles; });
}

int kelv_get_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info)
{
    int rc = check_mfmc_feature(mfl, protect_info, mfl ? mfl->attr.write_protect_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    if (bank_num >= mfl->attr.banks_num) {
        return MFE_FLASH_NOT_EXIST;
    }
    tools_open_mfmc mfmc;
    rc = mfmc_get(mfl, bank_num, &mfmc);
    if (rc != MFE_OK) {
        return rc;
    }
    // Protection from the bottom is not offered through this register: kelv_set_write_protect
    // refuses it, so it is reported as off.
    protect_info->is_bottom = 0;
    protect_info->is_subsector = mfmc.block_size == 0 ? 1 : 0;
    // The register holds the exponent: 3 means 1 << 3 = 8 sectors. An exponent of 8 or more would
    // not fit the one-byte count and is reported as 0, the same as protection switched off.
    protect_info->sectors_num = mfmc.wrp_en && mfmc.wrp_block_count < 8 ? (u_int8_t)(1u << mfmc.wrp_block_count) : 0;
    return MFE_OK;
}

// Validates the whole request before touching the flash, then changes one bank's MFMC by reading
// it, editing it and writing it back. A sectors_num of 0 switches protection off.
int kelv_set_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info)
{
    int rc = check_mfmc_feature(mfl, protect_info, mfl ? mfl->attr.write_protect_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    const u_int8_t n = protect_info->sectors_num;
    if (bank_num >= mfl->attr.banks_num) {
        return MFE_FLASH_NOT_EXIST;
    }
    // A power of two has a single bit set, so n & (n - 1) is 0 for it. For 6 the result is 6 & 5 =
    // 4, which is refused; 0 passes.
    if (n & (n - 1)) {
        return MFE_SECTORS_NUM_NOT_POWER_OF_TWO;
    }
    if (n > 64) {
        return MFE_EXCEED_SECTORS_MAX_NUM;
    }
    // Subsector protection needs a flash that can protect both subsectors and sectors.
    if (protect_info->is_bottom || (protect_info->is_subsector && !mfl->attr.protect_sub_and_sector)) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    // The limit is tighter for subsectors: 16 is a valid number of sectors but too many
    // subsectors.
    if (protect_info->is_subsector && n > 8) {
        return MFE_EXCEED_SUBSECTORS_MAX_NUM;
    }
    tools_open_mfmc mfmc;
    rc = mfmc_get(mfl, bank_num, &mfmc);
    if (rc != MFE_OK) {
        return rc;
    }
    mfmc.fs = bank_num;
    mfmc.wrp_en = n ? 1 : 0;
    // The count is stored as an exponent, so 16 becomes 4. For 0 the old count and block size are
    // kept, since __builtin_ctz is undefined for 0.
    if (n) {
        mfmc.wrp_block_count = (u_int8_t)__builtin_ctz(n);
        mfmc.block_size = protect_info->is_subsector ? 0 : 1;
    }
    return mfmc_set(mfl, &mfmc);
}

// Sets the write unit from the largest register the transport can send, capped by device: a size
// of 256 stays 256 with tools command interface flash access and becomes 128 on the others.
int update_max_write_size(vedude* mfl)
{
    int size = round_reg_size(mget_max_reg_size(mfl->mf, MACCESS_REG_METHOD_SET));
    if (size == 0) {
        return MFE_BAD_PARAMS;
    }
    const int limit = has_tools_cmdif_flash(mfl->attr.hw_dev_id) ? 256 : 128;
    if (size > limit) {
        size = limit;
    }
    // kelv_block_read_by_type uses this value as its upper limit, and kelv_block_write_by_type as
    // its alignment unit.
    mfl->attr.block_write = size;
    mfl->attr.page_write = size;
    return MFE_OK;
}

}  // namespace

// Queries bank 0, as the arguments are zeroed, and returns the flash count from the register. -1
// marks a failed query, which keeps it apart from a count of 0. It has no flash handle, so it runs
// without the flash lock.
int get_num_of_banks(mfile* mf)
{
    mfpa_command_args args;
    memset(&args, 0, sizeof args);
    if (com_get_jedec(mf, &args) != MFE_OK) {
        return -1;
    }
    return args.num_of_banks;
}

int uefi_flash_init(vedude* mfl, flash_params_t* flash_params)
{
    return flash_init_inband_access(mfl, flash_params);
}

// Points the handle's operations at the register functions above. The pointers go in before
// st_spi_fill_attr so that the attributes can be read through them.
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
    mfl->f_get_quad_en = kelv_get_quad_en;
    mfl->f_set_quad_en = kelv_set_quad_en;
    mfl->f_get_dummy_cycles = kelv_get_dummy_cycles;
    mfl->f_set_dummy_cycles = kelv_set_dummy_cycles;
    mfl->f_get_write_protect = kelv_get_write_protect;
    mfl->f_set_write_protect = kelv_set_write_protect;
    int rc = st_spi_fill_attr(mfl, flash_params);
    if (rc != MFE_OK) {
        return rc;
    }
    // Runs after st_spi_fill_attr so that the register's limits replace the write sizes set there.
    update_max_write_size(mfl);
    return MFE_OK;
}

int flash_init_fw_access(vedude* mfl, flash_params_t* flash_params)
{
    // Checked before anything is installed, so a refused handle keeps the operations it had.
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_DIRECT) {
        return MFE_DIRECT_FW_ACCESS_DISABLED;
    }
    int rc = flash_init_inband_access(mfl, flash_params);
    // For a caller that ignores locks, the lock of this access mode is released once the setup has
    // succeeded. The outcome of that release does not change the result.
    if (rc == MFE_OK && mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        mfl->f_lock(mfl, 0);
    }
    return rc;
}

int mf_update_boot_addr_by_type(vedude* mfl, u_int32_t boot_addr)
{
    // For other handles this succeeds without doing anything, so MFE_OK alone does not prove that
    // the boot address was written.
    if (mfl->access_type != 1 && mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] != FW_ACCESS_MANAGED_SWITCH) {
        return MFE_OK;
    }
    mfpa_command_args args;
    memset(&args, 0, sizeof args);
    // The address goes to the bank selected on the handle at this moment, so the caller must
    // select the intended one first.
    args.flash_bank = (u_int8_t)get_bank_int(mfl);
    args.boot_address = boot_addr;
    return run_mfpa_command(mfl->mf, REG_ACCESS_METHOD_SET, &args);
}
