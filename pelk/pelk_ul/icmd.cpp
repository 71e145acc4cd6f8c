/*
 * Runs firmware commands through a device mailbox: it sets the opcode, fills in the data, raises a
 * busy bit, polls until the bit clears, then reads the status and the reply. Opening a handle
 * first finds the mailbox, its control word and its semaphore, through address spaces on a gateway
 * handle and through plain CR addresses otherwise. Each command runs under the per-device mutex
 * and holds the device semaphore, which is either a hardware word or an in-band lease. The
 * addresses and the semaphore ownership are kept in mf->icmd, so taking the semaphore or sending a
 * command opens the handle on demand.
 */
#include "pelk/pelk_ul/icmd.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "dev_mgt/device_models.h"
#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/fw_device_lock.h"
#include "pelk/pelk_ul/fw_sleep.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "pelk/pelk_ul/pelk_ib.h"

namespace {

// Gateway mailbox addresses (ICMD space) and the semaphore word (semaphore space).
const u_int32_t VCR_CMD_ADDR = 0x100000;
const u_int32_t VCR_CTRL_ADDR = 0x0;
const u_int32_t VCR_CMD_SIZE_ADDR = 0x1000;
const u_int32_t VCR_SEMAPHORE_ADDR = 0x0;

// In the CR mailbox the control word sits at byte 0x3fc (1020), so the largest command, 768 bytes,
// ends before it.
const u_int32_t LEGACY_MAX_CMD_SIZE = 768;
const u_int32_t CTRL_OFFSET_IN_MAILBOX = 0x3fc;

const u_int32_t CTRL_BUSY = 0x1;
const u_int32_t CTRL_DMA = 0x2;

const int SEMAPHORE_ATTEMPTS = 256;
const int MAX_POLLS = 5120;

// Where each hardware id keeps its semaphore, not-ready bit and ICMD base, and
// whether an in-band node of it leases its ICMD semaphore (the models whose
// resource locks have in-band semaphores: the ICMD resource lock then takes the
// same lease, so the mailbox and that lock exclude each other).
struct icmd_hw_entry {
    u_int16_t hw_id;
    u_int32_t semaphore_addr;
    u_int32_t not_ready_addr;
    u_int32_t not_ready_bit;
    u_int32_t icmd_base;
    bool in_band_lease;
};

constexpr size_t kIcmdModels = dm_count_models(DM_ICMD);

// One entry for each model with the mailbox, in row order.
constexpr std::array<icmd_hw_entry, kIcmdModels> icmd_entries()
{
    std::array<icmd_hw_entry, kIcmdModels> entries{};
    size_t n = 0;
    for (size_t i = 0; i < dm_model_count; ++i) {
        const device_model& m = g_models[i];
        if (!dm_model_has(m, DM_ICMD)) {
            continue;
        }
        // Only the first semaphore address of the model is used. The table is a compile-time
        // constant, so writing past kIcmdModels entries would fail the build instead of corrupting
        // memory.
        entries[n++] = {m.info.hw_dev_id,     m.hw_sem_addr[0], m.icmd.not_ready_addr,
                        m.icmd.not_ready_bit, m.icmd.base,      dm_model_has(m, DM_VSEC_SEM)};
    }
    return entries;
}

constexpr std::array<icmd_hw_entry, kIcmdModels> icmd_hw_table = icmd_entries();

// The first row with the id wins; null means the model has no ICMD mailbox row, which both open
// routes report as ME_ICMD_NOT_SUPPORTED.
const icmd_hw_entry* find_hw_entry(u_int32_t hw_id)
{
    for (const icmd_hw_entry& e : icmd_hw_table) {
        if (e.hw_id == hw_id) {
            return &e;
        }
    }
    return nullptr;
}

// Shared by all handles of the process, not kept per device.
std::atomic<int> increase_poll_time{0};

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...)
{
    // The variable is looked up on every call and only its presence counts, so an empty value
    // turns tracing on too.
    if (!getenv("KIVO_DEBUG")) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    pelk_vdiag(stderr, fmt, ap);
    va_end(ap);
}

u_int32_t process_semaphore_value()
{
    static const u_int32_t pid = (u_int32_t)getpid();
    return pid;
}

bool is_gateway(const mfile* mf)
{
    return icmd_uses_gateway(mf) != 0;
}

