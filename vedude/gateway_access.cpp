// Direct flash access through the SPI gateway in CR space: command execution,
// block read and write, erase, identification, the flash locks and the family
// initialisers of the gateway devices.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/tools_cif.h"
#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

const u_int32_t kGwCmd = 0xf0400;
const u_int32_t kGwAddr = 0xf0404;
const u_int32_t kCacheRepOffset = 0xf0408;
const u_int32_t kCacheRepCmd = 0xf040c;
const u_int32_t kGwData = 0xf0410;
const u_int32_t kOldFlashSem = 0xf03fc;
const u_int32_t kCacheRepEnable = 0xf0420;

const u_int32_t kBitRead = 1u << 0;
const u_int32_t kBitInstr = 1u << 2;
const u_int32_t kBitAddr = 1u << 3;
const u_int32_t kBitData = 1u << 4;
const u_int32_t kBitCsHold = 1u << 5;
const u_int32_t kSizeShift = 8;
const u_int32_t kBankShift = 11;
const u_int32_t kBitFlashEnable = 1u << 13;
const u_int32_t kBit4ByteAddr = 1u << 14;
const u_int32_t kCmdShift = 16;
const u_int32_t kBitBusy = 1u << 30;
const u_int32_t kBitLock = 1u << 31;

const int kGwReadyPolls = 5000;
const unsigned kLockMaxReads = 1024;
const unsigned kFlashProgRetries = 40;

int gw_wait_ready(vedude* mfl, const char*)
{
    for (int i = 0; i < kGwReadyPolls; ++i) {
        u_int32_t word = 0;
        if (mread4(mfl->mf, kGwCmd, &word) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (!(word & kBitBusy)) {
            return MFE_OK;
        }
    }
    return MFE_TIMEOUT;
}

int arvx_exec_cmd(vedude* mfl, u_int32_t gw_cmd, const char* msg)
{
    if (!is_selectable_bank(mfl->curr_bank)) {
        return MFE_ILLEGAL_BANK_NUM;  // the chip-select field would alias it onto another flash
    }
    if (!is_third_gen(mfl->attr.hw_dev_id)) {
        gw_cmd |= kBitLock;
    }
    if (gw_cmd & kBitAddr) {
        if (is_x_byte_address_access_commands(mfl, 4)) {
            gw_cmd |= kBit4ByteAddr;
        } else if (!is_x_byte_address_access_commands(mfl, 3)) {
            return MFE_ACCESS_COMMANDS_NOT_INITIALIZED;
        }
    }
    MfError status = MFE_OK;
    const bool flash_enable = is_flash_enable_needed(mfl, &status);
    if (status != MFE_OK) {
        return status;
    }
    gw_cmd |= kBitBusy;
    if (flash_enable) {
        gw_cmd |= kBitFlashEnable;
    }
    gw_cmd = (gw_cmd & ~(3u << kBankShift)) | ((u_int32_t)mfl->curr_bank << kBankShift);
    if (mwrite4(mfl->mf, kGwCmd, gw_cmd) != 4) {
        return MFE_BAD_PARAMS;
    }
    return gw_wait_ready(mfl, msg);
}

int arvx_exec_cmd_set(vedude* mfl, u_int32_t gw_cmd, u_int32_t* buff, int buff_dword_sz, u_int32_t* addr,
                      const char* msg)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    if (buff_dword_sz > 0 && mwrite4_block(mfl->mf, kGwData, buff, buff_dword_sz * 4) != buff_dword_sz * 4) {
        rc = MFE_CR_ERROR;
    } else if (addr && mwrite4(mfl->mf, kGwAddr, *addr) != 4) {
        rc = MFE_CR_ERROR;
    } else {
        rc = arvx_exec_cmd(mfl, gw_cmd, msg);
    }
    const int rel = release_semaphore(mfl, 0);
    return rc != MFE_OK ? rc : rel;
}

