// The flash handle's reads, writes and erases in pieces of the access layer's
// blocks, the lock wrapper and release, options, and the settings forwarded to
// the access layer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// The upper limit lets a block fit the VEDUDE_MAX_BLOCK stack buffers of read_chunks and
// write_chunks; the power of two is what makes the masks built from b - 1 valid.
bool is_block_size_valid(int b)
{
    return b >= 4 && b <= VEDUDE_MAX_BLOCK && (b & (b - 1)) == 0;
}

// The block of b bytes (a power of two) holding addr, and how much of it lies
// before addr and after the end of [addr, addr + len).
struct BlockSpan {
    u_int32_t block_addr, prefix, suffix;
};

// With addr 0x13, len 5 and b 16, the block is 0x10, prefix 3 and suffix 0x20 - 0x18 = 8, leaving
// 16 - 3 - 8 = 5 wanted bytes. A range reaching past the block gets suffix 0, so callers take it
// block by block.
BlockSpan block_span(u_int32_t addr, u_int32_t len, u_int32_t b)
{
    BlockSpan s;
    s.block_addr = addr & ~(b - 1);
    s.prefix = addr - s.block_addr;
    // Both ends are 64-bit because a block at the top of the 32-bit address space ends at 2^32,
    // which would wrap to 0.
    const u_int64_t block_end = (u_int64_t)s.block_addr + b;
    const u_int64_t range_end = (u_int64_t)addr + len;
    s.suffix = range_end < block_end ? (u_int32_t)(block_end - range_end) : 0;
    return s;
}

// The range [addr, addr + len) lies inside the flash; computed without 32-bit wrap-around.
bool in_range(const vedude* mfl, u_int32_t addr, u_int32_t len)
{
    // The end may equal the size, so a zero length at the very end passes. In 32 bits, 0xFFFFFF00
    // + 0x200 would wrap to 0x100 and be accepted.
    return (u_int64_t)addr + len <= mfl->attr.size;
}

// Common path of the erases. It returns with the lock still held and writer_lock set, so
// release_semaphore keeps the lock unless told to ignore the writer.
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
    // f_erase_sect takes only an address, so size and opcode reach it through attr. They are put
    // back whether or not the erase succeeds, since mf_erase takes its defaults from the same
    // fields.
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

// Reads whole aligned blocks, straight into data when the block is wanted entirely and through tmp
// otherwise. With 16-byte blocks, addr 0x1E and len 20 give pieces of 2, 16 and 2 bytes.
int read_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data, bool verbose)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (verbose) {
        pelk_diag(stderr, "\33[2K\r");
    }
    // An empty read succeeds even with a null data pointer or an invalid block size, and it keeps
    // total nonzero for the percentage below.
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
            done = (u_int32_t)b - prefix - suffix;
            memcpy(data, tmp + prefix, done);
        }
        addr += done;
        data += done;
        len -= done;
        if (verbose) {
            const int percent = (int)(100 - ((double)len / total) * 100);
            // Printed only when the whole percentage changes, not for each block.
            if (percent != last_percent) {
                pelk_diag(stderr, "\r%s%d%c", "Reading flash section: ", percent, '%');
                last_percent = percent;
            }
        }
    }
    return MFE_OK;
}