// One word in a gateway space. The access happens only when the space was really
// selected; space 2 is selected again afterwards on every handle.
int space_word(mfile* mf, int space, unsigned int offset, u_int32_t* value, bool write)
{
    // On a handle without address spaces the selection is skipped and the offset is used as a CR
    // address. That is why open_cr stores full addresses where open_gateway stores offsets within
    // a space.
    int rc = ME_OK;
    if (is_gateway(mf) && mset_addr_space(mf, space) != 0) {
        rc = ME_ICMD_STATUS_CR_FAIL;
    } else if (write) {
        rc = mwrite4(mf, offset, *value) == 4 ? ME_OK : ME_ICMD_STATUS_CR_FAIL;
    } else {
        rc = mread4(mf, offset, value) == 4 ? ME_OK : ME_ICMD_STATUS_CR_FAIL;
    }
    mset_addr_space(mf, AS_CR_SPACE);
    return rc;
}

// Mailbox transfer in the ICMD space (the buffer operations' byte order). The words
// travel through a copy: the buffer operations swap bytes in place, and a caller's
// bytes that are written but not read back must stay as the caller gave them.
int mailbox_transfer(mfile* mf, u_int8_t* data, int size, bool write)
{
    int rc = ME_OK;
    if (is_gateway(mf) && mset_addr_space(mf, AS_ICMD) != 0) {
        rc = ME_ICMD_STATUS_CR_FAIL;
    } else {
        // The size is rounded up to whole words: 5 bytes need (5 + 3) / 4 = 2 words, so the copy
        // has room for 8.
        std::vector<u_int32_t> words(((size_t)size + 3) / 4);
        u_int8_t* image = (u_int8_t*)words.data();
        int done;
        if (write) {
            memcpy(image, data, (size_t)size);
            done = mwrite_buffer(mf, (unsigned)mf->icmd.cmd_addr, image, size);
        } else {
            done = mread_buffer(mf, (unsigned)mf->icmd.cmd_addr, image, size);
            // The caller's buffer changes only after a complete read; a short one leaves it as it
            // was.
            if (done == size) {
                memcpy(data, image, (size_t)size);
            }
        }
        rc = done == size ? ME_OK : ME_ICMD_STATUS_CR_FAIL;
    }
    mset_addr_space(mf, AS_CR_SPACE);
    return rc;
}

// On in-band nodes that lease their semaphores the ICMD semaphore is the lease lock of
// address 0, the same lock the resource-lock library takes for the ICMD resource.
const u_int32_t LEASE_ICMD_SEMAPHORE = 0;

// Both conditions are needed: the device must answer that it supports the lock, and its model must
// be one that leases. Otherwise the hardware word is used.
bool uses_lease(const mfile* mf)
{
    return mf->icmd.ib_semaphore_lock_supported && mf->icmd.in_band_lease;
}

// One attempt at the lease: 1 taken, 0 busy, -1 refused.
int try_lease(mfile* mf)
{
    trace("VS_MAD SEM LOCK .. ");
    u_int32_t key = 0;
    int leased = 0;
    u_int8_t exponent = 0;
    const int rc =
        mib_semaphore_lock_vs_mad(mf, SMP_SEM_LOCK, LEASE_ICMD_SEMAPHORE, 0, &key, &leased, &exponent, SEM_LOCK_SET);
    if (rc != ME_OK && rc != ME_MAD_BUSY) {
        trace("Failed!\n");
        return -1;
    }
    // Busy shows up in two ways, as ME_MAD_BUSY or as a successful call that returns key 0. Both
    // let take_attempts try again, while other errors end its loop at once.
    if (rc != ME_OK || key == 0) {
        return 0;
    }
    trace("Succeeded!\n");
    // The key must be kept, because release_now has to present it to give the lease back.
    mf->icmd.lock_key = key;
    return 1;
}

// One attempt at the hardware word: true when taken.
bool try_word(mfile* mf, u_int32_t value)
{
    if (is_gateway(mf)) {
        // Every contender writes its own process id, and the one whose id reads back has the
        // semaphore. If we write 1234 and read 4321, another process holds it and this attempt
        // fails.
        u_int32_t read_back = 0;
        return MWRITE4_SEMAPHORE(mf, (unsigned)mf->icmd.semaphore_addr, value) == ME_OK &&
               MREAD4_SEMAPHORE(mf, (unsigned)mf->icmd.semaphore_addr, &read_back) == ME_OK && read_back == value;
    }
    // the hardware semaphore is taken by the read that returns 0
    u_int32_t word = 1;
    return mread4(mf, (unsigned)mf->icmd.semaphore_addr, &word) == 4 && word == 0;
}