int arvx_exec_cmd_get(vedude* mfl, u_int32_t gw_cmd, u_int32_t* buff, int buff_dword_sz, u_int32_t* addr,
                      const char* msg)
{
    if (!mfl || !buff || buff_dword_sz <= 0) {
        return MFE_BAD_PARAMS;
    }
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    if (addr && mwrite4(mfl->mf, kGwAddr, *addr) != 4) {
        rc = MFE_CR_ERROR;
    } else {
        rc = arvx_exec_cmd(mfl, gw_cmd, msg);
        if (rc == MFE_OK && mread4_block(mfl->mf, kGwData, buff, buff_dword_sz * 4) != buff_dword_sz * 4) {
            rc = MFE_CR_ERROR;
        }
    }
    const int rel = release_semaphore(mfl, 0);
    return rc != MFE_OK ? rc : rel;
}

u_int32_t swap32(u_int32_t v)
{
    return __builtin_bswap32(v);
}

int arvx_st_spi_block_read_ex(vedude* mfl, u_int32_t blk_addr, u_int32_t blk_size, u_int8_t* data, bool is_first,
                              bool is_last)
{
    if (blk_size == 0 || blk_addr & (blk_size - 1)) {
        return MFE_BAD_ALIGN;
    }
    if (blk_size > (u_int32_t)mfl->attr.block_write || blk_size < 4) {
        return MFE_BAD_PARAMS;
    }
    int rc = set_bank(mfl, blk_addr);
    if (rc != MFE_OK) {
        return rc;
    }
    u_int32_t gw_cmd = 0;
    u_int32_t offset = 0;
    if (is_first) {
        gw_cmd |= ((u_int32_t)mfl->attr.access_commands.sfc_read << kCmdShift) | kBitInstr | kBitAddr;
        get_flash_offset(blk_addr, mfl->attr.log2_bank_size, &offset);
    }
    if (!is_last) {
        gw_cmd |= kBitCsHold;
    }
    gw_cmd |= kBitRead | kBitData | (log2up(blk_size) << kSizeShift);
    u_int32_t words[VEDUDE_MAX_BLOCK / 4];
    rc = arvx_exec_cmd_get(mfl, gw_cmd, words, (int)(blk_size / 4), &offset, "Read");
    if (rc != MFE_OK) {
        return rc;
    }
    for (u_int32_t i = 0; i < blk_size / 4; ++i) {
        const u_int32_t be = swap32(words[i]);
        memcpy(data + 4 * i, &be, 4);
    }
    return MFE_OK;
}

int arvx_st_spi_block_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data, bool)
{
    return arvx_st_spi_block_read_ex(mfl, addr, size, data, true, true);
}

int arvx_st_spi_get_status(vedude* mfl, u_int8_t op_type, u_int8_t* status)
{
    u_int32_t word = 0;
    int rc = arvx_int_spi_get_status_data(mfl, op_type, &word, 1);
    if (rc == MFE_OK) {
        *status = (u_int8_t)word;
    }
    return rc;
}

int arvx_st_spi_write_enable(vedude* mfl)
{
    return arvx_exec_cmd_set(mfl, ((u_int32_t)SFC_WREN << kCmdShift) | kBitInstr, nullptr, 0, nullptr, "WREN command");
}

int st_spi_wait_wip(vedude* mfl, u_int32_t init_delay_us, u_int32_t retry_delay_us, u_int32_t num_of_retries)
{
    if (init_delay_us) {
        usleep(init_delay_us);
    }
    for (u_int32_t i = 0; i < num_of_retries; ++i) {
        u_int8_t status = 0;
        int rc = mfl->f_spi_status(mfl, SFC_RDSR, &status);
        if (rc != MFE_OK) {
            return rc;
        }
        if (!(status & 1)) {
            return MFE_OK;
        }
        if (retry_delay_us) {
            usleep(retry_delay_us);
        }
    }
    return MFE_WRITE_TIMEOUT;
}

