/*
 * Reaches device registers through a few words of PCI configuration space. Open looks for the
 * vendor-specific capability, records in vsec_cap_mask which address spaces it accepts, and
 * installs the gateway operations only when the required ones all answered, otherwise the legacy
 * ones. A gateway access takes the semaphore, selects the address space, exchanges address and
 * data words and releases the semaphore. Those registers are shared by the device's users, so they
 * must not be touched without the semaphore. Word operations take it per word, block operations
 * once per block.
 */
#include "pelk/pelk_ul/pelk_pciconf.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "dev_mgt/family_ids.h"
#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_lock.h"
#include "pelk/pelk_ul/pelk_ul.h"

namespace {

const u_int32_t kFlagBit = 0x80000000u;
// Reading this from the legacy address register, in place of the address just written, marks the
// register as one that does not read back.
const u_int32_t kLegacyAddrNoReadback = 0xbadacce5;

// A short transfer counts as an error just like a failed one, but only a negative result carries
// an errno worth reporting. A null what suppresses the message.
int conf_read4(mfile* mf, u_int32_t where, u_int32_t* value, const char* what)
{
    ssize_t n = pread(mf->fd, value, 4, where);
    if (n != 4) {
        if (n < 0 && what)
            pelk_diag_errno(what);
        return ME_PCI_READ_ERROR;
    }
    return ME_OK;
}

int conf_write4(mfile* mf, u_int32_t where, u_int32_t value, const char* what)
{
    ssize_t n = pwrite(mf->fd, &value, 4, where);
    if (n != 4) {
        if (n < 0 && what)
            pelk_diag_errno(what);
        return ME_PCI_WRITE_ERROR;
    }
    return ME_OK;
}

// The gateway semaphore, counted as held by the process from the take attempt
// to the release.
int take_gateway(mfile* mf)
{
    kivo_device_hold_begin();
    int rc = pelk_pciconf_cap9_sem(mf, 1);
    if (rc)
        kivo_device_hold_end();
    return rc;
}

int release_gateway(mfile* mf)
{
    int rc = pelk_pciconf_cap9_sem(mf, 0);
    kivo_device_hold_end();
    return rc;
}

// A failed gateway operation leaves its own reason in errno, never a stale one.
void set_errno_of(int rc)
{
    if (rc == ME_SEM_LOCKED)
        errno = EBUSY;
    else if (rc == ME_PCI_IFC_TOUT)
        errno = ETIMEDOUT;
    else if (rc != ME_OK)
        errno = EIO;
}

// Moves the block under one semaphore take and returns the bytes completed, which can be fewer
// than asked: with byte_len 12 and a failure on the third word it returns 8 and sets errno. -1
// means that no word was tried.
int block_op_pciconf(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len, int rw)
{
    if (byte_len % 4) {
        errno = EINVAL;
        return -1;
    }
    int rc = take_gateway(mf);
    if (rc) {
        set_errno_of(rc);
        return -1;
    }
    int done = 0;
    rc = pelk_pciconf_set_addr_space(mf, (u_int16_t)mf->address_space);
    if (rc != ME_OK) {
        release_gateway(mf);
        set_errno_of(rc);
        return -1;
    }
    for (int i = 0; i < byte_len / 4; ++i) {
        rc = pelk_pciconf_rw(mf, offset + 4u * (unsigned)i, &data[i], rw);
        if (rc != ME_OK)
            break;
        done += 4;
    }
    release_gateway(mf);
    // errno is set after the release, whose own system calls could overwrite it.
    set_errno_of(rc);
    return done;
}

// The legacy window's address register is probed only on the family's own
// functions: a write to offset 0x58 of another device could change its state.
bool is_family_function(mfile* mf)
{
    u_int16_t vendor = 0;
    return pread(mf->fd, &vendor, 2, 0) == 2 && vendor == FAMILY_PCI_VENDOR_ID;
}

}  // namespace

// Spaces 1 to 7 use the bit of their own number, while 10 and 15 are packed into bits 8 and 9. Any
// other number gives bit 0, which open sets once it has probed the gateway.
u_int32_t pelk_space_bit(int space)
{
    switch (space) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: return 1u << space;
        case 10: return 1u << 8;
        case 15: return 1u << 9;
        default: return 1u;
    }
}

