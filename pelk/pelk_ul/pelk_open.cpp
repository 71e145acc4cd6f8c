// Opening and closing a device handle: the name decides the transport, with
// fallbacks from the memory mapping to the configuration gateway.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "pelk/pelk_ul/pelk_devices.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_driver.h"
#include "pelk/pelk_ul/pelk_ib.h"
#include "pelk/pelk_ul/pelk_lock.h"
#include "pelk/pelk_ul/pelk_names.h"
#include "pelk/pelk_ul/pelk_pciconf.h"
#include "pelk/pelk_ul/pelk_pcicr.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

// The numbers as pelk_parse_name returned them, already within range.
struct PciAddr {
    unsigned domain, bus, dev, func;
};

// BAR0 start from the sysfs "resource" file: valid when the region is exactly the 1 MiB window.
bool bar0_from_sysfs(const PciAddr& a, off_t* offset)
{
    char path[128];
    snprintf(path, sizeof(path), "/sys/bus/pci/devices/%4.4x:%2.2x:%2.2x.%1.1x/resource", a.domain, a.bus, a.dev,
             a.func);
    FILE* f = fopen(path, "r");
    unsigned long long start = 0, end = 0, flags = 0;
    int n = 0;
    if (f) {
        // The first line of the sysfs file describes region 0. n stays 0 when the file cannot be
        // opened, so one test below covers a missing file and an unreadable line.
        n = fscanf(f, "0x%llx 0x%llx 0x%llx", &start, &end, &flags);
        fclose(f);
    }
    // The end address is inclusive: a window that starts at 0xf0000000 must end at 0xf00fffff. An
    // all-ones start is refused as no address.
    if (n == 3 && end == start + 0xfffff && start != ~0ULL) {
        *offset = (off_t)start;
        return true;
    }
    errno = ENOENT;
    return false;
}

// BAR0 start from /proc/bus/pci/devices (domain 0 only).
bool bar0_from_proc(const PciAddr& a, off_t* offset)
{
    FILE* f = fopen("/proc/bus/pci/devices", "r");
    if (!f) {
        errno = ENXIO;
        return false;
    }
    char line[4048];
    bool found = false;
    while (fgets(line, sizeof(line), f)) {
        unsigned dfn = 0, vend = 0, irq = 0;
        unsigned long long base[7] = {0}, size[7] = {0};
        // A full line has 17 items: three leading numbers, seven bases and seven sizes. Lines with
        // 9 or 10 items are tolerated, but they carry no complete set of sizes and so cannot
        // supply the offset.
        int items = sscanf(line, "%x %x %x %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx %llx", &dfn,
                           &vend, &irq, &base[0], &base[1], &base[2], &base[3], &base[4], &base[5], &base[6], &size[0],
                           &size[1], &size[2], &size[3], &size[4], &size[5], &size[6]);
        if (items != 9 && items != 10 && items != 17) {
            pelk_diag(stderr, "proc: parse error (read only %d items)\n", items);
            pelk_diag(stderr, "the offending line in /proc/bus/pci/devices is \"%.*s\"\n", 4048, line);
            break;
        }
        // The first number packs the bus above bit 8, the device in bits 3 to 7 and the function
        // in bits 0 to 2. For example, 0x0318 is bus 3, device 3, function 0.
        if (((dfn >> 8) & 0xff) != a.bus || ((dfn >> 3) & 0x1f) != a.dev || (dfn & 0x7) != a.func)
            continue;
        if (items == 17 && size[1] == 0 && size[0] == 0x100000) {
            // base[1] supplies the upper 32 bits, and the low 20 bits of base[0] are cleared to
            // leave the start of a 1 MiB window. With base[0] 0xf000000c and base[1] 0 the offset
            // is 0xf0000000.
            unsigned long long off = (base[1] << 32) + (base[0] & ~0xfffffULL);
            if (off != ~0ULL) {
                *offset = (off_t)off;
                found = true;
            }
        }
        // The line of the wanted function ends the search whether or not its region was usable.
        break;
    }
    fclose(f);
    if (!found)
        errno = ENXIO;
    return found;
}

// Gives the handle the lock file of the transport `tp` in place of any it
// had; 0, or -1 (errno ENOLCK) when the lock file is refused and no access
// may be made.
int lock_for_transport(mfile* mf, const PciAddr& a, MType tp)
{
    // The old lock file is closed before the new one is opened, so the field never loses an open
    // descriptor. A refusal is stored as 0, the value for no lock, and reported only through the
    // return value.
    if (mf->ul_ctx->fdlock > 0)
        close(mf->ul_ctx->fdlock);
    const int fd = pelk_create_lock_file(a.domain, a.bus, a.dev, a.func, tp);
    mf->ul_ctx->fdlock = fd < 0 ? 0 : fd;
    return fd < 0 ? -1 : 0;
}