int arvx_st_spi_block_write_ex(vedude* mfl, u_int32_t blk_addr, u_int32_t blk_size, u_int8_t* data, bool is_first,
                               bool is_last, u_int32_t total_size)
{
    if (blk_addr & ((u_int32_t)mfl->attr.block_write - 1)) {
        return MFE_BAD_ALIGN;
    }
    if (blk_size != (u_int32_t)mfl->attr.block_write) {
        return MFE_BAD_PARAMS;
    }
    int rc = set_bank(mfl, blk_addr);
    if (rc != MFE_OK) {
        return rc;
    }
    u_int32_t gw_cmd = kBitData | (log2up(blk_size) << kSizeShift);
    u_int32_t offset = 0;
    u_int32_t* addr = nullptr;
    if (is_first) {
        rc = arvx_st_spi_write_enable(mfl);
        if (rc != MFE_OK) {
            return rc;
        }
        gw_cmd |= ((u_int32_t)mfl->attr.access_commands.sfc_page_program << kCmdShift) | kBitInstr | kBitAddr;
        get_flash_offset(blk_addr, mfl->attr.log2_bank_size, &offset);
        addr = &offset;
    }
    if (!is_last) {
        gw_cmd |= kBitCsHold;
    }
    u_int32_t words[VEDUDE_MAX_BLOCK / 4];
    for (u_int32_t i = 0; i < blk_size / 4; ++i) {
        u_int32_t be;
        memcpy(&be, data + 4 * i, 4);
        words[i] = swap32(be);
    }
    rc = arvx_exec_cmd_set(mfl, gw_cmd, words, (int)(blk_size / 4), addr, "PP command");
    if (rc != MFE_OK || !is_last) {
        return rc;
    }
    return st_spi_wait_wip(mfl, total_size + 10, 10, 30000);
}

// One SPI transaction over consecutive blocks of block_write bytes: block(addr,
// data, is_first, is_last) for each, the first failure ending it.
template <typename Block>
int block_transaction(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data, Block block)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    if (b == 0 || addr & (b - 1) || size & (b - 1)) {
        return MFE_BAD_ALIGN;
    }
    for (u_int32_t done = 0; done < size; done += b) {
        const int rc = block(addr + done, data + done, done == 0, done + b >= size);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return MFE_OK;
}

int arvx_st_spi_page_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    return block_transaction(mfl, addr, size, data, [&](u_int32_t a, u_int8_t* d, bool first, bool last) {
        return arvx_st_spi_block_write_ex(mfl, a, b, d, first, last, size);
    });
}

// One block of a byte-programming flash, a byte program per byte.
int arvx_sst_spi_block_write_ex(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    if (size != (u_int32_t)mfl->attr.block_write) {
        return MFE_BAD_PARAMS;
    }
    for (u_int32_t i = 0; i < size; ++i) {
        int rc = set_bank(mfl, addr + i);
        if (rc == MFE_OK) {
            rc = arvx_st_spi_write_enable(mfl);
        }
        if (rc == MFE_OK) {
            u_int32_t offset = 0;
            get_flash_offset(addr + i, mfl->attr.log2_bank_size, &offset);
            u_int32_t word = (u_int32_t)data[i] << 24;
            rc = arvx_exec_cmd_set(mfl, ((u_int32_t)SFC_PP << kCmdShift) | 0x1C, &word, 1, &offset, "PB command");
        }
        if (rc == MFE_OK) {
            rc = st_spi_wait_wip(mfl, 0, 0, 50000);
        }
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return MFE_OK;
}

int arvx_sst_spi_byte_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    return block_transaction(mfl, addr, size, data, [&](u_int32_t a, u_int8_t* d, bool, bool) {
        return arvx_sst_spi_block_write_ex(mfl, a, b, d);
    });
}

