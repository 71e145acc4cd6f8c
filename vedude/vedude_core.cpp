// The flash handle: opening and closing, identification of the flashes behind
// the device, the generic chunked read, write and erase, the lock wrapper and
// options.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// Register reads that return this word are taken as a locked configuration space rather than as
// data; see get_dev_info.
const u_int32_t kLockedCrSpace = 0xbad0cafe;
const u_int32_t kBinIdAddr = 0xf0c0c;
// Bounds just the count taken from VEDUDE_BANKS. How many flashes may be probed is bounded
// separately by VEDUDE_SELECTABLE_BANKS.
const int kMaxBanks = 16;

bool is_block_size_valid(int b)
{
    // A power of two has a single bit set, so 16 & 15 is 0 while 24 & 23 is 16. Zero would pass
    // that bit test, and the lower bound of 4 is what rejects it.
    return b >= 4 && b <= VEDUDE_MAX_BLOCK && (b & (b - 1)) == 0;
}

// The block of b bytes (a power of two) holding addr, and how much of it lies
// before addr and after the end of [addr, addr + len).
struct BlockSpan {
    u_int32_t block_addr, prefix, suffix;
};

// With addr 0x12, len 5 and b 16 the block starts at 0x10, the prefix is 2 and the suffix is 0x20
// - 0x17 = 9, which leaves 16 - 2 - 9 = 5 bytes of the caller's data. When the range runs past the
// block the suffix is 0. Both ends are computed in 64 bits because a block at the top of the
// address space ends at 2^32.
BlockSpan block_span(u_int32_t addr, u_int32_t len, u_int32_t b)
{
    BlockSpan s;
    s.block_addr = addr & ~(b - 1);
    s.prefix = addr - s.block_addr;
    const u_int64_t block_end = (u_int64_t)s.block_addr + b;
    const u_int64_t range_end = (u_int64_t)addr + len;
    s.suffix = range_end < block_end ? (u_int32_t)(block_end - range_end) : 0;
    return s;
}

// The range [addr, addr + len) lies inside the flash; computed without 32-bit wrap-around.
bool in_range(const vedude* mfl, u_int32_t addr, u_int32_t len)
{
    // In 32 bits, 0xfffffff0 + 0x20 would wrap to 0x10 and pass. An empty range starting exactly
    // at the end of the flash is accepted.
    return (u_int64_t)addr + len <= mfl->attr.size;
}

// Needs attr.hw_dev_id to be set already, since that decides whether the register is read at all.
// A failed read is reported as an unknown bin, not as an error, so it does not stop the open.
BinIdT get_bin_id(vedude* mfl)
{
    const DeviceCaps* caps = device_caps_by_hw_id(mfl->attr.hw_dev_id);
    if (!caps || caps->id != DeviceArvexa5) {
        return UNKNOWN_BIN;
    }
    u_int32_t word = 0;
    if (mread4(mfl->mf, kBinIdAddr, &word) != 4) {
        return UNKNOWN_BIN;
    }
    // The top two bits hold the bin: 0x40000000 >> 30 is 1, the high bin. Values 2 and 3 fall to
    // the default.
    switch (word >> 30) {
        case 0: return ARV5_LOW_BIN;
        case 1: return ARV5_HIGH_BIN;
        default: return UNKNOWN_BIN;
    }
}