// Walks the whole list: a list that loops is broken, and such a device is
// treated as having none of its capabilities.
int pci_find_capability(mfile* mf, int cap_id)
{
    // One slot per possible value of the 8-bit pointer. If the entry at 0x40 links to 0x60 and
    // that one back to 0x40, the result is 0 even when a match was already found.
    unsigned char visited[256] = {0};
    int fdlock = mf->ul_ctx->fdlock;
    int found = 0;
    u_int8_t ptr = 0;
    if (flock_int(fdlock, LOCK_EX))
        return 0;
    ssize_t n = pread(mf->fd, &ptr, 1, 0x34);
    flock_int(fdlock, LOCK_UN);
    if (n != 1)
        return 0;
    while (ptr >= 0x40) {
        if (visited[ptr])
            return 0;
        visited[ptr] = 1;
        u_int8_t cap[2];
        if (flock_int(fdlock, LOCK_EX))
            return 0;
        n = pread(mf->fd, cap, 2, ptr);
        flock_int(fdlock, LOCK_UN);
        if (n != 2)
            return 0;
        if (cap[0] == cap_id && !found)
            found = ptr;
        ptr = cap[1];
    }
    return found;
}

// Takes the semaphore by writing a ticket from the counter register into it while it reads 0, then
// reading it back: if another process wrote later, the values differ and the loop goes on. A held
// semaphore costs a 1 ms sleep per attempt, so giving up on one takes at least about two seconds.
// Unlocking writes 0 without looking at the holder, so call it only after a successful take or to
// clear a stale one.
int pelk_pciconf_cap9_sem(mfile* mf, int lock)
{
    u_int32_t sem_addr = mf->vsec_addr + PCICONF_SEMAPHORE;
    if (!lock)
        return conf_write4(mf, sem_addr, 0, "unlock semaphore");
    // A ticket of 0 would read back as a free semaphore: it never counts as held.
    u_int32_t ticket = 0;
    u_int32_t sem = 0;
    for (int attempt = 0; attempt < PCICONF_MAX_ATTEMPTS; ++attempt) {
        int rc = conf_read4(mf, sem_addr, &sem, "read counter");
        if (rc)
            return rc;
        if (sem == 0) {
            rc = conf_read4(mf, mf->vsec_addr + PCICONF_COUNTER, &ticket, "read counter");
            if (rc)
                return rc;
            if (ticket != 0) {
                rc = conf_write4(mf, sem_addr, ticket, "write counter to semaphore");
                if (rc)
                    return rc;
                rc = conf_read4(mf, sem_addr, &sem, "read counter");
                if (rc)
                    return rc;
            }
        } else {
            usleep(1000);
        }
        if (ticket != 0 && sem == ticket)
            return ME_OK;
    }
    return ME_SEM_LOCKED;
}

int pelk_pciconf_set_addr_space(mfile* mf, u_int16_t space)
{
    u_int32_t where = mf->vsec_addr + PCICONF_SPACE_STATUS;
    u_int32_t val = 0;
    int rc = conf_read4(mf, where, &val, "read domain");
    if (rc)
        return rc;
    val = (val & 0xffff0000u) | space;
    rc = conf_write4(mf, where, val, "write domain");
    if (rc)
        return rc;
    rc = conf_read4(mf, where, &val, "read status");
    if (rc)
        return rc;
    // The top three bits of the word read back tell whether the space was accepted: 0x20000002
    // gives 1 and succeeds, 0x00000002 gives 0 and is refused.
    return (val >> 29) ? ME_OK : ME_PCI_SPACE_NOT_SUPPORTED;
}

int pelk_pciconf_wait_on_flag(mfile* mf, u_int8_t expected)
{
    for (int i = 1; i <= PCICONF_MAX_ATTEMPTS; ++i) {
        u_int32_t val = 0;
        int rc = conf_read4(mf, mf->vsec_addr + PCICONF_ADDR, &val, "read flag");
        if (rc)
            return rc;
        if (((val >> 31) & 1u) == expected)
            return ME_OK;
        // Polls run in bursts of 16 with a 1 ms pause between, so 2049 attempts include 128 pauses
        // and end with one last poll.
        if (i % 16 == 0)
            usleep(1000);
    }
    return ME_PCI_IFC_TOUT;
}

int pelk_pciconf_rw(mfile* mf, unsigned int offset, u_int32_t* data, int rw)
{
    if (offset >= (1u << 30))
        return ME_BAD_PARAMS;
    u_int32_t addr_reg = mf->vsec_addr + PCICONF_ADDR;
    u_int32_t data_reg = mf->vsec_addr + PCICONF_DATA;
    int rc;
    // A read sends the address with the flag clear and waits for the device to set it. The data
    // register is read even after a timeout, but then the wait's error is the one returned.
    if (rw == 0) {
        rc = conf_write4(mf, addr_reg, offset & ~kFlagBit, "write offset");
        if (rc)
            return rc;
        int wait_rc = pelk_pciconf_wait_on_flag(mf, 1);
        rc = conf_read4(mf, data_reg, data, "read value");
        return wait_rc ? wait_rc : rc;
    }
    // The data must be in place before the address, because the address word with the flag set
    // starts the write: offset 0xf0014 goes out as 0x800f0014, and the device clears the flag when
    // done.
    rc = conf_write4(mf, data_reg, *data, "write value");
    if (rc)
        return rc;
    rc = conf_write4(mf, addr_reg, offset | kFlagBit, "write offset");
    if (rc)
        return rc;
    return pelk_pciconf_wait_on_flag(mf, 0);
}