int arvx_st_spi_erase_sect(vedude* mfl, u_int32_t addr)
{
    int rc = set_bank(mfl, addr);
    if (rc == MFE_OK) {
        rc = arvx_st_spi_write_enable(mfl);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    u_int32_t offset = 0;
    get_flash_offset(addr, mfl->attr.log2_bank_size, &offset);
    rc = arvx_exec_cmd_set(mfl, ((u_int32_t)mfl->attr.erase_command << kCmdShift) | 0x0C, nullptr, 0, &offset, "ES");
    if (rc != MFE_OK) {
        return rc;
    }
    return st_spi_wait_wip(mfl, 20000, 300, 10000);
}

int get_flash_info_by_res(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash, u_int8_t vendor,
                          u_int8_t type)
{
    u_int8_t es = 0;
    int rc = mfl->f_spi_status(mfl, SFC_RES, &es);
    if (rc != MFE_OK) {
        return rc;
    }
    if (es == 0 || es == 0xff) {
        *no_flash = 1;
        return MFE_OK;
    }
    unsigned row = 0;
    if (es >= 0x10 && es <= 0x16 &&
        get_type_index_by_vendor_type_density(0x20, 0x20, (u_int8_t)(es + 1), &row) == MFE_OK) {
        *log2size = es + 1;
        *f_info = *flash_table_row(row);
        return MFE_OK;
    }
    pelk_diag(stderr, "-E- SPI flash #%d (vendor: %#x, memory type: %#x, es: %#x) is not supported.\n",
              get_bank_int(mfl), vendor, type, es);
    return MFE_UNSUPPORTED_FLASH_TYPE;
}

// Identification bytes of the JEDEC read; an undecodable Atmel size leaves the capacity 0.
int arvx_spi_get_type(vedude* mfl, u_int8_t op_type, u_int8_t* vendor, u_int8_t* type, u_int8_t* capacity)
{
    u_int32_t jedec = 0;
    const int rc = arvx_int_spi_get_status_data(mfl, op_type, &jedec, 4);
    if (rc == MFE_OK) {
        get_info_from_jededc_id(jedec, vendor, type, capacity);
    }
    return rc;
}

bool is_no_flash_detected(u_int8_t vendor, u_int8_t type, u_int8_t capacity)
{
    return (vendor == 0xff && type == 0xff && capacity == 0xff) || (vendor == 0 && type == 0 && capacity == 0);
}

int arvx_get_flash_info(vedude* mfl, flash_info_t* f_info, int* log2size, u_int8_t* no_flash)
{
    *no_flash = 0;
    u_int8_t vendor = 0, type = 0, capacity = 0;
    int rc = arvx_spi_get_type(mfl, SFC_JEDEC, &vendor, &type, &capacity);
    if (rc != MFE_OK) {
        return rc;
    }
    if (is_no_flash_detected(vendor, type, capacity)) {
        return get_flash_info_by_res(mfl, f_info, log2size, no_flash, vendor, type);
    }
    if (get_log2size_by_vendor_type_density(vendor, type, capacity, log2size) != MFE_OK) {
        pelk_diag(stderr, "-E- SST SPI flash #%d (vendor: %#x, type: %#x, capacity:%#x) is not supported.\n",
                  get_bank_int(mfl), vendor, type, capacity);
        return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    unsigned row = 0;
    if (*log2size < 0 || *log2size > 255 ||
        get_type_index_by_vendor_type_density(vendor, type, (u_int8_t)*log2size, &row) != MFE_OK) {
        pelk_diag(stderr, "-E- SPI flash #%d (vendor: %#x, memory type: %#x, es: %#x) is not supported.\n",
                  get_bank_int(mfl), vendor, type, 0);
        return MFE_UNSUPPORTED_FLASH_TYPE;
    }
    *f_info = *flash_table_row(row);
    return MFE_OK;
}

// Polls a lock word until take() accepts it. The count of reads belongs to this
// attempt: a process-wide count shared by handles on other threads would let one
// job's waiting shorten another's.
template <typename Take>
int poll_lock_word(vedude* mfl, u_int32_t addr, Take take)
{
    for (unsigned reads = 1;; ++reads) {
        u_int32_t word = 0;
        if (mread4(mfl->mf, addr, &word) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (take(word)) {
            return MFE_OK;
        }
        if (reads >= kLockMaxReads) {
            return MFE_SEM_LOCKED;
        }
        usleep(1000);
    }
}

int flash_prog_lock(vedude* mfl, int lock_state)
{
    trm_sts rc = TRM_STS_OK;
    if (lock_state) {
        if (mfl->flash_prog_locked) {
            return MFE_OK;
        }
        rc = trm_lock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING, kFlashProgRetries);
        if (rc == TRM_STS_OK) {
            mfl->flash_prog_locked = 1;
        }
    } else {
        if (!mfl->unlock_flash_prog_allowed || !mfl->flash_prog_locked) {
            return MFE_OK;
        }
        rc = trm_unlock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING);
        if (rc == TRM_STS_OK) {
            mfl->flash_prog_locked = 0;
        }
    }
    return (rc == TRM_STS_OK || rc == TRM_STS_RES_NOT_SUPPORTED) ? MFE_OK : MFE_SEM_LOCKED;
}

int old_flash_lock(vedude* mfl, int lock_state)
{
    const bool prog_lock =
        is_third_gen(mfl->attr.hw_dev_id) && mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_DIRECT;
    if (!lock_state) {
        if (prog_lock) {
            int rc = flash_prog_lock(mfl, 0);
            if (rc != MFE_OK) {
                return rc;
            }
        }
        if (mwrite4(mfl->mf, kOldFlashSem, 0) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (mfl->is_locked) {
            kivo_device_hold_end();
        }
        mfl->is_locked = 0;
        return MFE_OK;
    }
    if (mfl->is_locked) {
        return MFE_OK;
    }
    const bool had_prog_lock = mfl->flash_prog_locked;
    if (prog_lock) {
        int rc = flash_prog_lock(mfl, 1);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    kivo_device_hold_begin();
    int rc = poll_lock_word(mfl, kOldFlashSem, [](u_int32_t w) { return w == 0; });
    if (rc != MFE_OK) {
        kivo_device_hold_end();
        // Do not keep the programming lock for a flash lock we did not get.
        if (prog_lock && !had_prog_lock && mfl->flash_prog_locked &&
            trm_unlock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING) == TRM_STS_OK) {
            mfl->flash_prog_locked = 0;
        }
        return rc;
    }
    mfl->is_locked = 1;
    return MFE_OK;
}

int tsr4_flash_lock(vedude* mfl, int lock_state)
{
    if (!lock_state) {
        if (mwrite4(mfl->mf, kGwCmd, 0) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (mfl->is_locked) {
            kivo_device_hold_end();
        }
        mfl->is_locked = 0;
        return MFE_OK;
    }
    // The lock bit reads set to everyone, its holder too: a second take by the
    // holder (the in-band lock wrapper takes again before every step) would wait
    // for itself and fail, so the lock already held is kept.
    if (mfl->is_locked) {
        return MFE_OK;
    }
    kivo_device_hold_begin();
    int rc = poll_lock_word(mfl, kGwCmd, [](u_int32_t w) { return !(w & kBitLock); });
    if (rc == MFE_OK) {
        mfl->is_locked = 1;
    } else {
        kivo_device_hold_end();
    }
    return rc;
}

int set_cache_replacement(vedude* mfl, bool enable)
{
    u_int32_t word = 0;
    if (mread4(mfl->mf, kCacheRepEnable, &word) != 4) {
        return MFE_BAD_PARAMS;
    }
    word = enable ? (word | 1u) : (word & ~1u);
    return mwrite4(mfl->mf, kCacheRepEnable, word) == 4 ? MFE_OK : MFE_BAD_PARAMS;
}

int disable_cache_replacement(vedude* mfl)
{
    return set_cache_replacement(mfl, false);
}

int restore_cache_replacemnt(vedude* mfl)
{
    return set_cache_replacement(mfl, true);
}

int tolmera_flash_lock(vedude* mfl, int lock_state)
{
    if (lock_state) {
        int rc = tsr4_flash_lock(mfl, 1);
        if (rc != MFE_OK) {
            return rc;
        }
        rc = disable_cache_replacement(mfl);
        if (rc == MFE_OK) {
            rc = gw_wait_ready(mfl, "WAIT TO BUSY");
        }
        if (rc != MFE_OK) {
            // Give the gateway and the firmware's cache replacement back.
            restore_cache_replacemnt(mfl);
            tsr4_flash_lock(mfl, 0);
        }
        return rc;
    }
    const int rc = restore_cache_replacemnt(mfl);
    const int rel = tsr4_flash_lock(mfl, 0);
    return rc != MFE_OK ? rc : rel;
}

int check_cache_replacement_guard(vedude* mfl, u_int8_t* needed)
{
    *needed = 0;
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_MANAGED_SWITCH) {
        if (mfl->opts[MFO_IGNORE_CASHE_REP_GUARD]) {
            return MFE_OCR_NOT_SUPPORTED;
        }
        *needed = 1;
        return MFE_OK;
    }
    if (mfl->opts[MFO_IGNORE_CASHE_REP_GUARD]) {
        return mwrite4(mfl->mf, CR_HW_ID_ADDR, 0) == 4 ? MFE_OK : MFE_BAD_PARAMS;
    }
    dm_dev_id_t id = DeviceUnknown;
    u_int32_t hw = 0, rev = 0;
    int rc = dm_get_device_id(mfl->mf, &id, &hw, &rev);
    if (rc != 0) {
        return rc;
    }
    if (dm_dev_is_switch(id)) {
        return MFE_OK;
    }
    u_int32_t offset = 0, cmd = 0;
    if (mread4(mfl->mf, kCacheRepOffset, &offset) != 4 || mread4(mfl->mf, kCacheRepCmd, &cmd) != 4) {
        return MFE_BAD_PARAMS;
    }
    if ((offset & 0x3ffffff) || ((cmd >> 16) & 0xff)) {
        *needed = 1;
    }
    return MFE_OK;
}

// Page programming, or byte programming for the byte-programming families.
f_mf_write get_write_blk_func(int command_set)
{
    return command_set == 0x80 ? arvx_st_spi_page_write : arvx_sst_spi_byte_write;
}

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
    mfl->attr.page_write = 256;
    return mfl->f_reset(mfl);
}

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
    if (mfl->dm_dev_id != DeviceKelvane) {
        return MFE_OK;
    }
    if (!mfl->opts[MFO_USER_BANKS_NUM]) {
        mfl->opts[MFO_NUM_OF_BANKS] = dm_model_of(DeviceKelvane).default_flashes;
    }
    u_int32_t word = 0;
    if (mread4(mfl->mf, kCacheRepEnable, &word) != 4) {
        return MFE_BAD_PARAMS;
    }
    const int banks = mfl->opts[MFO_NUM_OF_BANKS];
    const u_int32_t mask = banks >= 4 ? 0xf : ((1u << (banks > 0 ? banks : 0)) - 1);
    word = (word & ~0xfu) | mask;
    return mwrite4(mfl->mf, kCacheRepEnable, word) == 4 ? MFE_OK : MFE_BAD_PARAMS;
}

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
    mfl->f_lock = tsr4_flash_lock;
    return gen4_flash_init_com(mfl, flash_params, true);
}

