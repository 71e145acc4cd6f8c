// Public operations of the device handle; they forward to the handle's
// operation table.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_driver.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_ul.h"

// The ICMD mailbox releases its semaphore when the handle still holds it.
int icmd_close(mfile* mf) __attribute__((weak));

namespace {

void swap_words(u_int8_t* data, int byte_len)
{
    // Only whole words are reversed: with byte_len 6 the first four bytes change and the last two
    // stay. memcpy is used because data need not be aligned for 32-bit access.
    for (int i = 0; i + 4 <= byte_len; i += 4) {
        u_int32_t w;
        memcpy(&w, data + i, 4);
        w = __builtin_bswap32(w);
        memcpy(data + i, &w, 4);
    }
}

int read_vpd_word(const dev_info* di, unsigned int offset, u_int8_t out[4])
{
    char path[128];
    snprintf(path, sizeof(path), "/sys/bus/pci/devices/%04x:%02x:%02x.%d/vpd", di->pci.domain, di->pci.bus, di->pci.dev,
             di->pci.func);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ssize_t n = pread(fd, out, 4, offset);
    // A short read sets no errno, so it is reported as EIO. The result is taken before close,
    // which may change errno.
    int rc = n == 4 ? 0 : (n < 0 ? errno : EIO);
    close(fd);
    return rc;
}

}  // namespace

mfile* mopen(const char* name)
{
    return mopen_ul(name);
}

mfile* mopend(const char* name, DType dtype)
{
    // For any other dtype the result is null and errno is not set here.
    return dtype == QORV_QELTOR ? mopen(name) : nullptr;
}

mfile* mopen_adv(const char* name, MType mask)
{
    mfile* mf = mopend(name, QORV_QELTOR);
    // mask is a set of access type bits, and sharing one bit with tp is enough. errno is set after
    // mclose, because closing may change it.
    if (mf && !(mf->tp & mask)) {
        mclose(mf);
        errno = EPERM;
        return nullptr;
    }
    return mf;
}

mfile* mopen_fw_ctx(void*, void*, void*)
{
    return nullptr;
}

int mclose(mfile* mf)
{
    if (!mf)
        return 0;
    // icmd_close is a weak symbol, null when nothing defines it, hence the test before the call.
    // It must run before mclose_ul, which frees the handle.
    if (mf->icmd.took_semaphore && icmd_close)
        icmd_close(mf);
    return mclose_ul(mf);
}

int mclear_pci_semaphore(const char* name)
{
    // The flag passed to the open asks for the clearing, so the handle is closed again without any
    // further access. The result is 1 when the open fails.
    mfile* mf = mopen_ul_int(name, PELK_OPEN_CLEAR_SEMAPHORE);
    if (!mf)
        return 1;
    int rc = (mf->tp == QORV_PCI || mf->tp == QORV_PCICONF) ? 0 : ME_UNSUPPORTED_ACCESS_TYPE;
    mclose(mf);
    return rc;
}

int mread4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    // Neither the handle nor the table entry is checked, so mf must come from a successful open.
    // The same holds for the three calls that follow.
    return mf->ul_ctx->ops.mread4(mf, offset, value);
}
int mwrite4(mfile* mf, unsigned int offset, u_int32_t value)
{
    return mf->ul_ctx->ops.mwrite4(mf, offset, value);
}

int mread4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return mf->ul_ctx->ops.mread4_block(mf, offset, data, byte_len);
}

int mwrite4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return mf->ul_ctx->ops.mwrite4_block(mf, offset, data, byte_len);
}

int mread_buffer(mfile* mf, unsigned int offset, u_int8_t* data, int byte_len)
{
    // Words are read in host order and then reversed in place. On a little-endian host 0x12345678
    // arrives as 78 56 34 12 and leaves as 12 34 56 78. The swap runs even when the read failed.
    int rc = mread4_block(mf, offset, (u_int32_t*)data, byte_len);
    swap_words(data, byte_len);
    return rc;
}

int mwrite_buffer(mfile* mf, unsigned int offset, u_int8_t* data, int byte_len)
{
    // The swap is done in the caller's buffer, which is left in swapped order on return.
    swap_words(data, byte_len);
    return mwrite4_block(mf, offset, (u_int32_t*)data, byte_len);
}

