/*
 * Accesses registers as big-endian words in a mapped 1 MiB window. Open installs the mapped
 * operations, maps the window, checks the hardware id word through it, and only then takes over
 * the descriptors and operations of a companion configuration handle. On devices that need it, a
 * write just marks the handle and the next read first flushes, through a word that must read back
 * as 0. The word operations return 0 on failure, not -1, so callers should compare with 4.
 */
#include "pelk/pelk_ul/pelk_pcicr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/pelk_driver.h"
#include "pelk/pelk_ul/pelk_lock.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

const unsigned long kPciMmapIoctl = 0x50434902;
const u_int32_t kNoDevice = 0xbadacce5;
const u_int32_t kAllOnes = 0xffffffff;
const u_int32_t kWorkingWindow = 0xbad0cafe;
const char kDevMem[] = "/dev/mem";

// Rounds down to a whole word, so 0xfffff addresses the last word at 0xffffc. The range check is
// left to the caller.
volatile u_int32_t* word_at(void* window, unsigned int offset)
{
    return (volatile u_int32_t*)((char*)window + (offset & ~3u));
}

// Signature check; `strict` keeps only devices of the table (the /dev/mem case).
int check_signature(mfile* mf, bool strict)
{
    u_int32_t word = 0;
    if (mf->ul_ctx->ops.mread4(mf, CR_HW_ID_ADDR, &word) != 4) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    // Reads of a PCI device that does not respond usually return all ones, so such a word says
    // nothing about the hardware.
    if (word == kNoDevice || word == kAllOnes)
        return 1;
    if (strict) {
        if (dm_model_of_hw(word & 0xffff, (word >> 16) & 0xff).info.dm_id == DeviceUnknown)
            return 1;
    }
    const char* env = getenv("ARVEXA_FLUSH");
    if (word == kWorkingWindow || (env && strcmp(env, "0") == 0) || mf->tp != QORV_PCI || !dm_cr_flush_needed(word))
        return 0;
    mf->ul_ctx->arvexa_flush = 1;
    int rc = mf->ul_ctx->via_driver ? qorv_driver_arvexa_flush(mf)
                                    : pelk_arvexa_flush(mf->bar_virtual_addr, mf->ul_ctx->fdlock);
    return rc == 0 ? 0 : -1;
}

// Keeps the errno of the failure that led here, since munmap and close may change it. Clearing
// both fields makes a second call harmless.
void unmap_and_close(mfile* mf)
{
    int saved = errno;
    if (mf->bar_virtual_addr) {
        munmap(mf->bar_virtual_addr, PCICR_WINDOW_SIZE);
        mf->bar_virtual_addr = nullptr;
    }
    if (mf->fd > 0)
        close(mf->fd);
    mf->fd = -1;
    errno = saved;
}

// Takes over the companion configuration handle as the reserve transport.
void adopt_companion(mfile* mf, const char* conf_name, u_int32_t adv_opt)
{
    // A companion that cannot be opened is not an error: the mapped handle then simply has no
    // reserve transport.
    mfile* conf = mopen_ul_int(conf_name, adv_opt);
    if (!conf)
        return;
    ul_ctx_t* ctx = mf->ul_ctx;
    mf->res_fd = conf->fd;
    mf->res_tp = conf->tp;
    mf->vsec_addr = conf->vsec_addr;
    mf->vsec_supp = conf->vsec_supp;
    mf->vsec_cap_mask = conf->vsec_cap_mask;  // the spaces the reserve transport can select
    mf->address_space = conf->address_space;
    ctx->res_fdlock = conf->ul_ctx->fdlock;
    pelk_use_transport(mf, &conf->ul_ctx->ops, PELK_RESERVE_TRANSPORT);
    // The two descriptors now belong to the mapped handle.
    conf->fd = -1;
    conf->ul_ctx->fdlock = 0;
    // Clearing the descriptors and the close operation keeps pelk_free_handle from closing what mf
    // now uses. The operations were handed over before this, while the table was still complete.
    conf->ul_ctx->ops.mclose = nullptr;
    pelk_free_handle(conf);
}

}  // namespace

int pelk_check_signature(mfile* mf)
{
    return check_signature(mf, false);
}