int fifth_gen_init_direct_access(vedude* mfl, flash_params_t* flash_params)
{
    mfl->f_lock = tolmera_flash_lock;
    return gen4_flash_init_com(mfl, flash_params, false);
}

}  // namespace

// One block as a complete program transaction.
int arvx_st_spi_block_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    return arvx_st_spi_block_write_ex(mfl, addr, size, data, true, true, size);
}

int arvx_int_spi_get_status_data(vedude* mfl, u_int8_t op_type, u_int32_t* status, u_int8_t bytes_num)
{
    if (bytes_num > 4 || bytes_num == 0) {
        return MFE_BAD_PARAMS;
    }
    u_int32_t word = 0;
    const u_int32_t gw_cmd = ((u_int32_t)op_type << kCmdShift) | 0x215;
    int rc = arvx_exec_cmd_get(mfl, gw_cmd, &word, 1, nullptr, "Read id");
    if (rc != MFE_OK) {
        return rc;
    }
    *status = word >> (32 - 8 * bytes_num);
    return MFE_OK;
}

int arvx_st_spi_page_read(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    return block_transaction(mfl, addr, size, data, [&](u_int32_t a, u_int8_t* d, bool first, bool last) {
        return arvx_st_spi_block_read_ex(mfl, a, b, d, first, last);
    });
}