// Works out the device's identity and then which path flash accesses take. The order matters: the
// hardware id read in the first half feeds has_tools_cmdif_flash in the second, and mf_open_fw
// later uses both the id and the access type to choose bank counts and the family's init routine.
int get_dev_info(vedude* mfl)
{
    // Cleared first so that an early return does not leave the access type of a previous run in
    // the handle.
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
    // On a managed switch the identity comes from the MGIR register instead of a direct read of
    // the id word. A failed MGIR query is not fatal: it falls back to the Kelvane id with revision
    // 0.
    if (flags & MDEVS_TKVO_OS) {
        reg_access_hca_mgir mgir;
        memset(&mgir, 0, sizeof mgir);
        // A managed switch that does not name itself is the Kelvane.
        const u_int32_t kelvane_hw_id = device_caps_by_id(DeviceKelvane)->hw_dev_id;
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
        // Must come before the word is split: the locked pattern would otherwise decode as device
        // 0xcafe, revision 0xd0.
        if (word == kLockedCrSpace) {
            return MFE_LOCKED_CRSPACE;
        }
        // The id word carries the revision in bits 16 to 23 and the device id in the low 16 bits,
        // so 0x00a11234 gives revision 0xa1 and device 0x1234.
        mfl->attr.rev_id = (word >> 16) & 0xff;
        mfl->attr.hw_dev_id = word & 0xffff;
        mfl->attr.bin_id = get_bin_id(mfl);
        if (icmd) {
            int mode = 0;
            // A secure-host query that fails is passed over; the open is refused when the query
            // succeeds and reports a nonzero mode.
            if (mf_get_secure_host(mfl, &mode) == ME_OK && mode != 0) {
                return MFE_LOCKED_CRSPACE;
            }
        }
    }
    FwAccessType access = FW_ACCESS_DIRECT;
    // The override affects just the tools command interface and ICMD choices below, turning them
    // into direct access. Managed switches and in-band devices keep their own access type whatever
    // it says.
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

// Translates resource-lock codes into this library's statuses, so that mf_open_fw can return them
// to callers. Codes without a case of their own become the generic MFE_ERROR.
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
    // -1 is the caller's way of saying "not given". Another value is passed through here without a
    // range check; the probing code deals with zero and with counts that are too large.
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
    // The whole string must be a number: "4" gives 4, while "4x", an empty string and "17" give
    // -1. The errno test catches values that overflow a long, which is why errno is cleared before
    // the call.
    return (errno == 0 && end != env && *end == '\0' && v >= 1 && v <= kMaxBanks) ? (int)v : -1;
}

// Records the count together with whether a user chose it, because get_num_of_banks_int lets the
// firmware's count win just when nobody did. An environment value counts as a user's choice. The
// default depends on attr.hw_dev_id, so get_dev_info has to run first.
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

// What identification hands to spi_fill_attr_from_params. It is filled either by get_flash_params
// from probing or by st_spi_fill_attr from the caller's description; one name, size and table row
// stand for the whole set, as the flashes must match.
struct ProbedFlashes {
    char name[256];
    int log2size;
    int count;
    flash_info_t info;  // the table row, with what the access layer knows of the flash
};

// Selects flash i and asks the access layer what it is.
int probe_bank(vedude* mfl, int i, flash_info_t* info, int* log2size, u_int8_t* no_flash)
{
    // Cleared before the query so that get_flash_params can take a null name as "not identified".
    // The bank is still selected on return, which the status register write in get_flash_params
    // relies on.
    memset(info, 0, sizeof *info);
    const int rc = select_bank(mfl, i);
    return rc != MFE_OK ? rc : mfl->f_get_info(mfl, info, log2size, no_flash);
}

