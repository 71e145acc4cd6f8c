// The flash handle's opening and closing: the device's identity and access
// mode, the bank count, identification of the flashes behind the device and
// their attributes, the family dispatch, and closing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

const u_int32_t kLockedCrSpace = 0xbad0cafe;
const u_int32_t kBinIdAddr = 0xf0c0c;
const int kMaxBanks = 16;

BinIdT get_bin_id(vedude* mfl)
{
    const DeviceCaps* caps = device_caps_by_hw_id(mfl->attr.hw_dev_id);
    if (!caps || caps->info.dm_id != DeviceArvexa5) {
        return UNKNOWN_BIN;
    }
    u_int32_t word = 0;
    if (mread4(mfl->mf, kBinIdAddr, &word) != 4) {
        return UNKNOWN_BIN;
    }
    switch (word >> 30) {
        case 0: return ARV5_LOW_BIN;
        case 1: return ARV5_HIGH_BIN;
        default: return UNKNOWN_BIN;
    }
}

int get_dev_info(vedude* mfl)
{
    mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] = 0;
    u_int32_t flags = 0, type = 0;
    int rc = mget_mdevs_flags(mfl->mf, &flags);
    if (rc) {
        return rc;
    }
    rc = mget_mdevs_type(mfl->mf, &type);
    if (rc) {
        return rc;
    }
    MfError status = MFE_OK;
    const bool icmd = is_icmdif_supported(mfl, &status);
    if (status != MFE_OK) {
        return status;
    }
    mfl->attr.bin_id = UNKNOWN_BIN;
    if (flags & MDEVS_TKVO_OS) {
        reg_access_hca_mgir mgir;
        memset(&mgir, 0, sizeof mgir);
        // A managed switch that does not name itself is the Kelvane.
        const u_int32_t kelvane_hw_id = dm_model_of(DeviceKelvane).info.hw_dev_id;
        if (reg_access_mgir(mfl->mf, REG_ACCESS_METHOD_GET, &mgir) != ME_OK) {
            mfl->attr.hw_dev_id = kelvane_hw_id;
            mfl->attr.rev_id = 0;
        } else if (mgir.hw_info.hw_dev_id) {
            mfl->attr.hw_dev_id = mgir.hw_info.hw_dev_id;
            mfl->attr.rev_id = 0;
        } else {
            mfl->attr.hw_dev_id = kelvane_hw_id;
            mfl->attr.rev_id = mgir.hw_info.device_hw_revision & 0xf;
        }
    } else {
        u_int32_t word = 0;
        if (mread4(mfl->mf, CR_HW_ID_ADDR, &word) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (word == kLockedCrSpace) {
            return MFE_LOCKED_CRSPACE;
        }
        mfl->attr.rev_id = (word >> 16) & 0xff;
        mfl->attr.hw_dev_id = word & 0xffff;
        mfl->attr.bin_id = get_bin_id(mfl);
        if (icmd) {
            int mode = 0;
            if (mf_get_secure_host(mfl, &mode) == ME_OK && mode != 0) {
                return MFE_LOCKED_CRSPACE;
            }
        }
    }
    FwAccessType access = FW_ACCESS_DIRECT;
    const bool guard_ignored = mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] != 0;
    if (flags & MDEVS_TKVO_OS) {
        access = FW_ACCESS_MANAGED_SWITCH;
    } else if (flags & MDEVS_IB) {
        access = FW_ACCESS_INBAND;
    } else if (!icmd) {
        if (has_tools_cmdif_flash(mfl->attr.hw_dev_id) && (type == QORV_PCICONF || type == QORV_PCI) &&
            !guard_ignored) {
            access = FW_ACCESS_TOOLS_CMDIF;
        }
    } else if (!guard_ignored) {
        access = FW_ACCESS_ICMD;
    }
    mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] = access;
    return MFE_OK;
}

int trm_to_mf(trm_sts rc)
{
    switch (rc) {
        case TRM_STS_OK: return MFE_OK;
        case TRM_STS_DEV_NOT_SUPPORTED: return MFE_UNSUPPORTED_DEVICE;
        case TRM_STS_CR_ACCESS_ERR: return MFE_CR_ERROR;
        case TRM_STS_MEM_ERROR: return MFE_NOMEM;
        default: return MFE_ERROR;
    }
}