// Memory mapping of an address name, with the BAR0 search; 0 mapped, otherwise
// the caller falls back to the configuration gateway.
int open_mapped(mfile* mf, const PciAddr& a, const char* conf_path, u_int32_t adv_opt)
{
    char path[128];
    snprintf(path, sizeof(path), "/sys/bus/pci/devices/%4.4x:%2.2x:%2.2x.%1.1x/resource0", a.domain, a.bus, a.dev,
             a.func);
    // The resource0 file begins at the window itself, so its offset is 0. The later paths need the
    // BAR0 start address instead.
    int rc = pelk_pcicr_open(mf, path, conf_path, 0, 0, adv_opt);
    // 1 means the window does not reach the device. Another path to the same window would not
    // help, so the search ends and the caller turns to the configuration gateway.
    if (rc == 0 || rc == 1)
        return rc;
    off_t offset = 0;
    // The proc list is asked only for domain 0, because its lines are matched by bus, device and
    // function alone.
    if (!bar0_from_sysfs(a, &offset) && (a.domain != 0 || !bar0_from_proc(a, &offset)))
        return -1;
    snprintf(path, sizeof(path), "/proc/bus/pci/%4.4x:%2.2x/%2.2x.%1.1x", a.domain, a.bus, a.dev, a.func);
    rc = pelk_pcicr_open(mf, path, conf_path, offset, 1, adv_opt);
    if (rc == 0 || rc == 1)
        return rc;
    if (a.domain == 0) {
        snprintf(path, sizeof(path), "/proc/bus/pci/%2.2x/%2.2x.%1.1x", a.bus, a.dev, a.func);
        rc = pelk_pcicr_open(mf, path, conf_path, offset, 1, adv_opt);
        if (rc == 0 || rc == 1)
            return rc;
    }
    // The last resort maps physical memory at the BAR0 start found above.
    return pelk_pcicr_open(mf, "/dev/mem", conf_path, offset, 0, adv_opt);
}

int open_config_fallback(mfile* mf, const PciAddr& a, const char* conf_path, u_int32_t adv_opt)
{
    // Each transport has its own lock file, so a handle that was to use the memory mapping must
    // change locks before its first access through the gateway. If the new lock is refused, no
    // path is tried.
    if (mf->tp != QORV_PCICONF && lock_for_transport(mf, a, QORV_PCICONF) != 0)
        return -1;
    if (pelk_pciconf_open(mf, conf_path, adv_opt) == 0)
        return 0;
    char path[128];
    snprintf(path, sizeof(path), "/proc/bus/pci/%4.4x:%2.2x/%2.2x.%1.1x", a.domain, a.bus, a.dev, a.func);
    if (pelk_pciconf_open(mf, path, adv_opt) == 0)
        return 0;
    // The shorter proc path has no domain in it, so for another domain it would name a different
    // function.
    if (a.domain != 0)
        return -1;
    snprintf(path, sizeof(path), "/proc/bus/pci/%2.2x/%2.2x.%1.1x", a.bus, a.dev, a.func);
    return pelk_pciconf_open(mf, path, adv_opt);
}

mfile* fail_open(mfile* mf)
{
    // Freeing the handle closes descriptors and may change errno, which must still tell why the
    // open failed.
    int saved = errno;
    pelk_free_handle(mf);
    errno = saved;
    return nullptr;
}

}  // namespace

void pelk_free_handle(mfile* mf)
{
    // Takes a handle at any stage of opening, including one whose ul_ctx or dev_name could not be
    // allocated.
    if (!mf)
        return;
    ul_ctx_t* ctx = mf->ul_ctx;
    if (ctx) {
        // Once a transport is installed, its mclose does the closing. The plain close serves a
        // handle that failed before that.
        if (ctx->ops.mclose)
            ctx->ops.mclose(mf);
        else if (mf->fd > 0)
            close(mf->fd);
        // The lock files are closed after the transport, so the locks outlast its last access. 0
        // stands for no lock and is skipped.
        if (ctx->fdlock > 0)
            close(ctx->fdlock);
        if (ctx->res_fdlock > 0)
            close(ctx->res_fdlock);
        free(ctx);
    }
    if (mf->dinfo)
        mdevices_info_destroy(mf->dinfo, 1);
    free(mf->dev_name);
    free(mf);
}

