// The family initialisers of the gateway devices: which access layer, lock and
// operations a flash handle gets.
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/tools_cif.h"
#include "vedude/gateway_regs.h"
#include "vedude/vedude_internal.h"

namespace {

// Page programming, or byte programming for the byte-programming families.
f_mf_write get_write_blk_func(int command_set)
{
    // Only 0x80 and 0x81 reach this choice, because install_rest has turned other command sets
    // away first; 0x81 therefore gets the byte writer.
    return command_set == 0x80 ? arvx_st_spi_page_write : arvx_sst_spi_byte_write;
}

// Second half of a direct-access setup. The callers run it after st_spi_fill_attr, since it
// decides on mfl->attr.command_set and refuses a flash whose command set has no writer here.
int install_rest(vedude* mfl)
{
    if (mfl->attr.command_set != 0x80 && mfl->attr.command_set != 0x81) {
        return MFE_UNSUPPORTED_FLASH_TYPE;
    }
    mfl->f_write = write_chunks;
    mfl->f_write_blk = get_write_blk_func(mfl->attr.command_set);
    mfl->f_erase_sect = arvx_st_spi_erase_sect;
    mfl->f_reset = empty_reset;
    mfl->f_get_quad_en = mf_get_quad_en_direct_access;
    mfl->f_set_quad_en = mf_set_quad_en_direct_access;
    mfl->f_get_dummy_cycles = mf_get_dummy_cycles_direct_access;
    mfl->f_set_dummy_cycles = mf_set_dummy_cycles_direct_access;
    mfl->f_get_write_protect = mf_get_write_protect_direct_access;
    mfl->f_set_write_protect = mf_set_write_protect_direct_access;
    // Set after st_spi_fill_attr has run, so 256 replaces any page size left in the attributes.
    mfl->attr.page_write = 256;
    // The reset goes through the pointer installed above, and its result becomes the result of the
    // whole initialisation.
    return mfl->f_reset(mfl);
}

// Installs what reading and identifying a flash need. It runs before st_spi_fill_attr, while the
// write and erase entries wait in install_rest until the command set is accepted.
void install_read_side(vedude* mfl)
{
    mfl->f_read = read_chunks;
    mfl->f_read_blk = arvx_st_spi_block_read;
    mfl->f_set_bank = empty_set_bank;
    mfl->f_get_info = arvx_get_flash_info;
    mfl->f_spi_status = arvx_st_spi_get_status;
    mfl->supp_sr_mod = 1;
}

// One chip-select enable per flash on the Kelvane.
int kelv_init_cs_support(vedude* mfl)
{
    // Other devices pass with no register touched and no option changed.
    if (mfl->dm_dev_id != DeviceKelvane) {
        return MFE_OK;
    }
    // A bank count given by the user wins; otherwise the device model's default is stored in the
    // option and used for the mask below.
    if (!mfl->opts[MFO_USER_BANKS_NUM]) {
        mfl->opts[MFO_NUM_OF_BANKS] = dm_model_of(DeviceKelvane).default_flashes;
    }
    u_int32_t word = 0;
    if (mread4(mfl->mf, kCacheRepEnable, &word) != 4) {
        return MFE_BAD_PARAMS;
    }
    const int banks = mfl->opts[MFO_NUM_OF_BANKS];
    // One bit per bank: 2 banks give (1 << 2) - 1 = 0x3, and 4 or more give 0xf. A zero or
    // negative count is shifted as 0 and gives an empty mask, which also avoids a negative shift.
    const u_int32_t mask = banks >= 4 ? 0xf : ((1u << (banks > 0 ? banks : 0)) - 1);
    // Only the low four bits are replaced; the rest of the word is written back as read.
    word = (word & ~0xfu) | mask;
    return mwrite4(mfl->mf, kCacheRepEnable, word) == 4 ? MFE_OK : MFE_BAD_PARAMS;
}

// Shared by three direct-access setups. It does not set f_lock, so the caller must install the
// lock before calling. With init_cs the chip selects are set up before st_spi_fill_attr, and a
// failure there ends the setup.
int gen4_flash_init_com(vedude* mfl, flash_params_t* flash_params, bool init_cs)
{
    install_read_side(mfl);
    if (init_cs) {
        const int cs = kelv_init_cs_support(mfl);
        if (cs != MFE_OK) {
            return cs;
        }
    }
    int rc = st_spi_fill_attr(mfl, flash_params);
    if (rc != MFE_OK) {
        return rc;
    }
    return install_rest(mfl);
}

int arvx_flash_init_direct_access(vedude* mfl, flash_params_t* flash_params)
{
    u_int32_t word = 0;
    if (mread4(mfl->mf, 0x41270, &word) != 4) {
        return MFE_BAD_PARAMS;
    }
    // The comparison is strict: 0xfff00000 itself skips this block and 0xfff00001 enters it.
    // Inside, bit 27 is cleared and bit 28 set with the other bits kept, so 0x08000000 becomes
    // 0x10000000.
    if (word > 0xfff00000) {
        u_int32_t w = 0;
        if (mread4(mfl->mf, 0xf3834, &w) != 4) {
            return MFE_BAD_PARAMS;
        }
        w = (w & ~(1u << 27)) | (1u << 28);
        if (mwrite4(mfl->mf, 0xf3834, w) != 4) {
            return MFE_BAD_PARAMS;
        }
    }
    // While this is 0, flash_prog_lock answers a release with MFE_OK but keeps the programming
    // resource, so that resource stays held across lock and unlock cycles once it is taken.
    mfl->unlock_flash_prog_allowed = 0;
    install_read_side(mfl);
    mfl->f_lock = old_flash_lock;
    int rc = st_spi_fill_attr(mfl, flash_params);
    if (rc != MFE_OK) {
        return rc;
    }
    return install_rest(mfl);
}

int kelv_flash_init_direct_access(vedude* mfl, flash_params_t* flash_params)
{
    // This lock takes the gateway's lock bit alone and leaves the firmware's cache replacement
    // running.
    mfl->f_lock = tsr4_flash_lock;
    return gen4_flash_init_com(mfl, flash_params, true);
}

int fifth_gen_init_direct_access(vedude* mfl, flash_params_t* flash_params)
{
    // Unlike the plain gateway lock, this one also turns cache replacement off while held and on
    // again at release.
    mfl->f_lock = tolmera_flash_lock;
    return gen4_flash_init_com(mfl, flash_params, false);
}

}  // namespace