int pelk_pcicr_mread4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    if (offset >= PCICR_WINDOW_SIZE) {
        errno = EINVAL;
        return 0;
    }
    ul_ctx_t* ctx = mf->ul_ctx;
    if (ctx->need_flush) {
        if (pelk_arvexa_flush(mf->bar_virtual_addr, ctx->fdlock))
            return 0;
        // Cleared only after a successful flush, so a failed one is tried again by the next read.
        ctx->need_flush = 0;
    }
    *value = __builtin_bswap32(*word_at(mf->bar_virtual_addr, offset));
    return 4;
}

int pelk_pcicr_mwrite4(mfile* mf, unsigned int offset, u_int32_t value)
{
    if (offset >= PCICR_WINDOW_SIZE) {
        errno = EINVAL;
        return 0;
    }
    *word_at(mf->bar_virtual_addr, offset) = __builtin_bswap32(value);
    mf->ul_ctx->need_flush = mf->ul_ctx->arvexa_flush;
    return 4;
}

// Writes 0 to the flush word and polls until it reads 0, under the device lock. It pauses 1 ms
// after every 16 polls, so a timeout comes after 4096 polls and 256 pauses.
int pelk_arvexa_flush(void* window, int fdlock)
{
    if (flock_int(fdlock, LOCK_EX))
        return -1;
    volatile u_int32_t* flush = word_at(window, PCICR_FLUSH_ADDR);
    *flush = 0;
    bool cleared = false;
    for (int i = 1; i <= PELK_FLUSH_MAX_POLLS && !cleared; ++i) {
        cleared = *flush == 0;
        if (!cleared && i % 16 == 0)
            usleep(1000);
    }
    int rc = flock_int(fdlock, LOCK_UN);
    // Set after the unlock, so that the unlock cannot replace the timeout as the reported cause.
    if (!cleared)
        errno = ETIMEDOUT;
    return cleared ? rc : -1;
}

int pelk_pcicr_close(mfile* mf)
{
    unmap_and_close(mf);
    if (mf->res_fd > 0)
        close(mf->res_fd);
    mf->res_fd = -1;
    return 0;
}

const pelk_transport pelk_transport_mapped = {
    pelk_pcicr_mread4, pelk_pcicr_mwrite4, mread_chunk_as_multi_mread4, mwrite_chunk_as_multi_mwrite4,
    nullptr,           pelk_pcicr_close,
};

int pelk_pcicr_open(mfile* mf, const char* name, const char* conf_name, off_t offset, int ioctl_needed,
                    u_int32_t adv_opt)
{
    ul_ctx_t* ctx = mf->ul_ctx;
    mf->tp = QORV_PCI;
    mf->bar_virtual_addr = nullptr;
    ctx->arvexa_flush = 0;
    ctx->need_flush = 0;
    // Needed before the signature check, which reads through the handle's operation table.
    pelk_use_transport(mf, &pelk_transport_mapped, PELK_MAIN_TRANSPORT);

    bool dev_mem = strcmp(name, kDevMem) == 0;
    // Physical memory is mapped only at a BAR start: a non-zero, 1 MiB-aligned address.
    if (dev_mem && (offset == 0 || (offset & (PCICR_WINDOW_SIZE - 1)))) {
        errno = EINVAL;
        return -1;
    }
    mf->fd = open(name, O_RDWR | O_SYNC | O_CLOEXEC);
    if (mf->fd < 0)
        return -1;
    if (ioctl_needed && ioctl(mf->fd, kPciMmapIoctl) < 0) {
        unmap_and_close(mf);
        return -1;
    }
    void* window = mmap(nullptr, PCICR_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, mf->fd, offset);
    if (window == MAP_FAILED) {
        unmap_and_close(mf);
        return -1;
    }
    // Stored only once the mapping is known to be good, because unmap_and_close unmaps any
    // non-null pointer.
    mf->bar_virtual_addr = window;
    int rc = check_signature(mf, dev_mem);
    if (rc != 0) {
        unmap_and_close(mf);
        return rc;
    }
    if (conf_name)
        adopt_companion(mf, conf_name, adv_opt);
    return 0;
}
