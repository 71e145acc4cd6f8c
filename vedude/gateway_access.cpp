// Direct flash access through the SPI gateway in CR space: command execution,
// block read and write, erase and identification.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vedude/gateway_regs.h"
#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// Drives the SPI flash by loading the gateway's data and address registers, writing a command word
// and polling until its busy bit clears. Reads, programs and erases first select the bank, then go
// through arvx_exec_cmd_get or arvx_exec_cmd_set, which hold the semaphore around one command,
// while arvx_exec_cmd completes the command word from the handle's state. Programs, erases and
// status writes need a write enable command just before them; programs and erases then poll the
// flash's status. Longer transfers are cut into blocks of block_write bytes with chip select held
// between them. Identification matches the JEDEC bytes against the flash table.
const u_int32_t kGwAddr = 0xf0404;
const u_int32_t kGwData = 0xf0410;
const u_int32_t kBitRead = 1u << 0;
const u_int32_t kBitInstr = 1u << 2;
const u_int32_t kBitAddr = 1u << 3;
const u_int32_t kBitData = 1u << 4;
const u_int32_t kBitCsHold = 1u << 5;
// The field holds the log2 of the byte count: 16 bytes are 4, which puts 0x400 in the command
// word.
const u_int32_t kSizeShift = 8;
const u_int32_t kBankShift = 11;
const u_int32_t kBitFlashEnable = 1u << 13;
const u_int32_t kBit4ByteAddr = 1u << 14;
const u_int32_t kCmdShift = 16;
const u_int32_t kBitBusy = 1u << 30;
// Polls follow each other without a sleep, so this limits the number of register reads, not a
// time.
const int kGwReadyPolls = 5000;

