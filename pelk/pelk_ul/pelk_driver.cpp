/*
 * Reads and writes device words and blocks through ioctl requests on the kernel driver's two nodes
 * for a PCI function. pelk_driver_open picks the node, fills the handle and attaches a transport
 * table, through which later accesses reach the functions here. A CR handle keeps the
 * configuration node as its reserve; if the CR node cannot be opened or gives no slot, the
 * configuration node becomes the main path instead. On the CR path a write may set need_flush in
 * the shared context, and the next word read then runs the flush first, at the slot address
 * computed during the open.
 */
#include "pelk/pelk_ul/pelk_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pelk/pelk_ul/pelk_devices.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_pcicr.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

// Base of the slot words used by the flush: slot number 3 from the driver, for example, gives
// 0xf0384 + 4 * 3 = 0xf0390.
const u_int32_t kSlotBase = 0xf0384;

// Closes the reserve's descriptor too, because the reserve table has no close entry of its own.
// Both end as -1, so a second call closes nothing.
int driver_close(mfile* mf)
{
    if (mf->bar_virtual_addr) {
        // Driver handles never map; nothing to unmap.
        mf->bar_virtual_addr = nullptr;
    }
    if (mf->fd > 0)
        close(mf->fd);
    if (mf->res_fd > 0)
        close(mf->res_fd);
    mf->fd = mf->res_fd = -1;
    return 0;
}

// Only a configuration handle with vsec_supp uses the driver's buffer requests; other handles go
// word by word. The data consists of whole words, so a length that is no multiple of 4 is refused
// before any access.
int driver_block_op(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len, bool write)
{
    if (byte_len % 4) {
        errno = EINVAL;
        return -1;
    }
    if (mf->tp != QORV_PCICONF || !mf->vsec_supp) {
        return write ? mwrite_chunk_as_multi_mwrite4(mf, offset, data, byte_len)
                     : mread_chunk_as_multi_mread4(mf, offset, data, byte_len);
    }
    if (byte_len <= 0)
        return byte_len;
    int left = byte_len;
    char* pos = (char*)data;
    while (left > 0) {
        // One record holds 256 bytes, so 600 bytes go as 256, 256 and 88. If a later request
        // fails, the earlier pieces have already been moved.
        int chunk = left > QORV_BUFFER_MAX ? QORV_BUFFER_MAX : left;
        if (write) {
            qorv_write4_buffer_st rec;
            memset(&rec, 0, sizeof(rec));
            rec.address_space = (u_int32_t)mf->address_space;
            rec.offset = offset;
            rec.size = chunk;
            memcpy(rec.data, pos, (size_t)chunk);
            if (ioctl(mf->fd, QORV_WRITE4_BUFFER, &rec) < 0)
                return -1;
        } else {
            qorv_read4_buffer_st rec;
            memset(&rec, 0, sizeof(rec));
            rec.address_space = (u_int32_t)mf->address_space;
            rec.offset = offset;
            rec.size = chunk;
            if (ioctl(mf->fd, QORV_READ4_BUFFER, &rec) < 0)
                return -1;
            memcpy(pos, rec.data, (size_t)chunk);
        }
        pos += chunk;
        offset += (unsigned)chunk;
        left -= chunk;
    }
    return byte_len;
}

}  // namespace

int pelk_driver_mread4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    qorv_read4_st rec = {(u_int32_t)mf->address_space, offset, 0};
    if (ioctl(mf->fd, QORV_READ4, &rec) < 0)
        return -1;
    *value = rec.data;
    return 4;
}

int pelk_driver_mwrite4(mfile* mf, unsigned int offset, u_int32_t value)
{
    qorv_write4_st rec = {(u_int32_t)mf->address_space, offset, value};
    return ioctl(mf->fd, QORV_WRITE4, &rec) < 0 ? -1 : 4;
}

// need_flush is cleared only after the flush succeeded, so a failed flush is tried again on the
// next read. A failed flush gives 0 and a failed read gives -1: compare the result with 4.
int pelk_driver_cr_mread4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    if (mf->ul_ctx->need_flush) {
        if (qorv_driver_arvexa_flush(mf))
            return 0;
        mf->ul_ctx->need_flush = 0;
    }
    return pelk_driver_mread4(mf, offset, value);
}

int pelk_driver_cr_mwrite4(mfile* mf, unsigned int offset, u_int32_t value)
{
    if (pelk_driver_mwrite4(mf, offset, value) != 4)
        return 0;
    // Reached only after a successful write. While arvexa_flush is 0, as the open first sets it,
    // no flush is requested.
    mf->ul_ctx->need_flush = mf->ul_ctx->arvexa_flush;
    return 4;
}

int driver_mread4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return driver_block_op(mf, offset, data, byte_len, false);
}

int driver_mwrite4_block(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return driver_block_op(mf, offset, data, byte_len, true);
}