int arvx_st_spi_block_read_old(vedude* mfl, u_int32_t blk_addr, u_int32_t blk_size, u_int8_t* data)
{
    if (blk_size < 4 || blk_size > (u_int32_t)mfl->attr.block_write || blk_addr & (blk_size - 1)) {
        return MFE_BAD_PARAMS;
    }
    int rc = set_bank(mfl, blk_addr);
    if (rc != MFE_OK) {
        return rc;
    }
    u_int32_t offset = 0;
    get_flash_offset(blk_addr, mfl->attr.log2_bank_size, &offset);
    const u_int32_t gw_cmd = ((u_int32_t)SFC_READ << kCmdShift) | 0x1D | (log2up(blk_size) << kSizeShift);
    u_int32_t words[VEDUDE_MAX_BLOCK / 4];
    rc = arvx_exec_cmd_get(mfl, gw_cmd, words, (int)(blk_size / 4), &offset, "Read");
    if (rc != MFE_OK) {
        return rc;
    }
    for (u_int32_t i = 0; i < blk_size / 4; ++i) {
        const u_int32_t be = swap32(words[i]);
        memcpy(data + 4 * i, &be, 4);
    }
    return MFE_OK;
}

int arvx_init_gpios(vedude* mfl)
{
    const u_int32_t kGpioMask = 0xfu << 25;
    u_int32_t w40 = 0, w50 = 0, w4c = 0;
    if (mread4(mfl->mf, 0xf0040, &w40) != 4 || mwrite4(mfl->mf, 0xf0040, w40 | kGpioMask) != 4 ||
        mread4(mfl->mf, 0xf0050, &w50) != 4 || mread4(mfl->mf, 0xf004c, &w4c) != 4) {
        return MFE_BAD_PARAMS;
    }
    if ((w50 & kGpioMask) == kGpioMask && (w4c & kGpioMask) == 0) {
        return MFE_OK;
    }
    w4c &= ~kGpioMask;
    w50 |= kGpioMask;
    if (mwrite4(mfl->mf, 0xf0048, 0xd42f) != 4 || mwrite4(mfl->mf, 0xf0050, w50) != 4 ||
        mwrite4(mfl->mf, 0xf004c, w4c) != 4 || mwrite4(mfl->mf, 0xf0048, 0) != 4) {
        return MFE_BAD_PARAMS;
    }
    return MFE_OK;
}