// How many flashes to probe: what the firmware reports when the caller named
// none and the firmware owns the flash, else the bank option.
int get_num_of_banks_int(vedude* mfl)
{
    if (mfl->opts[MFO_USER_BANKS_NUM] == 0 && mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] != FW_ACCESS_DIRECT) {
        // -1 from the firmware means no answer, and the bank option is used instead.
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
        pelk_diag(stderr, "-E- SPI flash #%d (type: %s)differs in type from SPI flash #%d(type: %s). All flash devices "
               "must be of the same type.\n",
               i, name, i - 1, found->name);
        return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    if (found->log2size != log2size) {
        pelk_diag(stderr, "-E- SPI flash #%d (log2size: %#x) differs in size from SPI flash #%d (log2size: %#x). All flash "
               "devices must be of the same size.\n",
               i, log2size, i - 1, found->log2size);
        return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    return MFE_OK;
}

// Probes banks from 0 upwards, takes the first flash as the model and requires the later ones to
// match it. A negative bank count means there is nothing to probe and leaves the cleared record,
// with a count of 0.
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
        // An empty bank ends the search: with n = 4 and flashes in banks 0 and 1, the result is a
        // count of 2 and success. An empty bank 0 means that no flash was detected.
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
        // Runs inside the loop because the write goes to the bank probe_bank has just selected, so
        // each matching flash gets its own. The first flash's row can be tested for them all,
        // since compare_flash_params has passed by now.
        if (mfl->access_type == 0 && mfl->supp_sr_mod) {
            const flash_info_t* t = &found->info;
            if (t->vendor == 0xBF && t->type == 0x25) {
                rc = arvx_spi_write_status_reg(mfl, 0x80, SFC_WRSR, 1);
            } else if (t->vendor == 0x1F && t->type == 0x02) {
                rc = arvx_spi_write_status_reg(mfl, 0, SFC_WRSR, 1);
            }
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

// Turns the identified set into the handle's attributes, on which the later range checks, erase
// defaults and command choice depend. The bounds are tested before anything is written to attr.
int spi_fill_attr_from_params(vedude* mfl, const ProbedFlashes& p)
{
    const flash_info_t* row = &p.info;
    // The table holds no flash above 2^25 bytes, and at most 16 of them are probed;
    // a caller's description is held to what fits the 32-bit address space.
    if (p.log2size < 0 || p.log2size > 31 || p.count < 0 || ((u_int64_t)p.count << p.log2size) > 0xffffffffull) {
        return MFE_BAD_PARAMS;
    }
    // Has to be stored before gen_access_commands, which reads it to choose between 3-byte and
    // 4-byte addressing.
    mfl->attr.log2_bank_size = p.log2size;
    const int rc = gen_access_commands(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    mfl->attr.bank_size = (int)(1u << p.log2size);
    // The unit in which read_chunks and write_chunks split a request; they refuse a handle whose
    // value is not a valid block size.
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
    return MFE_OK;
}

void* my_memset(void* dst, int value, size_t len)
{
    return memset(dst, value, len);
}

void* my_memcpy(void* dst, const void* src, size_t len)
{
    return memcpy(dst, src, len);
}

// Common path of the erase calls. f_erase_sect takes no size or opcode argument, so both are lent
// to it through attr and put back afterwards, on failure too; otherwise a 4 KiB erase would change
// what a later mf_erase does. The handle stays locked on return, so that a series of erases and
// writes runs under one lock.
int erase_com(vedude* mfl, u_int32_t addr, u_int32_t sector_size, u_int8_t erase_cmd)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (addr >= mfl->attr.size) {
        return MFE_OUT_OF_RANGE;
    }
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    mfl->writer_lock = 1;
    const u_int32_t saved_size = mfl->attr.sector_size;
    const u_int8_t saved_cmd = mfl->attr.erase_command;
    mfl->attr.sector_size = sector_size;
    mfl->attr.erase_command = erase_cmd;
    rc = mfl->f_erase_sect(mfl, addr);
    mfl->attr.sector_size = saved_size;
    mfl->attr.erase_command = saved_cmd;
    return rc;
}

}  // namespace

// 4-byte-address commands for flashes above 16 MiB on devices that take them.
int gen_access_commands(vedude* mfl)
{
    // The 3-byte set is the starting point, and it stays in place if the query below fails. 24
    // address bits reach 2^24 bytes, so a bank of log2 size 24 still fits, and 25 is the first
    // size that asks the device.
    mfl->attr.access_commands = gen_3byte_address_access_commands();
    if (mfl->attr.log2_bank_size > 24) {
        MfError status = MFE_OK;
        const bool four = is_four_byte_address_needed(mfl, &status);
        if (status != MFE_OK) {
            return status;
        }
        if (four) {
            mfl->attr.access_commands = gen_4byte_address_access_commands();
        }
    }
    return MFE_OK;
}

// Placeholders for handles whose flash needs no bank selection or reset. They report success so
// that callers need no special case, whereas the status query must fail because it has no value to
// hand back.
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

// Identifies the flashes in one of two ways. With a description, the named table row supplies the
// commands and sector data, and the hardware is asked just to confirm that the flashes are there
// and large enough. Without one, type, size and count come from probing.
int st_spi_fill_attr(vedude* mfl, flash_params_t* flash_params)
{
    ProbedFlashes p;
    memset(&p, 0, sizeof p);
    if (flash_params) {
        unsigned row = 0;
        int rc = get_type_index_by_name(flash_params->type_name, &row);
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
        // Detection gets one more try when no flash answered. Other errors are returned at once,
        // and the second call starts from a cleared record.
        if (rc == MFE_NO_FLASH_DETECTED) {
            rc = get_flash_params(mfl, &p);
        }
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return spi_fill_attr_from_params(mfl, p);
}

// Reads in whole blocks of attr.block_write bytes. A block the request covers fully goes straight
// into the caller's buffer; a partial one at either end goes through tmp, so nothing outside the
// caller's len bytes is written. A failure part way leaves the earlier blocks in the buffer.
int read_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (verbose) {
        fprintf(stderr, "\33[2K\r");
    }
    if (len == 0) {
        return MFE_OK;
    }
    const int b = mfl->attr.block_write;
    if (!is_block_size_valid(b) || !data) {
        return MFE_BAD_PARAMS;
    }
    const u_int32_t total = len;
    int last_percent = -1;
    u_int8_t tmp[VEDUDE_MAX_BLOCK];
    while (len > 0) {
        const BlockSpan span = block_span(addr, len, (u_int32_t)b);
        const u_int32_t prefix = span.prefix, suffix = span.suffix;
        u_int32_t done = 0;
        if (prefix == 0 && suffix == 0) {
            int rc = mfl->f_read_blk(mfl, addr, (u_int32_t)b, data, false);
            if (rc != MFE_OK) {
                return rc;
            }
            done = (u_int32_t)b;
        } else {
            int rc = mfl->f_read_blk(mfl, span.block_addr, (u_int32_t)b, tmp, false);
            if (rc != MFE_OK) {
                return rc;
            }
            // Reading 0x20 bytes from 0x18 with 16-byte blocks takes 8 bytes from the block at
            // 0x10, 16 from 0x20 and 8 from 0x30. After the first step addr is aligned, so a
            // prefix can occur just once.
            done = (u_int32_t)b - prefix - suffix;
            memcpy(data, tmp + prefix, done);
        }
        addr += done;
        data += done;
        len -= done;
        if (verbose) {
            const int percent = (int)(100 - ((double)len / total) * 100);
            // Printing on a change of the whole percentage keeps a long read from flooding the
            // terminal with one line per block.
            if (percent != last_percent) {
                fprintf(stderr, "\r%s%d%c", "Reading flash section: ", percent, '%');
                fflush(stderr);
                last_percent = percent;
            }
        }
    }
    return MFE_OK;
}

// Programs the range piece by piece and, unless MFO_NO_VERIFY is set, reads each programmed piece
// back and compares it. It does not erase: the caller must have erased the area beforehand. On an
// error the pieces already written stay in the flash.
int write_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const int b = mfl->attr.block_write;
    // page_write is held to VEDUDE_MAX_BLOCK because a piece may be a whole page and verify must
    // hold all of it. An empty request skips these checks and goes on to the final reset.
    if (len && (!is_block_size_valid(b) || !data || mfl->attr.page_write < 0 ||
                mfl->attr.page_write > VEDUDE_MAX_BLOCK)) {
        return MFE_BAD_PARAMS;
    }
    u_int8_t block[VEDUDE_MAX_BLOCK];
    u_int8_t verify[VEDUDE_MAX_BLOCK];
    while (len > 0) {
        const BlockSpan span = block_span(addr, len, (u_int32_t)b);
        u_int32_t piece_addr, piece_size, done;
        u_int8_t* piece;
        if (span.prefix || span.suffix) {
            done = (u_int32_t)b - span.prefix - span.suffix;
            // Bytes around the caller's data are padded with 0xff, which leaves flash cells as
            // they are when programmed. A partial block can therefore be written without reading
            // its neighbours first.
            my_memset(block, 0xff, sizeof block);
            my_memcpy(block + span.prefix, data, done);
            piece_addr = span.block_addr;
            piece_size = (u_int32_t)b;
            piece = block;
        } else {
            piece_addr = addr;
            piece_size = (u_int32_t)b;
            if (mfl->attr.page_write) {
                const u_int32_t page = (u_int32_t)mfl->attr.page_write;
                // A piece must not cross a page boundary, as flashes wrap within the page when
                // programming. With 256-byte pages and 16-byte blocks, 0x100 bytes at 0x1f0 go out
                // as 0x10 bytes up to 0x200 and then 0xf0 bytes. A tail that is no multiple of the
                // block is cut off here and padded in a later round: 0x25 bytes at 0x200 become
                // 0x20, then 5.
                piece_size = page - (addr % page);
                if (len <= piece_size) {
                    piece_size = len & ~(u_int32_t)(b - 1);
                }
            }
            piece = data;
            done = piece_size;
        }
        // Programming 0xff changes nothing on an erased flash, so such a piece is skipped along
        // with its verification.
        bool all_ff = true;
        for (u_int32_t i = 0; i < piece_size && all_ff; ++i) {
            all_ff = piece[i] == 0xff;
        }
        if (!all_ff) {
            int rc = mfl->f_write_blk(mfl, piece_addr, piece_size, piece);
            if (rc != MFE_OK) {
                return rc;
            }
            if (!mfl->opts[MFO_NO_VERIFY]) {
                if (mfl->f_reset) {
                    rc = mfl->f_reset(mfl);
                    if (rc != MFE_OK) {
                        return rc;
                    }
                }
                // Compares just the caller's bytes, from addr and not piece_addr, so padding in a
                // partial block is left out of the check.
                rc = mfl->f_read(mfl, addr, done, verify, false);
                if (rc != MFE_OK) {
                    return rc;
                }
                if (memcmp(verify, data, done) != 0) {
                    return MFE_VERIFY_ERROR;
                }
            }
        }
        addr += done;
        data += done;
        len -= done;
    }
    return mfl->f_reset ? mfl->f_reset(mfl) : MFE_OK;
}