// Programs page-bounded runs of whole blocks from data, and partly covered blocks through a padded
// copy. It erases nothing: the target must already be erased for the data to take.
int write_chunks(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const int b = mfl->attr.block_write;
    // page_write is bounded because a piece can be a page long and is read back into verify, which
    // holds VEDUDE_MAX_BLOCK bytes.
    if (len &&
        (!is_block_size_valid(b) || !data || mfl->attr.page_write < 0 || mfl->attr.page_write > VEDUDE_MAX_BLOCK)) {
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
            // Programming flash only clears bits, so 0xff padding leaves the neighbouring bytes of
            // the block as they are.
            memset(block, 0xff, sizeof block);
            memcpy(block + span.prefix, data, done);
            piece_addr = span.block_addr;
            piece_size = (u_int32_t)b;
            piece = block;
        } else {
            piece_addr = addr;
            piece_size = (u_int32_t)b;
            if (mfl->attr.page_write) {
                const u_int32_t page = (u_int32_t)mfl->attr.page_write;
                // A piece stops at the page end, and the last one is cut to whole blocks, its
                // remainder going through the padded path. With b 16, page 256, addr 0x1F0 and len
                // 40, the pieces are 16, 16 and a padded 8.
                piece_size = page - (addr % page);
                if (len <= piece_size) {
                    piece_size = len & ~(u_int32_t)(b - 1);
                }
            }
            piece = data;
            done = piece_size;
        }
        // An all-0xff piece would clear no bits, so it is neither programmed nor read back.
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
                // Compares only the caller's bytes: addr and done leave out the padding, whose
                // flash content may legitimately differ from 0xff.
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

// A lock already held is reused, except for in-band access without the cache replacement guard
// override, where f_lock is called every time. An access layer without f_lock needs no lock.
int mfl_com_lock(vedude* mfl)
{
    if (mfl->is_locked &&
        !(mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_INBAND && mfl->opts[MFO_IGNORE_CASHE_REP_GUARD] != 1)) {
        return MFE_OK;
    }
    if (!mfl->f_lock) {
        return MFE_OK;
    }
    const int rc = mfl->f_lock(mfl, 1);
    // With this option the result of f_lock is dropped and the lock counts as held, so later calls
    // can pass and release_semaphore still calls f_lock to unlock.
    if (mfl->opts[MFO_IGNORE_SEM_LOCK]) {
        mfl->is_locked = 1;
        mfl->unlock_flash_prog_allowed = 1;
        return MFE_OK;
    }
    return rc;
}

// Once a write or erase has set writer_lock, a plain release does nothing and reports success;
// only a nonzero ignore_writer_lock really unlocks.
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

// The range is checked before locking, so a rejected request leaves the lock state untouched.
// Unlike mf_read, this takes the lock and keeps it after returning.
int mf_write(vedude* mfl, u_int32_t addr, u_int32_t len, u_int8_t* data)
{
    if (!mfl || !mfl->f_write) {
        return MFE_BAD_PARAMS;
    }
    if (!in_range(mfl, addr, len)) {
        return MFE_OUT_OF_RANGE;
    }
    int rc = mfl_com_lock(mfl);
    if (rc != MFE_OK) {
        return rc;
    }
    mfl->writer_lock = 1;
    return mfl->f_write(mfl, addr, len, data);
}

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
    // Checked here as well as in erase_com, because attr is read first.
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (!mfl->attr.support_sub_and_sector) {
        return MFE_UNSUPPORTED_ERASE_OPERATION;
    }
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
    // The unsigned cast also rejects negative values, which would index before opts.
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

mfile* mf_get_mfile(vedude* mfl)
{
    return mfl ? mfl->mf : nullptr;
}

int mf_release_semaphore(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    // Set before the release so that f_lock already finds it during the unlock.
    mfl->unlock_flash_prog_allowed = 1;
    return release_semaphore(mfl, 1);
}

// Must be the last statement of a function whose handle is named mfl. Only entry is tested for
// null while call is what runs, so both must name the same pointer. Other arguments pass
// unchecked.
#define FORWARD(call, entry)                \
    if (!mfl) {                             \
        return MFE_BAD_PARAMS;              \
    }                                       \
    if (!mfl->entry) {                      \
        return MFE_NOT_SUPPORTED_OPERATION; \
    }                                       \
    return mfl->call

int mf_set_quad_en(vedude* mfl, u_int8_t quad_en)
{
    FORWARD(f_set_quad_en(mfl, quad_en), f_set_quad_en);
}
int mf_get_quad_en(vedude* mfl, u_int8_t* quad_en)
{
    FORWARD(f_get_quad_en(mfl, quad_en), f_get_quad_en);
}
int mf_set_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info)
{
    FORWARD(f_set_write_protect(mfl, bank_num, info), f_set_write_protect);
}
int mf_get_write_protect(vedude* mfl, u_int8_t bank_num, write_protect_info_t* info)
{
    FORWARD(f_get_write_protect(mfl, bank_num, info), f_get_write_protect);
}
// The quad enable and dummy cycles setters share one function type, so the compiler would not
// notice their entries being swapped; the same goes for the getters.
int mf_set_dummy_cycles(vedude* mfl, u_int8_t n)
{
    FORWARD(f_set_dummy_cycles(mfl, n), f_set_dummy_cycles);
}
int mf_get_dummy_cycles(vedude* mfl, u_int8_t* n)
{
    FORWARD(f_get_dummy_cycles(mfl, n), f_get_dummy_cycles);
}