int tsr4_init_gpios(vedude*)
{
    return MFE_NOT_IMPLEMENTED;
}

int arvx_st_spi_reset(vedude*)
{
    return MFE_OK;
}

int arvx_spi_write_status_reg(vedude* mfl, u_int32_t status_reg, u_int8_t write_cmd, u_int8_t bytes_num)
{
    int rc = arvx_st_spi_write_enable(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    if (bytes_num != 1 && bytes_num != 2) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    u_int32_t word = status_reg << (bytes_num == 1 ? 24 : 16);
    const u_int32_t low = bytes_num == 1 ? 0x14 : 0x114;
    rc = arvx_exec_cmd_set(mfl, ((u_int32_t)write_cmd << kCmdShift) | low, &word, 1, nullptr, "Write-Status-Register");
    usleep(mfl->chip_regs.status_write_us);
    return rc;
}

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
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_TOOLS_CMDIF && !mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] &&
        mfl->opts[MFO_ARV3_FW_ACCESS_EN]) {
        // The tools command interface serves the flash registers of these adapters.
        const int rc = tools_cmdif_is_cr_mbox_supported(mfl->mf);
        if (rc == ME_SEM_LOCKED && !mfl->opts[MFO_IGNORE_SEM_LOCK]) {
            return MFE_SEM_LOCKED;
        }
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
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_ICMD && mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        const int rc = icmd_init(mfl);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return flash_init_fw_access(mfl, flash_params);
}