// Takes the flash lock unless the handle already holds it. With access type 1 and the guard in
// force, f_lock is called again even on a locked handle. This function does not set is_locked on
// the ordinary path.
int mfl_com_lock(vedude* mfl)
{
    if (mfl->is_locked &&
        !(mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == 1 && mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] != 1)) {
        return MFE_OK;
    }
    if (!mfl->f_lock) {
        return MFE_OK;
    }
    const int rc = mfl->f_lock(mfl, 1);
    // With MFO_IGNORE_SEM_LOCK the lock is still attempted but its result is dropped, and the
    // handle is marked as locked so that writes and erases go ahead.
    if (mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        mfl->is_locked = 1;
        mfl->unlock_flash_prog_allowed = 1;
        return MFE_OK;
    }
    return rc;
}

// A handle that has written or erased keeps its lock unless the caller passes ignore_writer_lock,
// so a release in the middle of an update does not let others in. mf_close and
// mf_release_semaphore pass 1 to force it.
int release_semaphore(vedude* mfl, int ignore_writer_lock)
{
    if ((mfl->is_locked || mfl->flash_prog_locked) && mfl->f_lock) {
        if (mfl->writer_lock && !ignore_writer_lock) {
            return MFE_OK;
        }
        return mfl->f_lock(mfl, 0);
    }
    return MFE_OK;
}