// The caller's bank count, else VEDUDE_BANKS when it is a number in 1..16; -1 for none.
int spi_get_num_of_flashes(int num_of_banks)
{
    if (num_of_banks != -1) {
        return num_of_banks;
    }
    const char* env = getenv("VEDUDE_BANKS");
    if (!env) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    const long v = strtol(env, &end, 10);
    return (errno == 0 && end != env && *end == '\0' && v >= 1 && v <= kMaxBanks) ? (int)v : -1;
}

void spi_update_num_of_banks(vedude* mfl, int num_of_banks)
{
    const int banks = spi_get_num_of_flashes(num_of_banks);
    if (banks != -1) {
        mfl->opts[MFO_NUM_OF_BANKS] = banks;
        mfl->opts[MFO_USER_BANKS_NUM] = 1;
        return;
    }
    mfl->opts[MFO_NUM_OF_BANKS] = default_num_of_banks(mfl->attr.hw_dev_id);
    mfl->opts[MFO_USER_BANKS_NUM] = 0;
}

struct ProbedFlashes {
    char name[256];
    int log2size;
    int count;
    flash_info_t info;  // the table row, with what the access layer knows of the flash
};

// Selects flash i and asks the access layer what it is.
int probe_bank(vedude* mfl, int i, flash_info_t* info, int* log2size, u_int8_t* no_flash)
{
    memset(info, 0, sizeof *info);
    const int rc = select_bank(mfl, i);
    return rc != MFE_OK ? rc : mfl->f_get_info(mfl, info, log2size, no_flash);
}

// How many flashes to probe: what the firmware reports when the caller named
// none and the firmware owns the flash, else the bank option.
int get_num_of_banks_int(vedude* mfl)
{
    if (mfl->opts[MFO_USER_BANKS_NUM] == 0 && mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] != FW_ACCESS_DIRECT) {
        const int fw_banks = get_num_of_banks(mfl->mf);
        if (fw_banks != -1) {
            return fw_banks;
        }
    }
    return mfl->opts[MFO_NUM_OF_BANKS];
}