// Bounded: a device that went away never clears the slot word.
int qorv_driver_arvexa_flush(mfile* mf)
{
    // The flush must use the plain word functions: pelk_driver_cr_mread4 would see need_flush
    // still set and call the flush again without end.
    if (pelk_driver_mwrite4(mf, mf->arvexa_wa_slot, 0) != 4)
        return -1;
    for (int i = 1; i <= PELK_FLUSH_MAX_POLLS; ++i) {
        u_int32_t v = 1;
        if (pelk_driver_mread4(mf, mf->arvexa_wa_slot, &v) != 4)
            return -1;
        if (v == 0)
            return 0;
        // Sleeping 1 ms only after each 16th poll lets a quick device finish without delay, while
        // a slow one does not keep the CPU busy throughout.
        if (i % 16 == 0)
            usleep(1000);
    }
    errno = ETIMEDOUT;
    return -1;
}

int qorv_driver_vpd_read4(mfile* mf, unsigned int offset, u_int8_t value[4])
{
    // The request needs the configuration node, so a handle of another type is switched to its
    // reserve for the call. It is switched back before rc is examined, so a failed request does
    // not leave the handle on the wrong node.
    bool swapped = mf->tp != QORV_PCICONF;
    if (swapped)
        mpci_change(mf);
    qorv_vpd_read4_st rec = {offset, 0, 0};
    int rc = ioctl(mf->fd, QORV_VPD_READ4, &rec);
    if (swapped)
        mpci_change(mf);
    if (rc < 0)
        return rc;
    memcpy(value, &rec.data, 4);
    return 0;
}

const pelk_transport pelk_transport_driver_cr = {
    pelk_driver_cr_mread4, pelk_driver_cr_mwrite4, driver_mread4_block, driver_mwrite4_block, nullptr, driver_close,
};

const pelk_transport pelk_transport_driver_conf = {
    pelk_driver_mread4, pelk_driver_mwrite4, driver_mread4_block, driver_mwrite4_block, nullptr, driver_close,
};

// Behind a CR node the configuration node moves blocks word by word.
const pelk_transport pelk_transport_driver_reserve = {
    pelk_driver_mread4,
    pelk_driver_mwrite4,
    mread_chunk_as_multi_mread4,
    mwrite_chunk_as_multi_mwrite4,
    nullptr,
    nullptr,
};

int pelk_driver_open(mfile* mf, MType parsed, unsigned domain, unsigned bus, unsigned dev, unsigned func)
{
    ul_ctx_t* ctx = mf->ul_ctx;
    char cr_node[64], conf_node[64];
    snprintf(cr_node, sizeof(cr_node), "/dev/%4.4x:%2.2x:%2.2x.%1.1x_qorvcr", domain, bus, dev, func);
    snprintf(conf_node, sizeof(conf_node), "/dev/%4.4x:%2.2x:%2.2x.%1.1x_qorvconf", domain, bus, dev, func);
    ctx->arvexa_flush = 0;
    ctx->need_flush = 0;
    ctx->via_driver = 1;

    if (parsed == QORV_DRIVER_CR) {
        mf->fd = open(cr_node, O_RDWR | O_SYNC | O_CLOEXEC);
        if (mf->fd >= 0) {
            mf->tp = QORV_PCI;
            pelk_use_transport(mf, &pelk_transport_driver_cr, PELK_MAIN_TRANSPORT);
            u_int32_t slot = 0;
            // The flush needs the slot's address, so without a slot number the CR node is given up
            // and the open goes on to the configuration node.
            if (ioctl(mf->fd, QORV_GET_SLOT, &slot) >= 0) {
                mf->arvexa_wa_slot = kSlotBase + 4 * slot;
                int sig = pelk_check_signature(mf);
                // init_dev_info_ul may change errno, so the value left by the signature check is
                // kept across it for the caller.
                int sig_errno = errno;
                init_dev_info_ul(mf, cr_node, domain, bus, dev, func);
                errno = sig_errno;
                // A failed signature check ends the open; it does not fall back to the
                // configuration node.
                if (sig != 0) {
                    if (sig == 1)
                        errno = EIO;  // the node does not reach the device
                    driver_close(mf);
                    return -1;
                }
                mf->res_fd = open(conf_node, O_RDWR | O_SYNC | O_CLOEXEC);
                if (mf->res_fd < 0)
                    return -1;
                mf->res_tp = QORV_PCICONF;
                pelk_use_transport(mf, &pelk_transport_driver_reserve, PELK_RESERVE_TRANSPORT);
                return 0;
            }
            close(mf->fd);
            mf->fd = -1;
            if (mf->dinfo) {
                mdevices_info_destroy(mf->dinfo, 1);
                mf->dinfo = nullptr;
            }
        }
    }

    mf->fd = open(conf_node, O_RDWR | O_SYNC | O_CLOEXEC);
    if (mf->fd < 0)
        return -1;
    qorv_params params;
    memset(&params, 0, sizeof(params));
    if (ioctl(mf->fd, QORV_PARAMS, &params) < 0) {
        pelk_diag(stderr, "-E- Failed to get Device PARAMS!\n");
        return -1;
    }
    mf->vsec_supp = (int)params.vendor_specific_cap;
    if (mf->vsec_supp) {
        mf->vsec_cap_mask |= 0x10f;
        // Each word and buffer request carries this address space in its record.
        mf->address_space = AS_CR_SPACE;
    }
    pelk_use_transport(mf, &pelk_transport_driver_conf, PELK_MAIN_TRANSPORT);
    mf->tp = QORV_PCICONF;
    init_dev_info_ul(mf, conf_node, domain, bus, dev, func);
    return 0;
}