// Brings a handle that already has its mfile to a usable state, and is run again by
// mf_open_ignore_lock. The steps depend on each other: get_dev_info supplies the id, which the
// default bank count and the choice of family both use. On failure the handle stays allocated and
// still belongs to the caller.
int mf_open_fw(vedude* mfl, flash_params_t* flash_params, int num_of_banks)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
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
        // These two cases share a branch because ICMD support decides, not the table: a device
        // without a known family can still be opened if its firmware offers the interface. An id
        // of 0xffff is reported as a bad id rather than as an unsupported device.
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

// Allocates the handle and stores it in *pmfl before anything can fail, so after most errors the
// caller still has a handle that must go to mf_close. This is what lets mf_open_ignore_lock retry
// after a failed open. calloc matters: the f_ entries, locks and options all start at zero.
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
        // A missing dev_extra leaves mf null and returns below, so extra can be used freely after
        // the check.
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
    // The mfile is borrowed here: mf_close leaves it open unless MFO_CLOSE_MF_ON_EXIT is set, as
    // mf_open_int does for the one it opened.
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
    const int rc = mf_opend_int(pmfl, mf, num_of_banks, flash_params, ignore_cache_rep_guard, 0, nullptr,
                                arv3_fw_access);
    // Ownership of mf passes to the handle whenever one exists, even if rc is an error, and
    // mf_close then closes it. Without a handle nobody else could, so it is closed here.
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