int pelk_pciconf_send_pci_cmd_int(mfile* mf, int space, unsigned int offset, u_int32_t* data, int rw)
{
    int rc = take_gateway(mf);
    if (rc)
        return rc;
    rc = pelk_pciconf_set_addr_space(mf, (u_int16_t)space);
    if (rc == ME_OK)
        rc = pelk_pciconf_rw(mf, offset, data, rw);
    // Released on every path: no operation leaves the semaphore taken.
    int release_rc = release_gateway(mf);
    return rc ? rc : release_rc;
}

int pelk_pciconf_mread4(mfile* mf, unsigned int offset, u_int32_t* value)
{
    int rc = pelk_pciconf_send_pci_cmd_int(mf, mf->address_space, offset, value, 0);
    set_errno_of(rc);
    return rc == ME_OK ? 4 : -1;
}

int pelk_pciconf_mwrite4(mfile* mf, unsigned int offset, u_int32_t value)
{
    int rc = pelk_pciconf_send_pci_cmd_int(mf, mf->address_space, offset, &value, 1);
    set_errno_of(rc);
    return rc == ME_OK ? 4 : -1;
}

int mread4_block_pciconf(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return block_op_pciconf(mf, offset, data, byte_len, 0);
}

int mwrite4_block_pciconf(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len)
{
    return block_op_pciconf(mf, offset, data, byte_len, 1);
}

int pelk_pciconf_close(mfile* mf)
{
    u_int32_t id = 0;
    int rc = mf->ul_ctx->ops.mread4(mf, CR_HW_ID_ADDR, &id) == 4 ? 0 : 1;
    if (mf->fd > 0) {
        close(mf->fd);
        mf->fd = -1;
    }
    return rc;
}

const pelk_transport pelk_transport_gateway = {
    pelk_pciconf_mread4, pelk_pciconf_mwrite4, mread4_block_pciconf, mwrite4_block_pciconf, nullptr, pelk_pciconf_close,
};

int pelk_pciconf_open(mfile* mf, const char* path, u_int32_t adv_opt)
{
    ul_ctx_t* ctx = mf->ul_ctx;
    mf->fd = open(path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (mf->fd < 0)
        return -1;
    mf->tp = QORV_PCICONF;

    int cap = pci_find_capability(mf, PCI_CAP_VENDOR_SPECIFIC);
    if (cap) {
        mf->vsec_addr = (u_int32_t)cap;
        mf->vsec_supp = 1;
        // Must come before the take, which would otherwise wait in vain on the stale ticket.
        if (adv_opt & PELK_OPEN_CLEAR_SEMAPHORE)
            pelk_pciconf_cap9_sem(mf, 0);
        if (take_gateway(mf)) {
            close(mf->fd);
            mf->fd = -1;
            errno = EBUSY;
            return -1;
        }
        static const int kProbeOrder[] = {3, 4, 5, 6, 7, 15, 1, 10, 2};
        for (int space : kProbeOrder)
            if (pelk_pciconf_set_addr_space(mf, (u_int16_t)space) == ME_OK)
                mf->vsec_cap_mask |= pelk_space_bit(space);
        mf->vsec_cap_mask |= 1u;
        release_gateway(mf);
    }

    // Spaces 1, 2 and 10 give 0x2, 0x4 and 0x100, which with bit 0 make the required 0x107. If one
    // is missing the legacy window is used, although vsec_supp stays 1.
    if (mf->vsec_supp && (mf->vsec_cap_mask & PCICONF_REQUIRED_SPACES) == PCICONF_REQUIRED_SPACES) {
        mf->address_space = AS_CR_SPACE;
        pelk_use_transport(mf, &pelk_transport_gateway, PELK_MAIN_TRANSPORT);
    } else {
        pelk_use_transport(mf, &pelk_transport_legacy, PELK_MAIN_TRANSPORT);
        if (is_family_function(mf)) {
            u_int32_t probe = CR_HW_ID_ADDR;
            u_int32_t back = 0;
            if (pwrite(mf->fd, &probe, 4, PCICONF_LEGACY_ADDR) == 4 &&
                pread(mf->fd, &back, 4, PCICONF_LEGACY_ADDR) == 4 && back == kLegacyAddrNoReadback)
                ctx->wo_addr = 1;
        }
    }
    return 0;
}
