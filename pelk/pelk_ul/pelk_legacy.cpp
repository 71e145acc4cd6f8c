// Legacy configuration window: a CR word through the address (0x58) and data (0x5c)
// registers of configuration space, under the handle's lock file; blocks word by word.
#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_lock.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_ul.h"

// Reads and writes device words through a two-register window, address and data, that every user
// of the configuration space shares. An access is therefore a pair of steps under one hold of the
// exclusive lock, or another process could move the address in between; a handle whose fdlock is 0
// runs without that exclusion. Single-word calls return 4 on success, and the block calls loop
// over the word operations installed in the handle.
int pelk_pciconf_mread4_old(mfile* mf, unsigned int offset, u_int32_t* value)
{
    ul_ctx_t* ctx = mf->ul_ctx;
    if (flock_int(ctx->fdlock, LOCK_EX)) {
        flock_int(ctx->fdlock, LOCK_UN);
        return -1;
    }
    // With a write-only address register, bit 0 marks a read: offset 0x14 goes out as 0x15. The
    // write path sends the offset unchanged.
    u_int32_t addr = ctx->wo_addr ? (offset | 1u) : offset;
    int rc;
    ssize_t n = pwrite(mf->fd, &addr, 4, PCICONF_LEGACY_ADDR);
    if (n < 0) {
        pelk_diag_errno("write offset");
        rc = (int)n;
    } else if (n != 4) {
        // The data register is left alone after a short address write, as it might then answer for
        // another address.
        rc = 0;
    } else {
        n = pread(mf->fd, value, 4, PCICONF_LEGACY_DATA);
        if (n < 0)
            pelk_diag_errno("read value");
        rc = (int)n;
    }
    flock_int(ctx->fdlock, LOCK_UN);
    return rc;
}

int pelk_pciconf_mwrite4_old(mfile* mf, unsigned int offset, u_int32_t value)
{
    ul_ctx_t* ctx = mf->ul_ctx;
    if (flock_int(ctx->fdlock, LOCK_EX)) {
        flock_int(ctx->fdlock, LOCK_UN);
        return -1;
    }
    // Without a readable address register the word goes first.
    struct Step {
        const void* buf;
        off_t where;
        const char* what;
    };
    Step steps[2] = {{&offset, PCICONF_LEGACY_ADDR, "write offset"}, {&value, PCICONF_LEGACY_DATA, "write value"}};
    if (ctx->wo_addr) {
        Step t = steps[0];
        steps[0] = steps[1];
        steps[1] = t;
    }
    int rc = 0;
    ssize_t n = pwrite(mf->fd, steps[0].buf, 4, steps[0].where);
    if (n < 0) {
        pelk_diag_errno(steps[0].what);
        rc = (int)n;
    } else if (n == 4) {
        // Reached only when the first step moved all 4 bytes; otherwise rc stays 0, which callers
        // see as not 4.
        n = pwrite(mf->fd, steps[1].buf, 4, steps[1].where);
        if (n < 0)
            pelk_diag_errno(steps[1].what);
        rc = (int)n;
    }
    flock_int(ctx->fdlock, LOCK_UN);
    return rc;
}

// A length that is not whole words is refused: the result counts bytes moved.
int mread_chunk_as_multi_mread4(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    if (byte_len % 4) {
        errno = EINVAL;
        return -1;
    }
    // A failure at any word gives -1 with the earlier words already stored. The lock belongs to
    // the word operation, so it is not held across the block.
    for (int i = 0; i < byte_len / 4; ++i)
        if (mf->ul_ctx->ops.mread4(mf, offset + 4u * (unsigned)i, &data[i]) != 4)
            return -1;
    return byte_len;
}

int mwrite_chunk_as_multi_mwrite4(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    if (byte_len % 4) {
        errno = EINVAL;
        return -1;
    }
    for (int i = 0; i < byte_len / 4; ++i)
        if (mf->ul_ctx->ops.mwrite4(mf, offset + 4u * (unsigned)i, data[i]) != 4)
            return -1;
    return byte_len;
}

// Initialised by position, so the entries must keep the order of the fields in pelk_transport.
const pelk_transport pelk_transport_legacy = {
    pelk_pciconf_mread4_old,
    pelk_pciconf_mwrite4_old,
    mread_chunk_as_multi_mread4,
    mwrite_chunk_as_multi_mwrite4,
    nullptr,
    pelk_pciconf_close,
};