// Sleeps a random 0 to 19 ms between tries so that contenders drift apart. With 256 attempts the
// sleeps add up to at most 256 * 19 = 4864 ms, on top of the device accesses, before
// ME_ICMD_STATUS_SEMAPHORE_TO.
int take_attempts(mfile* mf, u_int32_t value)
{
    for (int attempt = 0; attempt < SEMAPHORE_ATTEMPTS; ++attempt) {
        if (uses_lease(mf)) {
            const int got = try_lease(mf);
            if (got < 0) {
                return ME_ICMD_STATUS_ICMD_NOT_READY;
            }
            fw_sleep_ms(fw_random_ms(20));
            if (got > 0) {
                return ME_OK;
            }
        } else if (try_word(mf, value)) {
            return ME_OK;
        } else {
            fw_sleep_ms(fw_random_ms(20));
        }
    }
    return ME_ICMD_STATUS_SEMAPHORE_TO;
}

int release_now(mfile* mf)
{
    if (uses_lease(mf)) {
        // Key 0 means this handle has no lease, so there is nothing to send.
        if (mf->icmd.lock_key == 0) {
            return ME_OK;
        }
        trace("VS_MAD SEM Release .. ");
        u_int32_t key = 0;
        int leased = 0;
        u_int8_t exponent = 0;
        // A release counts only if the call succeeds and the returned key is 0. On failure
        // lock_key is left alone, so that a retry can still present it.
        if (mib_semaphore_lock_vs_mad(mf, SMP_SEM_RELEASE, LEASE_ICMD_SEMAPHORE, mf->icmd.lock_key, &key, &leased,
                                      &exponent, SEM_LOCK_SET) != ME_OK ||
            key != 0) {
            trace("Failed!\n");
            return ME_ICMD_STATUS_CR_FAIL;
        }
        trace("Succeeded!\n");
        mf->icmd.lock_key = 0;
        return ME_OK;
    }
    const int rc = is_gateway(mf)
                       ? MWRITE4_SEMAPHORE(mf, (unsigned)mf->icmd.semaphore_addr, 0)
                       : (mwrite4(mf, (unsigned)mf->icmd.semaphore_addr, 0) == 4 ? ME_OK : ME_ICMD_STATUS_CR_FAIL);
    return rc == ME_OK ? ME_OK : ME_ICMD_STATUS_CR_FAIL;
}

// The handle's ownership of the semaphore (took_semaphore) and the thread's hold
// begin and end together, here and in forget_semaphore only.
int take_semaphore_com(mfile* mf, u_int32_t value)
{
    trace("Taking semaphore...\n");
    // The hold starts before the first attempt, so there is no moment where the semaphore is taken
    // but kivo_signal_checkpoint could still end the thread. A handle that already owns the
    // semaphore starts no second hold, and a failed retake leaves its first one in place.
    const bool first = !mf->icmd.took_semaphore;
    if (first)
        kivo_device_hold_begin();
    const int rc = take_attempts(mf, value);
    if (rc == ME_OK) {
        mf->icmd.took_semaphore = 1;
        trace("Semaphore taken successfully...\n");
    } else if (first) {
        kivo_device_hold_end();
    }
    return rc;
}

// Changes only the bookkeeping and does not touch the device. Call it only while took_semaphore is
// set, or a hold would be ended that this handle never began.
void forget_semaphore(mfile* mf)
{
    mf->icmd.took_semaphore = 0;
    mf->icmd.lock_key = 0;
    kivo_device_hold_end();
}

// Releases the semaphore only when this handle holds it; a failed release is
// reported and leaves the semaphore (and the hold) with the handle, for a retry.
int clear_semaphore_com(mfile* mf)
{
    trace("Clearing semaphore\n");
    if (!mf->icmd.took_semaphore) {
        return ME_OK;
    }
    const int rc = release_now(mf);
    if (rc == ME_OK) {
        forget_semaphore(mf);
    }
    return rc;
}

// Only the gateway semaphore stores a value; the lease and the read-to-take word ignore it, hence
// 0.
int semaphore_value(const mfile* mf)
{
    return is_gateway(mf) ? (int)process_semaphore_value() : 0;
}