int mset_addr_space(mfile* mf, int space)
{
    // The range is checked before space is turned into a bit of the capability mask. The device
    // must offer all the required spaces as well as the one asked for. A refusal leaves the
    // current space as it was.
    if (space < 0 || space >= 16 || !mf->vsec_supp)
        return -1;
    if ((mf->vsec_cap_mask & PCICONF_REQUIRED_SPACES) != PCICONF_REQUIRED_SPACES)
        return -1;
    if (!(mf->vsec_cap_mask & pelk_space_bit(space)))
        return -1;
    mf->address_space = space;
    return 0;
}

int mget_addr_space(mfile* mf)
{
    return mf->address_space;
}

int mread4_cr_space(mfile* mf, unsigned int offset, u_int32_t* value)
{
    const int space = mf->address_space;
    // The old space is put back only if the switch succeeded. If it is refused, as on a handle
    // without vsec_supp, the read goes ahead in the current space. The result is that of the read
    // alone.
    const bool switched = space != AS_CR_SPACE && mset_addr_space(mf, AS_CR_SPACE) == 0;
    const int rc = mread4(mf, offset, value);
    if (switched)
        mset_addr_space(mf, space);
    return rc;
}
int mget_vsec_supp(mfile* mf)
{
    return mf->vsec_supp;
}

int mget_mdevs_type(mfile* mf, u_int32_t* mtype)
{
    if (!mf || !mtype) {
        errno = EINVAL;
        return 1;
    }
    *mtype = (u_int32_t)mf->tp;
    return 0;
}

int mget_mdevs_flags(mfile* mf, u_int32_t* devs_flags)
{
    if (!mf || !devs_flags) {
        errno = EINVAL;
        return 1;
    }
    *devs_flags = (u_int32_t)mf->flags;
    return 0;
}

int mpci_change(mfile* mf)
{
    // The handle carries its own function for this; mopen_ul_int sets it to mpci_change_ul.
    return mf->mpci_change(mf);
}

int mset_i2c_slave(mfile*, u_int8_t)
{
    pelk_diag(stderr, "Warning: libpelk: mset_i2c_slave() is not implemented and has no effect.\n");
    return 0;
}

int maccess_reg_cmdif(mfile*, void*, void*, int)
{
    pelk_diag(stderr, "Warning: libpelk: maccess_reg_cmdif() is not implemented and has no effect.\n");
    return 4;
}

int mos_reg_access(mfile*, void*, void*, int)
{
    pelk_diag(stderr, "Warning: libpelk: mos_reg_access() is not implemented and has no effect.\n");
    return 4;
}

int mhca_reset(mfile*)
{
    errno = ENOTSUP;
    return -1;
}

int msw_reset(mfile* mf)
{
    // In-band handles are the only ones with a software reset.
    if (mf && mf->tp == QORV_IB)
        return mib_swreset(mf);
    // A null handle gets the same error as one of another access type.
    errno = EPERM;
    return -1;
}

int mvpd_read4(mfile* mf, unsigned int offset, u_int8_t value[4])
{
    if (!mf || !mf->dinfo) {
        errno = EPERM;
        return -1;
    }
    // VPD is read in aligned words, so an unaligned offset needs two. Offset 6 reads from 4 and
    // from 8, then copies bytes 6 to 9, starting at words + 2. Only the first read decides the
    // result, and value is written only when that succeeds.
    unsigned int aligned = offset & ~3u;
    u_int8_t words[8] = {0};
    int rc;
    if (mf->ul_ctx->via_driver) {
        rc = qorv_driver_vpd_read4(mf, aligned, words);
        if (rc == 0 && aligned != offset)
            qorv_driver_vpd_read4(mf, aligned + 4, words + 4);
    } else {
        // A failure here returns the positive errno value itself, unlike the -1 given above for a
        // missing handle or dinfo.
        rc = read_vpd_word(mf->dinfo, aligned, words);
        if (rc == 0 && aligned != offset)
            read_vpd_word(mf->dinfo, aligned + 4, words + 4);
    }
    if (rc == 0)
        memcpy(value, words + (offset - aligned), 4);
    return rc;
}

int mvpd_write4(mfile*, unsigned int, u_int8_t*)
{
    return ME_UNSUPPORTED_OPERATION;
}