// Expects the semaphore to be held and the data and address registers to be loaded, because the
// write to kGwCmd starts the command. The checks come before that write, so a refused command
// never reaches the flash.
int arvx_exec_cmd(vedude* mfl, u_int32_t gw_cmd, const char* msg)
{
    if (!is_selectable_bank(mfl->curr_bank)) {
        return MFE_ILLEGAL_BANK_NUM;  // the chip-select field would alias it onto another flash
    }
    if (!is_third_gen(mfl->attr.hw_dev_id)) {
        gw_cmd |= kBitLock;
    }
    if (gw_cmd & kBitAddr) {
        // The address width follows from the handle's opcodes, and all five must belong to one
        // set. A mixed or unset group is refused, since the flash would otherwise get an address
        // of the wrong length.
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
    // The two-bit bank field is cleared before it is filled, so nothing passed in by the caller
    // can select another chip. Bank 2 becomes 0x1000.
    gw_cmd = (gw_cmd & ~(3u << kBankShift)) | ((u_int32_t)mfl->curr_bank << kBankShift);
    if (mwrite4(mfl->mf, kGwCmd, gw_cmd) != 4) {
        return MFE_BAD_PARAMS;
    }
    return gw_wait_ready(mfl, msg);
}

// Sends a command with optional data and address: a count of 0 skips the data registers and a null
// addr leaves the address register alone. The semaphore is released on failure too, and the
// command's own error takes precedence over one from the release.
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
        // The result is fetched while the semaphore is still held, because the next command uses
        // the same data registers.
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

// Reads one block of a transaction that may span several. The opcode and address go out with the
// first block, and the flash then continues from where it stopped as long as chip select stays
// held, so the blocks must be consecutive and the final one must pass is_last to release the
// flash.
int arvx_st_spi_block_read_ex(vedude* mfl, u_int32_t blk_addr, u_int32_t blk_size, u_int8_t* data, bool is_first,
                              bool is_last)
{
    // The mask test relies on a power-of-two size: address 0x24 with size 16 leaves 4 and is
    // refused. Size 0 is caught first because size minus 1 would wrap to all ones.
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
    // Sized by VEDUDE_MAX_BLOCK while the check above uses block_write, so block_write must not
    // exceed that constant.
    u_int32_t words[VEDUDE_MAX_BLOCK / 4];
    // Later blocks write 0 to the address register, but without kBitAddr in the command word it is
    // not used.
    rc = arvx_exec_cmd_get(mfl, gw_cmd, words, (int)(blk_size / 4), &offset, "Read");
    if (rc != MFE_OK) {
        return rc;
    }
    for (u_int32_t i = 0; i < blk_size / 4; ++i) {
        // The first flash byte sits in the top bits of a gateway word. On a little-endian host
        // 0x11223344 is swapped so that memory receives 11 22 33 44.
        const u_int32_t be = swap32(words[i]);
        memcpy(data + 4 * i, &be, 4);
    }
    return MFE_OK;
}

int arvx_st_spi_write_enable(vedude* mfl)
{
    return arvx_exec_cmd_set(mfl, ((u_int32_t)SFC_WREN << kCmdShift) | kBitInstr, nullptr, 0, nullptr, "WREN command");
}

// Polls until bit 0 of the status register, write in progress, clears. A delay of 0 skips its
// sleep, and a failed status read ends the wait at once with that error.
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

// Programs one block of a transaction. Unlike the read, it takes whole blocks of block_write bytes
// only. total_size is the length of the whole transaction and serves just to scale the final wait.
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
        // Write enable is a transaction of its own, so it must be finished before the program
        // command opens one and holds chip select.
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
    // The flash starts programming when chip select is released, so there is nothing to wait for
    // until the last block.
    if (rc != MFE_OK || !is_last) {
        return rc;
    }
    // Allows about a microsecond per byte before the first poll: 256 bytes wait 266 microseconds,
    // then up to 30000 polls 10 microseconds apart.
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
    // With 16-byte blocks, a size of 48 makes calls at offsets 0, 16 and 32, the first flagged
    // is_first and the third is_last. A size of 0 makes no call and succeeds.
    for (u_int32_t done = 0; done < size; done += b) {
        const int rc = block(addr + done, data + done, done == 0, done + b >= size);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return MFE_OK;
}

// One block of a byte-programming flash, a byte program per byte.
int arvx_sst_spi_block_write_ex(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    if (size != (u_int32_t)mfl->attr.block_write) {
        return MFE_BAD_PARAMS;
    }
    for (u_int32_t i = 0; i < size; ++i) {
        // Bank, write enable and offset are worked out anew per byte, since one command programs a
        // single byte and write enable does not outlast it.
        int rc = set_bank(mfl, addr + i);
        if (rc == MFE_OK) {
            rc = arvx_st_spi_write_enable(mfl);
        }
        if (rc == MFE_OK) {
            u_int32_t offset = 0;
            get_flash_offset(addr + i, mfl->attr.log2_bank_size, &offset);
            u_int32_t word = (u_int32_t)data[i] << 24;
            // 0x1C asks for instruction, address and data with a size field of 0, which is one
            // byte; that byte was placed in the top bits of word, where the gateway sends from
            // first.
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

// Fallback for a flash that gave no JEDEC answer, using its older one-byte electronic signature.
// An absent flash is a success with no_flash set, and f_info and log2size are then left unwritten,
// so callers must test no_flash first.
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
    // The signature plus one is the log2 of the size: 0x16 gives 23, or 8 MiB. The table row for
    // vendor 0x20, type 0x20 starts at 20, so 0x10 to 0x12 pass the range test but find no row.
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

// All ones or all zeros is what an undriven data line reads as, so neither counts as an identity.
bool is_no_flash_detected(u_int8_t vendor, u_int8_t type, u_int8_t capacity)
{
    return (vendor == 0xff && type == 0xff && capacity == 0xff) || (vendor == 0 && type == 0 && capacity == 0);
}

}  // namespace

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

// The whole range goes out as one page program command, so it must lie within one program page of
// the flash; only alignment to block_write is checked here.
int arvx_st_spi_page_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    return block_transaction(mfl, addr, size, data, [&](u_int32_t a, u_int8_t* d, bool first, bool last) {
        return arvx_st_spi_block_write_ex(mfl, a, b, d, first, last, size);
    });
}

int arvx_sst_spi_byte_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    const u_int32_t b = (u_int32_t)mfl->attr.block_write;
    return block_transaction(mfl, addr, size, data, [&](u_int32_t a, u_int8_t* d, bool, bool) {
        return arvx_sst_spi_block_write_ex(mfl, a, b, d);
    });
}

// The bank is chosen before write enable, because write enable affects just the chip it is sent
// to. The 0x0C in the command word is instruction plus address, with no data. The wait sleeps 20
// ms, then polls up to 10000 times 300 microseconds apart.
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

// Identifies the flash on the current bank. A JEDEC word of 0x20BA1800 splits into vendor 0x20,
// type 0xBA and capacity 0x18, so log2size is 24 and the N25Q0XX row matches. A capacity left at 0
// by an undecodable Atmel size fails at the table lookup, since no row lists that density.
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
    // The range is tested before the cast, which would otherwise cut a larger value down to one
    // that might match.
    if (*log2size < 0 || *log2size > 255 ||
        get_type_index_by_vendor_type_density(vendor, type, (u_int8_t)*log2size, &row) != MFE_OK) {
        pelk_diag(stderr, "-E- SPI flash #%d (vendor: %#x, memory type: %#x, es: %#x) is not supported.\n",
                  get_bank_int(mfl), vendor, type, 0);
        return MFE_UNSUPPORTED_FLASH_TYPE;
    }
    *f_info = *flash_table_row(row);
    return MFE_OK;
}