// A CR-space word, whatever space an earlier user (the CR dump's space 6) left selected.
int read_cr_word(mfile* mf, unsigned int offset, u_int32_t* value)
{
    return mread4_cr_space(mf, offset, value) == 4 ? ME_OK : ME_ICMD_STATUS_CR_FAIL;
}

int read_hw_id(mfile* mf, u_int32_t* hw_id)
{
    u_int32_t word = 0;
    // The id is the low half of the word. Without the mask, bits set in the upper half would keep
    // find_hw_entry from matching its 16-bit ids.
    if (read_cr_word(mf, CR_HW_ID_ADDR, &word) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    *hw_id = word & 0xffff;
    return ME_OK;
}

void query_host_memory_mailbox(mfile* mf)
{
    // The host-memory variant needs memory the provider never reports.
    if (get_mem_props(mf) != ME_OK) {
        mf->icmd.dma_icmd = 0;
    }
}

// Fills the handle from fixed offsets plus two probes, each under its own short hold of the
// semaphore. The addresses are set first because taking the semaphore already reads
// semaphore_addr.
int open_gateway(mfile* mf)
{
    const u_int32_t value = process_semaphore_value();
    mf->icmd.cmd_addr = (int)VCR_CMD_ADDR;
    mf->icmd.ctrl_addr = (int)VCR_CTRL_ADDR;
    mf->icmd.semaphore_addr = (int)VCR_SEMAPHORE_ADDR;
    trace("-D- Getting VCR_CMD_SIZE_ADDR\n");
    take_semaphore_com(mf, value);  // the probe reads go on without it
    u_int32_t size = 0;
    int rc = MREAD4_ICMD(mf, VCR_CMD_SIZE_ADDR, &size);
    // Released before rc is looked at, so that a failed probe does not return with the semaphore
    // held.
    clear_semaphore_com(mf);
    if (rc != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    // The limit comes from the device here, whereas open_cr uses a fixed one;
    // icmd_send_command_int checks both transfer sizes against it.
    mf->icmd.max_cmd_size = size;

    take_semaphore_com(mf, value);
    u_int32_t hw_id = 0;
    rc = read_hw_id(mf, &hw_id);
    const icmd_hw_entry* e = rc == ME_OK ? find_hw_entry(hw_id) : nullptr;
    clear_semaphore_com(mf);
    if (rc != ME_OK) {
        return rc;
    }
    if (!e) {
        return ME_ICMD_NOT_SUPPORTED;
    }
    mf->icmd.static_cfg_not_done_addr = (int)e->not_ready_addr;
    mf->icmd.static_cfg_not_done_offs = (int)e->not_ready_bit;
    // Set only after the probes have succeeded, so a handle that failed to open is probed again on
    // the next call.
    mf->icmd.icmd_opened = 1;
    trace("-D- iCMD command addr: 0x%x\n", mf->icmd.cmd_addr);
    trace("-D- iCMD ctrl addr: 0x%x\n", mf->icmd.ctrl_addr);
    trace("-D- iCMD semaphore addr(semaphore space): 0x%x\n", mf->icmd.semaphore_addr);
    trace("-D- iCMD max mailbox size: 0x%x  size %d\n", mf->icmd.max_cmd_size, mf->icmd.max_cmd_size);
    trace("-D- iCMD stat_cfg_not_done addr: 0x%x:%d\n", mf->icmd.static_cfg_not_done_addr,
          mf->icmd.static_cfg_not_done_offs);
    query_host_memory_mailbox(mf);
    return ME_OK;
}

// Finds the mailbox through the model table and a pointer word in CR space. None of these reads
// takes the semaphore.
int open_cr(mfile* mf)
{
    u_int32_t hw_id = 0;
    int rc = read_hw_id(mf, &hw_id);
    if (rc != ME_OK) {
        return rc;
    }
    const icmd_hw_entry* e = find_hw_entry(hw_id);
    if (!e) {
        return ME_ICMD_NOT_SUPPORTED;
    }
    mf->icmd.semaphore_addr = (int)e->semaphore_addr;
    mf->icmd.in_band_lease = e->in_band_lease ? 1 : 0;
    mf->icmd.static_cfg_not_done_addr = (int)e->not_ready_addr;
    mf->icmd.static_cfg_not_done_offs = (int)e->not_ready_bit;
    mf->icmd.max_cmd_size = LEGACY_MAX_CMD_SIZE;
    u_int32_t base_word = 0;
    if (read_cr_word(mf, e->icmd_base, &base_word) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    // The top byte is the version and the low 24 bits are the mailbox address. A word of
    // 0x01012340 passes as version 1 and gives cmd_addr 0x12340 and ctrl_addr 0x12340 + 0x3fc =
    // 0x1273c.
    if ((base_word >> 24) != 1) {
        return ME_ICMD_UNSUPPORTED_ICMD_VERSION;
    }
    mf->icmd.cmd_addr = (int)(base_word & 0xffffff);
    mf->icmd.ctrl_addr = mf->icmd.cmd_addr + (int)CTRL_OFFSET_IN_MAILBOX;
    if ((mf->flags & MDEVS_IB) && mib_semaphore_lock_is_supported(mf) == 1) {
        mf->icmd.ib_semaphore_lock_supported = 1;
    }
    mf->icmd.icmd_opened = 1;
    return ME_OK;
}

// The caller must hold the device mutex. The flag is tested again here because another thread may
// have opened the handle while icmd_open waited for that mutex.
int open_locked(mfile* mf)
{
    if (mf->icmd.icmd_opened) {
        return ME_OK;
    }
    mf->icmd.took_semaphore = 0;
    // Cleared before either route runs, so uses_lease stays false unless open_cr finds lease
    // support.
    mf->icmd.ib_semaphore_lock_supported = 0;
    return is_gateway(mf) ? open_gateway(mf) : open_cr(mf);
}

int translate_status(u_int32_t status)
{
    switch (status) {
        case 0: return ME_OK;
        case 1: return ME_ICMD_INVALID_OPCODE;
        case 2: return ME_ICMD_INVALID_CMD;
        case 3: return ME_ICMD_OPERATIONAL_ERROR;
        case 4: return ME_ICMD_BAD_PARAM;
        case 5: return ME_ICMD_BUSY;
        case 6: return ME_ICMD_ICM_NOT_AVAIL;
        case 7: return ME_ICMD_WRITE_PROTECT;
        default: return ME_ICMD_UNKNOWN_STATUS;
    }
}

// Sleep value of the polling schedule: 10 with slow polling, else KIVO_CMD_SLEEP as
// a whole decimal number of milliseconds, else -1.
long poll_sleep_value()
{
    if (increase_poll_time.load()) {
        return 10;
    }
    const char* env = getenv("KIVO_CMD_SLEEP");
    if (!env || !*env) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    long v = strtol(env, &end, 10);
    // Trailing text or an out-of-range number counts as unset: "12" gives 12, "12ms" gives -1. A
    // value of 0 is returned as it is, but wait_not_busy treats everything below 1 alike.
    if (*end != '\0' || errno != 0) {
        return -1;
    }
    return v;
}

// Polls quickly at first, then backs off. Without a sleep value, polls 1 to 5 run back to back and
// later ones wait 1, 2, 4, then 8 ms each, about 41 s of sleep over all 5120 polls. With a value
// of 20, poll 3 waits 20 ms and the 1, 2, 4, 8 steps start at poll 4. Slow polling adds 10 ms
// before every poll.
int wait_not_busy(mfile* mf)
{
    const long s = poll_sleep_value();
    const bool slow = increase_poll_time.load() != 0;
    unsigned w = 1;
    auto step_sleep = [&w]() {
        fw_sleep_ms(w);
        if (w < 8) {
            w *= 2;
        }
    };
    for (int i = 1; i <= MAX_POLLS; ++i) {
        trace("Waiting for busy-bit to clear (iteration #%d)...\n", i);
        if (slow) {
            fw_sleep_ms(10);
        }
        if (s < 1) {
            if (i >= 6) {
                step_sleep();
            }
        } else if (i == 3) {
            fw_sleep_ms((unsigned)s);
        } else if (i >= 4) {
            step_sleep();
        }
        u_int32_t ctrl = 0;
        if (MREAD4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, &ctrl) != ME_OK) {
            return ME_ICMD_STATUS_CR_FAIL;
        }
        if (!(ctrl & CTRL_BUSY)) {
            return ME_OK;
        }
    }
    trace("Execution timed-out\n");
    return ME_ICMD_STATUS_EXECUTE_TO;
}

// Steps 5-10 of one command, with the semaphore held.
int run_command(mfile* mf, int opcode, u_int8_t* data, int write_size, int read_size, int skip_write)
{
    u_int32_t ctrl = 0;
    if (MREAD4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, &ctrl) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    // Keeps the low half apart from the DMA bit and puts the opcode in the high half: a word of
    // 0x12340300 with opcode 0x9001 and no DMA becomes 0x90010300.
    ctrl = (ctrl & 0xffffu & ~CTRL_DMA) | ((u_int32_t)(opcode & 0xffff) << 16) | (mf->icmd.dma_icmd ? CTRL_DMA : 0);
    if (MWRITE4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, ctrl) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    if (!skip_write) {
        trace("-D- Writing command to mailbox\n");
        trace("-D- MWRITE_BUF_ICMD: off: %x, addr_space: %x\n", (unsigned)mf->icmd.cmd_addr, AS_ICMD);
        int rc = mailbox_transfer(mf, data, write_size, true);
        if (rc != ME_OK) {
            return rc;
        }
    }
    trace("Go()\n");
    // Read again so that busy is raised on top of the word as it stands now, opcode included. If
    // the bit is already set, the command is not started.
    if (MREAD4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, &ctrl) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    if (ctrl & CTRL_BUSY) {
        return ME_ICMD_STATUS_IFC_BUSY;
    }
    if (MWRITE4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, ctrl | CTRL_BUSY) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    trace("Busy-bit raised. Waiting for command to exec...\n");
    int rc = wait_not_busy(mf);
    if (rc != ME_OK) {
        return rc;
    }
    trace("Command completed!\n");
    if (MREAD4_ICMD(mf, (unsigned)mf->icmd.ctrl_addr, &ctrl) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    // The status is in bits 8 to 15: 0x90010300 gives 3, which is ME_ICMD_OPERATIONAL_ERROR. On
    // any nonzero status the reply is not read and data keeps the caller's bytes.
    rc = translate_status((ctrl >> 8) & 0xff);
    if (rc != ME_OK) {
        return rc;
    }
    trace("-D- Reading command from mailbox");
    trace("-D- MREAD_BUF_ICMD: off: %x, addr_space: %x\n", (unsigned)mf->icmd.cmd_addr, AS_ICMD);
    return mailbox_transfer(mf, data, read_size, false);
}

}  // namespace

int icmd_uses_gateway(const mfile* mf)
{
    // Address spaces exist only on the configuration transport; a memory-mapped handle
    // that adopted a gateway still reaches plain CR space, so it uses the CR mailbox.
    return mf->vsec_supp && mf->tp == QORV_PCICONF;
}

int MREAD4_ICMD(mfile* mf, unsigned int offset, u_int32_t* value)
{
    trace("-D- MREAD4_ICMD: off: %x, addr_space: %x\r\n", offset, AS_ICMD);
    return space_word(mf, AS_ICMD, offset, value, false);
}

int MWRITE4_ICMD(mfile* mf, unsigned int offset, u_int32_t value)
{
    trace("-D- MWRITE4_ICMD: off: %x, addr_space: %x\n", offset, AS_ICMD);
    return space_word(mf, AS_ICMD, offset, &value, true);
}

int MREAD4_SEMAPHORE(mfile* mf, unsigned int offset, u_int32_t* value)
{
    return space_word(mf, AS_SEMAPHORE, offset, value, false);
}

int MWRITE4_SEMAPHORE(mfile* mf, unsigned int offset, u_int32_t value)
{
    return space_word(mf, AS_SEMAPHORE, offset, &value, true);
}

// This refusal makes query_host_memory_mailbox clear dma_icmd, so run_command leaves the DMA bit
// off for gateway handles.
int get_mem_props(mfile*)
{
    return ME_UNSUPPORTED_OPERATION;
}

int pelk_memaccess(mfile*)
{
    return ME_UNSUPPORTED_OPERATION;
}

int allocate_kernel_memory_page(mfile*)
{
    return -1;
}

void init_mem_ops(mfile*) {}

// dma_props must come from malloc or its relatives. Clearing the pointer makes a second call
// harmless, since free accepts null.
void close_mem_ops(mfile* mf)
{
    if (mf) {
        free(mf->dma_props);
        mf->dma_props = nullptr;
    }
}

// wait_not_busy reads the flag once at its start, so a change affects later waits and not one
// already running.
void set_increase_poll_time(int new_value)
{
    increase_poll_time.store(new_value);
}

// Repeated calls are cheap: an opened handle returns before the mutex is touched.
int icmd_open(mfile* mf)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    if (mf->icmd.icmd_opened) {
        return ME_OK;
    }
    std::lock_guard<std::mutex> device(fw_device_mutex(mf));
    return open_locked(mf);
}

// On success the semaphore and the thread's hold outlast the call. Until they are released,
// kivo_signal_checkpoint does nothing on this thread and recorded signals keep waiting.
int icmd_take_semaphore(mfile* mf)
{
    int rc = icmd_open(mf);
    if (rc != ME_OK) {
        return rc;
    }
    return take_semaphore_com(mf, (u_int32_t)semaphore_value(mf));
}

int icmd_clear_semaphore(mfile* mf)
{
    int rc = icmd_open(mf);
    if (rc != ME_OK) {
        return rc;
    }
    return clear_semaphore_com(mf);
}

// Unlike icmd_clear_semaphore, this also acts when the handle does not own the semaphore: it then
// writes 0 to the hardware word, whoever took it. In lease mode a handle without a key sends
// nothing.
int icmd_free_semaphore(mfile* mf)
{
    int rc = icmd_open(mf);
    if (rc != ME_OK) {
        return rc;
    }
    // A lease is released only by the key that took it: another host's stays.
    return mf->icmd.took_semaphore ? clear_semaphore_com(mf) : release_now(mf);
}

int icmd_close(mfile* mf)
{
    if (!mf) {
        return ME_OK;
    }
    if (mf->icmd.took_semaphore && clear_semaphore_com(mf) != ME_OK) {
        trace("Failed to clear semaphore!\n");
        forget_semaphore(mf);  // the handle goes away: nothing can release it later
    }
    // The next use probes the device again from the start.
    mf->icmd.icmd_opened = 0;
    return ME_OK;
}

int icmd_send_command_int(mfile* mf, int opcode, void* data, int write_data_size, int read_data_size, int skip_write)
{
    // A null buffer is accepted only when both sizes are 0.
    if (!mf || (!data && (write_data_size > 0 || read_data_size > 0)) || write_data_size < 0 || read_data_size < 0) {
        return ME_BAD_PARAMS;
    }
    // Held to the end of the command, so other handles of this process on the same device wait
    // here. The mutex is not recursive, which is why open_locked is called below and not
    // icmd_open.
    std::lock_guard<std::mutex> device(fw_device_mutex(mf));
    int rc = open_locked(mf);
    if (rc != ME_OK) {
        return rc;
    }
    // The limit is known only once the handle is open, so this check cannot come earlier. On the
    // CR mailbox 768 bytes pass and 769 are refused.
    if ((u_int32_t)write_data_size > mf->icmd.max_cmd_size || (u_int32_t)read_data_size > mf->icmd.max_cmd_size) {
        trace("write_data_size <%x-%x> mf->icmd.max_cmd_size .. ", write_data_size, mf->icmd.max_cmd_size);
        trace("read_data_size <%x-%x> mf->icmd.max_cmd_size\n", read_data_size, mf->icmd.max_cmd_size);
        return ME_ICMD_SIZE_EXCEEDS_LIMIT;
    }
    u_int32_t not_ready = 0;
    if (read_cr_word(mf, (unsigned)mf->icmd.static_cfg_not_done_addr, &not_ready) != ME_OK) {
        return ME_ICMD_STATUS_CR_FAIL;
    }
    // Tested before the semaphore is taken, so a device that is not ready costs no wait for it.
    // With bit offset 3, a word of 0x8 means not ready.
    if ((not_ready >> mf->icmd.static_cfg_not_done_offs) & 1) {
        return ME_ICMD_STATUS_ICMD_NOT_READY;
    }
    rc = take_semaphore_com(mf, (u_int32_t)semaphore_value(mf));
    if (rc != ME_OK) {
        return rc;
    }
    rc = run_command(mf, opcode, (u_int8_t*)data, write_data_size, read_data_size, skip_write);
    // Released whether or not the command worked. The command's own error takes precedence, and a
    // release failure is returned only when the command succeeded.
    int release = clear_semaphore_com(mf);
    return rc != ME_OK ? rc : release;
}

// Uses one buffer and one size both ways: on success the reply overwrites the request, so data
// must have room for data_size bytes even when skip_write is set.
int icmd_send_command(mfile* mf, int opcode, void* data, int data_size, int skip_write)
{
    return icmd_send_command_int(mf, opcode, data, data_size, data_size, skip_write);
}