int mf_open(vedude** pmfl, const char* dev, int num_of_banks, flash_params_t* flash_params,
            int ignore_cache_rep_guard)
{
    return mf_open_adv(pmfl, dev, num_of_banks, flash_params, ignore_cache_rep_guard, 0);
}

int mf_open_uefi(vedude** pmfl, uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_dev_extra)
{
    return mf_opend_int(pmfl, uefi_dev, 4, nullptr, 0, 1, uefi_dev_extra, 0);
}

// Opens an existing handle again without the lock being able to stop it. The option must be set
// before mf_open_fw. Passing no description and -1 discards what the first open was given: the
// flashes are probed anew and the bank count comes from the environment or the default.
int mf_open_ignore_lock(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    mfl->opts[MFO_IGNORE_SEM_LOCK] = 1;
    return mf_open_fw(mfl, nullptr, -1);
}

// Resets the flash and returns to bank 0 while the lock is still held, then releases it, and
// closes the mfile last because the earlier steps work through it. Errors are not reported, and
// the handle is freed in every case, so it must not be used afterwards.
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

// Checks the range against attr.size, which is 0 until identification has succeeded, and takes no
// lock at this level.
int mf_read(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose)
{
    if (!mfl || !mfl->f_read) {
        return MFE_BAD_PARAMS;
    }
    if (!in_range(mfl, addr, len)) {
        return MFE_OUT_OF_RANGE;
    }
    return mfl->f_read(mfl, addr, len, data, verbose);
}

int mf_write(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data)
{
    if (!mfl || !mfl->f_write) {
        return MFE_BAD_PARAMS;
    }
    if (!in_range(mfl, addr, len)) {
        return MFE_OUT_OF_RANGE;
    }
    // The range is checked before the lock is taken, so a refused request leaves no lock behind.
    // After a successful lock it stays held on return, whether or not the write succeeds, until
    // mf_release_semaphore or mf_close.
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    mfl->writer_lock = 1;
    return mfl->f_write(mfl, addr, len, data);
}

// Erases with the size and command chosen from the flash's table row at open; the fixed-size calls
// below use their own pair.
int mf_erase(vedude* mfl, u_int32_t addr)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    return erase_com(mfl, addr, mfl->attr.sector_size, mfl->attr.erase_command);
}