mfile* mopen_ul_int(const char* name, u_int32_t adv_opt)
{
    if (geteuid() != 0) {
        errno = EACCES;
        return nullptr;
    }
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    mfile* mf = (mfile*)calloc(1, sizeof(mfile));
    if (!mf) {
        errno = ENOMEM;
        return nullptr;
    }
    // The zeroed context matters to pelk_free_handle: a null mclose means no transport yet, and 0
    // in the lock fields means no lock file.
    mf->ul_ctx = (ul_ctx_t*)calloc(1, sizeof(ul_ctx_t));
    mf->dev_name = strdup(name);
    mf->fd = mf->res_fd = mf->sock = -1;
    mf->mpci_change = mpci_change_ul;
    // Both allocations are tested together, since fail_open releases whichever one succeeded.
    if (!mf->ul_ctx || !mf->dev_name) {
        errno = ENOMEM;
        return fail_open(mf);
    }

    int force = 0;
    PciAddr a = {0, 0, 0, 0};
    MType tp = pelk_parse_name(name, &force, &a.domain, &a.bus, &a.dev, &a.func);
    if (tp == 0)
        return fail_open(mf);
    // Driver handles return here, before the support check, the lock file and init_dev_info_ul,
    // none of which this function does for them.
    if (tp == QORV_DRIVER_CR || tp == QORV_DRIVER_CONF) {
        if (pelk_driver_open(mf, tp, a.domain, a.bus, a.dev, a.func) != 0)
            return fail_open(mf);
        return mf;
    }
    mf->tp = tp;
    mf->flags = MDEVS_QELTOR_CR;
    // An in-band name has no PCI address, so the steps below, which all work on a PCI function, do
    // not apply.
    if (tp == QORV_IB)
        return pelk_inband_open(mf, name) == 0 ? mf : fail_open(mf);

    char fname[32];
    snprintf(fname, sizeof(fname), "%4.4x:%2.2x:%2.2x.%1.1x", a.domain, a.bus, a.dev, a.func);
    // The status is 0 or an errno value, which is handed on as it is.
    const int unsupported = pelk_supported_device_status(fname);
    if (unsupported != 0) {
        errno = unsupported;
        return fail_open(mf);
    }
    // Only a function that is there gets a lock file.
    if (lock_for_transport(mf, a, tp) != 0)
        return fail_open(mf);
    if (init_dev_info_ul(mf, name, a.domain, a.bus, a.dev, a.func) != 0) {
        // Makes sure that a null handle comes with a reason in errno.
        if (errno == 0)
            errno = ENODEV;
        return fail_open(mf);
    }

    char conf_path[128];
    snprintf(conf_path, sizeof(conf_path), "/sys/bus/pci/devices/%4.4x:%2.2x:%2.2x.%1.1x/config", a.domain, a.bus,
             a.dev, a.func);
    // A forced name is a canonical path, so it is opened directly as the file to use, with no
    // fallback to another path or transport.
    if (force) {
        int rc = tp == QORV_PCICONF ? pelk_pciconf_open(mf, name, adv_opt)
                                    : pelk_pcicr_open(mf, name, conf_path, 0, 0, adv_opt);
        if (rc != 0) {
            if (rc == 1)
                errno = EIO;  // the window does not reach the device
            return fail_open(mf);
        }
        return mf;
    }
    // Both -1 and 1 from open_mapped lead on to the gateway. For QORV_PCICONF the mapping is not
    // tried at all.
    if (tp == QORV_PCI && open_mapped(mf, a, conf_path, adv_opt) == 0)
        return mf;
    if (open_config_fallback(mf, a, conf_path, adv_opt) == 0)
        return mf;
    return fail_open(mf);
}

mfile* mopen_ul(const char* name)
{
    return mopen_ul_int(name, 0);
}

void pelk_use_transport(mfile* mf, const pelk_transport* t, pelk_transport_slot slot)
{
    pelk_transport& to = slot == PELK_MAIN_TRANSPORT ? mf->ul_ctx->ops : mf->ul_ctx->res;
    // The table is copied, so clearing entries for the reserve leaves the transport's own table
    // unchanged.
    to = *t;
    if (slot == PELK_RESERVE_TRANSPORT) {
        to.maccess_reg = nullptr;  // the reserve only moves words; the main transport closes
        to.mclose = nullptr;
    }
}

int mclose_ul(mfile* mf)
{
    pelk_free_handle(mf);
    return 0;
}

int mpci_change_ul(mfile* mf)
{
    // Trades the main and reserve transports, so a second call restores the first state. From tp
    // QORV_PCI with res_tp QORV_PCICONF, the handle comes out with the two exchanged. With no such
    // reserve it returns 0 and changes nothing.
    if (mf->res_tp == QORV_PCICONF) {
        mf->res_tp = QORV_PCI;
        mf->tp = QORV_PCICONF;
    } else if (mf->res_tp == QORV_PCI) {
        mf->res_tp = QORV_PCICONF;
        mf->tp = QORV_PCI;
    } else {
        return 0;
    }
    // Only the words move: closing and registers stay with the handle's own transport.
    ul_ctx_t* c = mf->ul_ctx;
    std::swap(c->ops.mread4, c->res.mread4);
    std::swap(c->ops.mwrite4, c->res.mwrite4);
    std::swap(c->ops.mread4_block, c->res.mread4_block);
    std::swap(c->ops.mwrite4_block, c->res.mwrite4_block);
    // The lock file and descriptor move along with the word functions, so each transport goes on
    // using its own pair.
    std::swap(c->fdlock, c->res_fdlock);
    std::swap(mf->fd, mf->res_fd);
    return 0;
}