// Every flash must be of the first one's family and size.
int compare_flash_params(const ProbedFlashes* found, int i, const char* name, int log2size)
{
    if (strcmp(found->name, name) != 0) {
        pelk_diag(stderr,
                  "-E- SPI flash #%d (type: %s)differs in type from SPI flash #%d(type: %s). All flash devices "
                  "must be of the same type.\n",
                  i, name, i - 1, found->name);
        return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    if (found->log2size != log2size) {
        pelk_diag(stderr,
                  "-E- SPI flash #%d (log2size: %#x) differs in size from SPI flash #%d (log2size: %#x). All flash "
                  "devices must be of the same size.\n",
                  i, log2size, i - 1, found->log2size);
        return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    return MFE_OK;
}

int get_flash_params(vedude* mfl, ProbedFlashes* found)
{
    memset(found, 0, sizeof *found);
    const int n = get_num_of_banks_int(mfl);
    if (n == 0) {
        return MFE_NO_FLASH_DETECTED;
    }
    if (n < 0) {
        return MFE_OK;
    }
    // A flash the bank field cannot select would be another flash read twice.
    if (n > VEDUDE_SELECTABLE_BANKS) {
        return MFE_ILLEGAL_BANK_NUM;
    }
    for (int i = 0; i < n; ++i) {
        flash_info_t info;
        int log2size = 0;
        u_int8_t no_flash = 0;
        int rc = probe_bank(mfl, i, &info, &log2size, &no_flash);
        if (rc != MFE_OK) {
            return rc;
        }
        if (no_flash) {
            return found->count ? MFE_OK : MFE_NO_FLASH_DETECTED;
        }
        if (!info.name) {
            return MFE_UNSUPPORTED_FLASH_TYPE;
        }
        if (found->count == 0) {
            snprintf(found->name, sizeof found->name, "%s", info.name);
            found->log2size = log2size;
            found->info = info;
        } else if ((rc = compare_flash_params(found, i, info.name, log2size)) != MFE_OK) {
            return rc;
        }
        const flash_chip_regs_t& regs = found->info.regs;
        if (mfl->access_type == 0 && mfl->supp_sr_mod && regs.has_init_status) {
            mfl->chip_regs = regs;  // the write waits as long as this family needs
            rc = arvx_spi_write_status_reg(mfl, regs.init_status, SFC_WRSR, 1);
            if (rc != MFE_OK) {
                return rc;
            }
        }
        found->count++;
    }
    return MFE_OK;
}

// A caller's description replaces identification, but every flash it declares
// must be there: a missing one would read as erased bytes.
int check_declared_flashes(vedude* mfl, int count, int log2size_declared)
{
    if (count < 1 || count > VEDUDE_SELECTABLE_BANKS) {
        return MFE_BAD_PARAMS;
    }
    for (int i = 0; i < count; ++i) {
        flash_info_t info;
        int log2size = 0;
        u_int8_t no_flash = 0;
        int rc = probe_bank(mfl, i, &info, &log2size, &no_flash);
        // A flash the table does not know answers too: naming it is what the
        // caller's description is for.
        if (rc == MFE_UNSUPPORTED_FLASH_TYPE || rc == MFE_UNSUPPORTED_FLASH_TOPOLOGY) {
            continue;
        }
        if (rc != MFE_OK) {
            return rc;
        }
        if (no_flash) {
            return MFE_FLASH_NOT_EXIST;
        }
        // Beyond the end of a smaller flash the addresses would wrap onto its start.
        if (log2size_declared > log2size) {
            return MFE_MISMATCH_PARAM;
        }
    }
    return MFE_OK;
}

int spi_fill_attr_from_params(vedude* mfl, const ProbedFlashes& p)
{
    const flash_info_t* row = &p.info;
    // The table holds no flash above 2^25 bytes, and at most 16 of them are probed;
    // a caller's description is held to what fits the 32-bit address space.
    if (p.log2size < 0 || p.log2size > 31 || p.count < 0 || ((u_int64_t)p.count << p.log2size) > 0xffffffffull) {
        return MFE_BAD_PARAMS;
    }
    mfl->attr.log2_bank_size = p.log2size;
    const int rc = gen_access_commands(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    mfl->attr.bank_size = (int)(1u << p.log2size);
    mfl->attr.block_write = 16;
    mfl->attr.size = (u_int32_t)((u_int64_t)p.count << p.log2size);
    mfl->attr.banks_num = (u_int8_t)p.count;
    mfl->attr.sector_size = row->sector_size;
    mfl->attr.support_sub_and_sector = row->support_sub_and_sector;
    mfl->attr.command_set = row->command_set;
    mfl->attr.erase_command = (u_int8_t)row->erase_command;
    mfl->attr.quad_en_support = row->quad_en_support;
    mfl->attr.dummy_cycles_support = row->dummy_cycles_support;
    mfl->attr.write_protect_support = row->write_protected_support;
    mfl->attr.protect_sub_and_sector = row->protect_sub_and_sector;
    mfl->attr.vendor = row->vendor;
    mfl->attr.type = row->type;
    mfl->attr.type_str = row->name;
    mfl->chip_regs = row->regs;
    return MFE_OK;
}

}  // namespace

// 4-byte-address commands for flashes above 16 MiB on devices that take them. A
// gateway that sends only 3 address bytes reaches the first 16 MiB of a larger
// flash: everything above would read, write and erase its bottom half again, so
// such a flash is refused rather than opened with a size the gateway cannot reach.
// Through the flash registers the firmware addresses the flash itself.
int gen_access_commands(vedude* mfl)
{
    mfl->attr.access_commands = gen_3byte_address_access_commands();
    if (mfl->attr.log2_bank_size <= 24) {
        return MFE_OK;
    }
    MfError status = MFE_OK;
    const bool four = is_four_byte_address_needed(mfl, &status);
    if (status != MFE_OK) {
        return status;
    }
    if (four) {
        mfl->attr.access_commands = gen_4byte_address_access_commands();
        return MFE_OK;
    }
    if (!mfl->supp_sr_mod) {
        return MFE_OK;
    }
    snprintf(mfl->last_err_str, sizeof mfl->last_err_str,
             "The flash is %u MiB, but this device sends only 3-byte flash addresses, which reach 16 MiB; "
             "it has no 4-byte addressing.",
             (1u << mfl->attr.log2_bank_size) >> 20);
    pelk_diag(stderr, "-E- %s\n", mfl->last_err_str);
    return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
}

int empty_set_bank(vedude*, u_int32_t)
{
    return MFE_OK;
}

int empty_reset(vedude*)
{
    return MFE_OK;
}

int empty_get_status(vedude*, u_int8_t, u_int8_t*)
{
    return MFE_NOT_SUPPORTED_OPERATION;
}

int st_spi_fill_attr(vedude* mfl, flash_params_t* flash_params)
{
    ProbedFlashes p;
    memset(&p, 0, sizeof p);
    if (flash_params) {
        unsigned row = 0;
        int rc = get_type_index_by_name_and_density(flash_params->type_name, flash_params->log2size, &row);
        if (rc != MFE_OK) {
            return rc;
        }
        p.info = *flash_table_row(row);
        p.log2size = flash_params->log2size;
        p.count = flash_params->num_of_flashes;
        rc = check_declared_flashes(mfl, p.count, p.log2size);
        if (rc != MFE_OK) {
            return rc;
        }
    } else {
        int rc = get_flash_params(mfl, &p);
        if (rc == MFE_NO_FLASH_DETECTED) {
            rc = get_flash_params(mfl, &p);
        }
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return spi_fill_attr_from_params(mfl, p);
}

int mf_open_fw(vedude* mfl, flash_params_t* flash_params, int num_of_banks)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    mfl->last_err_str[0] = '\0';
    int rc = set_bank_int(mfl, -1);
    if (rc != MFE_OK) {
        return rc;
    }
    if (mfl->access_type == 1) {
        mfl->opts[MFO_NUM_OF_BANKS] = 1;
        rc = uefi_flash_init(mfl, flash_params);
        if (rc == MFE_OK && mfl->f_set_bank) {
            mfl->f_set_bank(mfl, 0);
        }
        return rc;
    }
    if (mfl->access_type != 0) {
        return MFE_UNKOWN_ACCESS_TYPE;
    }
    // A second run (mf_open_ignore_lock) starts from a clean attribute record and
    // without the earlier resource-lock context.
    memset(&mfl->attr, 0, sizeof mfl->attr);
    trm_destroy(mfl->trm);
    mfl->trm = nullptr;
    rc = get_dev_info(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    rc = trm_to_mf(trm_create(&mfl->trm, mfl->mf));
    if (rc != MFE_OK) {
        return rc;
    }
    spi_update_num_of_banks(mfl, num_of_banks);
    MfError status = MFE_OK;
    const bool icmd = is_icmdif_supported(mfl, &status);
    if (status != MFE_OK) {
        return status;
    }
    switch (flash_family(mfl->attr.hw_dev_id)) {
        case FLASH_FAMILY_THIRD_GEN: rc = arvx_flash_init(mfl, flash_params); break;
        case FLASH_FAMILY_TESSARO4: rc = tsr4_flash_init(mfl, flash_params); break;
        case FLASH_FAMILY_KELVANE: rc = kelv_flash_init(mfl, flash_params); break;
        case FLASH_FAMILY_FIFTH_GEN:
        case FLASH_FAMILY_NONE:
            if (icmd) {
                rc = fifth_gen_flash_init(mfl, flash_params);
            } else if (mfl->attr.hw_dev_id == 0xffff) {
                rc = MFE_HW_DEVID_ERROR;
            } else {
                rc = MFE_UNSUPPORTED_DEVICE;
            }
    }
    if (rc == MFE_OK && mfl->f_set_bank) {
        mfl->f_set_bank(mfl, 0);
    }
    return rc;
}

int mf_opend_int(vedude** pmfl, void* access_dev, int num_of_banks, flash_params_t* flash_params,
                 int ignore_cache_rep_guard, u_int8_t access_type, void* dev_extra, int arv3_fw_access)
{
    if (!pmfl) {
        return MFE_BAD_PARAMS;
    }
    vedude* mfl = (vedude*)calloc(1, sizeof(vedude));
    *pmfl = mfl;
    if (!mfl) {
        return MFE_NOMEM;
    }
    mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] = ignore_cache_rep_guard;
    mfl->access_type = access_type;
    mfl->opts[MFO_ARV3_FW_ACCESS_EN] = arv3_fw_access;
    if (access_type == 1) {
        uefi_dev_extra_t* extra = (uefi_dev_extra_t*)dev_extra;
        mfl->mf = extra ? mopen_fw_ctx(access_dev, (void*)extra->fw_cmd_func, (void*)extra->dma_func) : nullptr;
        if (!mfl->mf) {
            return MFE_NOMEM;
        }
        mfl->attr.hw_dev_id = extra->dev_info.hw_dev_id;
        mfl->attr.rev_id = extra->dev_info.rev_id;
        dm_get_device_id_offline(mfl->attr.hw_dev_id, mfl->attr.rev_id, &mfl->dm_dev_id);
        return mf_open_fw(mfl, flash_params, num_of_banks);
    }
    if (access_type != 0) {
        return MFE_UNKOWN_ACCESS_TYPE;
    }
    mfl->mf = (mfile*)access_dev;
    u_int32_t hw_id = 0, hw_rev = 0;
    mfl->dm_dev_id = DeviceUnknown;
    // The identity's own failure is a device-table code, not a status of this
    // library: name what went wrong instead.
    const int rc = dm_get_device_id(mfl->mf, &mfl->dm_dev_id, &hw_id, &hw_rev);
    if (rc == DeviceEndMarker) {
        return MFE_UNSUPPORTED_DEVICE;  // read, but not a device of the table
    }
    if (rc != 0) {
        return MFE_HW_DEVID_ERROR;
    }
    return mf_open_fw(mfl, flash_params, num_of_banks);
}

int mf_open_int(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params,
                int ignore_cache_rep_guard, int arv3_fw_access)
{
    if (!dev || !pmfl) {
        return MFE_BAD_PARAMS;
    }
    *pmfl = nullptr;
    mfile* mf = mopen(dev);
    if (!mf) {
        return MFE_CR_ERROR;
    }
    const int rc =
        mf_opend_int(pmfl, mf, num_of_banks, flash_params, ignore_cache_rep_guard, 0, nullptr, arv3_fw_access);
    if (*pmfl) {
        (*pmfl)->opts[MFO_CLOSE_MF_ON_EXIT] = 1;
    } else {
        mclose(mf);
    }
    return rc;
}

int mf_open_adv(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params,
                int ignore_cache_rep_guard, int arv3_fw_access)
{
    return mf_open_int(pmfl, dev, num_of_banks, flash_params, ignore_cache_rep_guard, arv3_fw_access);
}

int mf_open(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params, int ignore_cache_rep_guard)
{
    return mf_open_adv(pmfl, dev, num_of_banks, flash_params, ignore_cache_rep_guard, 0);
}

int mf_open_uefi(vedude** pmfl, uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_dev_extra)
{
    return mf_opend_int(pmfl, uefi_dev, 4, nullptr, 0, 1, uefi_dev_extra, 0);
}

int mf_open_ignore_lock(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    mfl->opts[MFO_IGNORE_SEM_LOCK] = 1;
    return mf_open_fw(mfl, nullptr, -1);
}

void mf_close(vedude* mfl)
{
    if (!mfl) {
        return;
    }
    if (mfl->f_reset) {
        mfl->f_reset(mfl);
    }
    if (mfl->f_set_bank && set_bank_int(mfl, 0) == MFE_OK) {
        mfl->f_set_bank(mfl, 0);
    }
    mfl->unlock_flash_prog_allowed = 1;
    release_semaphore(mfl, 1);
    if (mfl->mf && mfl->opts[MFO_CLOSE_MF_ON_EXIT]) {
        mclose(mfl->mf);
    }
    trm_destroy(mfl->trm);
    free(mfl);
}