// Erase of a fixed size; only flashes with separate sector and subsector erase offer it.
static int erase_fixed(vedude* mfl, u_int32_t addr, bool is_64k)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (!mfl->attr.support_sub_and_sector) {
        return MFE_UNSUPPORTED_ERASE_OPERATION;
    }
    // The opcodes come from the set gen_access_commands selected, so the 3-byte or 4-byte form
    // matches the flash's size and device. 0x10000 is 64 KiB and 0x1000 is 4 KiB.
    const flash_access_commands_t& cmds = mfl->attr.access_commands;
    return erase_com(mfl, addr, is_64k ? 0x10000 : 0x1000,
                     (u_int8_t)(is_64k ? cmds.sfc_sector_erase : cmds.sfc_subsector_erase));
}

int mf_erase_64k_sector(vedude* mfl, u_int32_t addr)
{
    return erase_fixed(mfl, addr, true);
}

int mf_erase_4k_sector(vedude* mfl, u_int32_t addr)
{
    return erase_fixed(mfl, addr, false);
}

int mf_get_attr(vedude* mfl, flash_attr* attr)
{
    if (!mfl || !attr) {
        return MFE_BAD_PARAMS;
    }
    *attr = mfl->attr;
    return MFE_OK;
}

int mf_set_opt(vedude* mfl, MfOpt opt, int val)
{
    // The cast turns a negative option into a huge unsigned value, so one comparison guards both
    // ends of the opts array. The value itself is stored unchecked.
    if (!mfl || (unsigned)opt >= MFO_LAST) {
        return MFE_BAD_PARAMS;
    }
    mfl->opts[opt] = val;
    return MFE_OK;
}

int mf_get_opt(vedude* mfl, MfOpt opt, int* val)
{
    if (!mfl || !val || (unsigned)opt >= MFO_LAST) {
        return MFE_BAD_PARAMS;
    }
    *val = mfl->opts[opt];
    return MFE_OK;
}

// The handle keeps its claim on the returned mfile; if MFO_CLOSE_MF_ON_EXIT is set, the pointer is
// dead after mf_close.
mfile* mf_get_mfile(vedude* mfl)
{
    return mfl ? mfl->mf : nullptr;
}

int mf_release_semaphore(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    mfl->unlock_flash_prog_allowed = 1;
    return release_semaphore(mfl, 1);
}

// Serves as the whole body of a wrapper that has a parameter named mfl. It expands to several
// statements, so it cannot stand under an unbraced if, and the caller supplies the final
// semicolon. An entry the init routine left null is reported as an unsupported operation instead
// of being called.
#define FORWARD(call, entry) \
    if (!mfl) { \
        return MFE_BAD_PARAMS; \
    } \
    if (!mfl->entry) { \
        return MFE_NOT_SUPPORTED_OPERATION; \
    } \
    return mfl->call

int mf_set_quad_en(vedude* mfl, u_int8_t quad_en) { FORWARD(f_set_quad_en(mfl, quad_en), f_set_quad_en); }
int mf_get_quad_en(vedude* mfl, u_int8_t* quad_en) { FORWARD(f_get_quad_en(mfl, quad_en), f_get_quad_en); }
int mf_set_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info)
{
    FORWARD(f_set_write_protect(mfl, bank_num, info), f_set_write_protect);
}
int mf_get_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info)
{
    FORWARD(f_get_write_protect(mfl, bank_num, info), f_get_write_protect);
}
int mf_set_dummy_cycles(vedude* mfl, u_int8_t n) { FORWARD(f_set_dummy_cycles(mfl, n), f_set_dummy_cycles); }
int mf_get_dummy_cycles(vedude* mfl, u_int8_t* n) { FORWARD(f_get_dummy_cycles(mfl, n), f_get_dummy_cycles); }