// A caller that insists on a busy flash also frees the firmware interface's
// semaphore another process left taken.
int tools_cmdif_init(vedude* mfl)
{
    return tools_cmdif_unlock_semaphore(mfl->mf) == ME_OK ? MFE_OK : MFE_CR_ERROR;
}

int icmd_init(vedude* mfl)
{
    // Forcing: the semaphore another agent left taken is freed, not only our own.
    return icmd_free_semaphore(mfl->mf) == ME_OK ? MFE_OK : MFE_CR_ERROR;
}

int arvx_flash_init(vedude* mfl, flash_params_t* flash_params)
{
    // The command interface is tried only if the handle was opened for it, the guard is not
    // overridden and the option enabling it is set. Otherwise the direct path below is taken.
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_TOOLS_CMDIF && !mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] &&
        mfl->opts[MFO_ARV3_FW_ACCESS_EN]) {
        // The tools command interface serves the flash registers of these adapters.
        const int rc = tools_cmdif_is_cr_mbox_supported(mfl->mf);
        // With MFO_IGNORE_SEM_LOCK set, a locked semaphore passes this test and also the next one,
        // so tools_cmdif_init gets to free it.
        if (rc == ME_SEM_LOCKED && !mfl->opts[MFO_IGNORE_SEM_LOCK]) {
            return MFE_SEM_LOCKED;
        }
        // Just these two answers lead to direct access; any other one, errors included, goes on to
        // firmware access.
        if (rc != ME_NOT_IMPLEMENTED && rc != ME_CMDIF_NOT_SUPP) {
            if (mfl->opts[MFO_IGNORE_SEM_LOCK]) {
                const int init_rc = tools_cmdif_init(mfl);
                if (init_rc != MFE_OK) {
                    return init_rc;
                }
            }
            return flash_init_fw_access(mfl, flash_params);
        }
    }
    // Must be stored before the lock is used: old_flash_lock reads this option to decide whether
    // the programming resource is taken along with the semaphore.
    mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] = FW_ACCESS_DIRECT;
    return arvx_flash_init_direct_access(mfl, flash_params);
}

int tsr4_flash_init(vedude* mfl, flash_params_t* flash_params)
{
    mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] = FW_ACCESS_DIRECT;
    mfl->f_lock = tsr4_flash_lock;
    return gen4_flash_init_com(mfl, flash_params, false);
}

int kelv_flash_init(vedude* mfl, flash_params_t* flash_params)
{
    u_int8_t needed = 0;
    int rc = check_cache_replacement_guard(mfl, &needed);
    if (rc != MFE_OK) {
        return rc;
    }
    // flash_init_fw_access refuses a handle in direct mode, so a direct handle that needs the
    // guard fails here and does not fall back to the gateway.
    if (needed) {
        return flash_init_fw_access(mfl, flash_params);
    }
    return kelv_flash_init_direct_access(mfl, flash_params);
}

int fifth_gen_flash_init(vedude* mfl, flash_params_t* flash_params)
{
    u_int8_t needed = 0;
    int rc = check_cache_replacement_guard(mfl, &needed);
    if (rc != MFE_OK) {
        return rc;
    }
    if (!needed) {
        return fifth_gen_init_direct_access(mfl, flash_params);
    }
    // The semaphore is freed only for an ICMD handle whose caller asked to ignore locks, and
    // before the first register goes through that interface.
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_ICMD && mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        const int rc = icmd_init(mfl);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return flash_init_fw_access(mfl, flash_params);
}