// One block as a complete program transaction.
int arvx_st_spi_block_write(vedude* mfl, u_int32_t addr, u_int32_t size, u_int8_t* data)
{
    return arvx_st_spi_block_write_ex(mfl, addr, size, data, true, true, size);
}

// Reads four bytes whatever bytes_num says and keeps the leading ones: for 0x20BA1800, one byte
// gives 0x20. A count of 0 must be refused because it would shift a 32-bit word by 32.
int arvx_int_spi_get_status_data(vedude* mfl, u_int8_t op_type, u_int32_t* status, u_int8_t bytes_num)
{
    if (bytes_num > 4 || bytes_num == 0) {
        return MFE_BAD_PARAMS;
    }
    u_int32_t word = 0;
    // 0x215 is read, instruction and data with a size field of 2, meaning four bytes; there is no
    // address.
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
    // 0x1D is read, instruction, address and data; a 16-byte block makes the low part 0x41D. Chip
    // select is not held, so each call is a complete transaction.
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
    // Bits 25 to 28 already have the wanted state, set in 0xf0050 and clear in 0xf004c, so those
    // registers are left alone.
    if ((w50 & kGpioMask) == kGpioMask && (w4c & kGpioMask) == 0) {
        return MFE_OK;
    }
    w4c &= ~kGpioMask;
    w50 |= kGpioMask;
    // The order matters: 0xf0048 gets its value before the two updates and returns to 0 after
    // them.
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
    // Data leaves from the top of the word, so one byte 0x40 becomes 0x40000000 and two bytes
    // 0x1234 become 0x12340000, high byte first. The matching 0x14 and 0x114 differ in the size
    // field, one byte against two.
    u_int32_t word = status_reg << (bytes_num == 1 ? 24 : 16);
    const u_int32_t low = bytes_num == 1 ? 0x14 : 0x114;
    rc = arvx_exec_cmd_set(mfl, ((u_int32_t)write_cmd << kCmdShift) | low, &word, 1, nullptr, "Write-Status-Register");
    // A fixed sleep taken from the chip's table row replaces polling here, from 40000 microseconds
    // up to a full second for Micron, so chip_regs must be filled in before this is called.
    usleep(mfl->chip_regs.status_write_us);
    return rc;
}
