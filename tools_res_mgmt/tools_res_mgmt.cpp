#include "tools_res_mgmt/tools_res_mgmt.h"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/fw_sleep.h"
#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ib.h"

namespace {

// The models with resource locks, in the rows' lock order.
constexpr size_t kSemRows = dm_lock_row_count();

constexpr std::array<device_sem_info, kSemRows> sem_table()
{
    std::array<device_sem_info, kSemRows> rows{};
    for (size_t i = 0; i < dm_model_count; ++i) {
        const device_model& m = g_models[i];
        if (m.lock_row == 0) {
            continue;
        }
        device_sem_info& row = rows[m.lock_row - 1];
        row.dev_id = m.info.dm_id;
        row.hw_sem_addr[0] = m.hw_sem_addr[0];
        row.hw_sem_addr[1] = m.hw_sem_addr[1];
        row.vsec_sem_supported = dm_model_has(m, DM_VSEC_SEM) ? 1 : 0;
    }
    return rows;
}

// Semaphore words per device; first match wins.
constexpr std::array<device_sem_info, kSemRows> g_dev_sem_info_db = sem_table();
static_assert(g_dev_sem_info_db[0].dev_id == DeviceArvexa2 && g_dev_sem_info_db[kSemRows - 1].dev_id == DeviceLumora3,
              "the semaphore rows' lock order");

// Address of each resource, by its number, in the gateway's semaphore space and in
// the in-band datagrams: ICMD 0, flash programming 0x10, 0 for the rest.
const u_int32_t g_vsec_sem_addr[10] = {0, 0x10};

u_int32_t vsec_sem_addr(trm_resourse res)
{
    const size_t n = sizeof(g_vsec_sem_addr) / sizeof(g_vsec_sem_addr[0]);
    return (size_t)res < n ? g_vsec_sem_addr[res] : 0;
}

const unsigned kFixedHcrBackoffMs = 500;

void random_backoff()
{
    fw_sleep_ms(1 + fw_random_ms(5));
}

// Owner value written to the gateway semaphore. The thread id, not the process
// id: two threads of one process must not both see themselves as the owner. The
// main thread's id is the process id, so single-threaded tools see the usual owner.
u_int32_t semaphore_owner()
{
    return (u_int32_t)syscall(SYS_gettid);
}

trm_sts lock_hw_semaphore(mfile* mf, u_int32_t addr, unsigned max_retries, unsigned fixed_backoff_ms)
{
    if (addr == 0) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    for (unsigned i = 0;; ++i) {
        u_int32_t val = 0;
        if (mread4(mf, addr, &val) != 4) {
            return TRM_STS_CR_ACCESS_ERR;
        }
        if (val == 0) {
            return TRM_STS_OK;
        }
        if (val != 1 || i >= max_retries) {
            return TRM_STS_RES_BUSY;
        }
        if (fixed_backoff_ms) {
            fw_sleep_ms(fixed_backoff_ms);
        } else {
            random_backoff();
        }
    }
}

trm_sts unlock_hw_semaphore(mfile* mf, u_int32_t addr)
{
    if (addr == 0) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    return mwrite4(mf, addr, 0) == 4 ? TRM_STS_OK : TRM_STS_CR_ACCESS_ERR;
}

trm_sts lock_vsec_semaphore(mfile* mf, u_int32_t addr, unsigned max_retries)
{
    const u_int32_t owner = semaphore_owner();
    for (unsigned i = 0;; ++i) {
        u_int32_t val = 0;
        if (MWRITE4_SEMAPHORE(mf, addr, owner) != 0 || MREAD4_SEMAPHORE(mf, addr, &val) != 0) {
            return TRM_STS_CR_ACCESS_ERR;
        }
        if (val == owner) {
            return TRM_STS_OK;
        }
        random_backoff();
        if (i + 1 > max_retries) {
            return TRM_STS_RES_BUSY;
        }
    }
}

trm_sts unlock_vsec_semaphore(mfile* mf, u_int32_t addr)
{
    return MWRITE4_SEMAPHORE(mf, addr, 0) == 0 ? TRM_STS_OK : TRM_STS_CR_ACCESS_ERR;
}

u_int32_t lease_ms(int is_leaseable, u_int8_t exp)
{
    return is_leaseable ? (50u << exp) : 0;
}

trm_sts lock_mad_semaphore(trm_ctx trm, trm_resourse res, unsigned max_retries)
{
    if (!trm->ib_semaphore_lock_is_supported) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    mad_lock_info& lock = trm->mad_lock[res];
    const u_int32_t addr = vsec_sem_addr(res);
    if (lock.lock_key) {
        if (lock.lease_time_ms == 0) {
            return TRM_STS_OK;
        }
        tt_ctx_t now;
        tt_get_time(&now);
        if (tt_diff_in_ms(lock.start_time, now) <= 0.6 * lock.lease_time_ms) {
            return TRM_STS_OK;
        }
        u_int32_t key = 0;
        int leased = 0;
        u_int8_t exp = 0;
        if (mib_semaphore_lock_vs_mad(trm->mf, SMP_SEM_EXTEND, addr, lock.lock_key, &key, &leased, &exp,
                                      SEM_LOCK_SET) == 0 &&
            key == lock.lock_key) {
            lock.lease_time_ms = lease_ms(leased, exp);
            lock.start_time = now;
            return TRM_STS_OK;
        }
        lock.lock_key = 0;
        lock.lease_time_ms = 0;
    }
    u_int32_t key = 0;
    int leased = 0;
    u_int8_t exp = 0;
    int rc = 0;
    for (unsigned i = 0;; ++i) {
        key = 0;
        rc = mib_semaphore_lock_vs_mad(trm->mf, SMP_SEM_LOCK, addr, 0, &key, &leased, &exp, SEM_LOCK_SET);
        if (rc != ME_MAD_BUSY && key != 0) {
            break;
        }
        random_backoff();
        if (i + 1 > max_retries) {
            return TRM_STS_RES_BUSY;
        }
    }
    if (rc != 0) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    lock.lock_key = key;
    lock.lease_time_ms = lease_ms(leased, exp);
    tt_get_time(&lock.start_time);
    return TRM_STS_OK;
}

trm_sts unlock_mad_semaphore(trm_ctx trm, trm_resourse res)
{
    mad_lock_info& lock = trm->mad_lock[res];
    if (!lock.lock_key) {
        return TRM_STS_OK;
    }
    if (!trm->ib_semaphore_lock_is_supported) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    u_int32_t key = 0;
    int leased = 0;
    u_int8_t exp = 0;
    const int rc = mib_semaphore_lock_vs_mad(trm->mf, SMP_SEM_RELEASE, vsec_sem_addr(res), lock.lock_key, &key, &leased,
                                             &exp, SEM_LOCK_SET);
    if (rc == ME_MAD_BUSY) {
        return TRM_STS_RES_BUSY;
    }
    if (rc != 0) {
        return TRM_STS_RES_NOT_SUPPORTED;
    }
    if (key != 0) {
        return TRM_STS_CR_ACCESS_ERR;
    }
    lock.lock_key = 0;
    lock.lease_time_ms = 0;
    return TRM_STS_OK;
}

// Which mechanism serves a resource on this handle; the same rules lock and unlock.
enum class Mechanism { None, HwSem, HwSemFixed, Vsec, Mad };

Mechanism pick(trm_ctx trm, trm_resourse res, u_int32_t flags, u_int32_t* hw_addr)
{
    const device_sem_info* row = trm->dev_sem_info;
    // Only a handle whose words go through the gateway reaches its semaphore space: a
    // mapped handle that keeps a gateway in reserve reaches plain CR words.
    const bool vsec_handle = icmd_uses_gateway(trm->mf) != 0;
    const bool ib_handle = (flags & MDEVS_IB) != 0;
    // The ICMD and flash-programming resources have gateway and in-band semaphores on some models.
    Mechanism device_side = Mechanism::None;
    if (row->vsec_sem_supported && vsec_handle) {
        device_side = Mechanism::Vsec;
    } else if (row->vsec_sem_supported && ib_handle) {
        device_side = Mechanism::Mad;
    }
    switch (res) {
        case TRM_RES_ICMD:
            if (device_side != Mechanism::None) {
                return device_side;
            }
            *hw_addr = row->hw_sem_addr[0];
            return Mechanism::HwSem;
        case TRM_RES_FLASH_PROGRAMING: return device_side;
        case TRM_RES_MAIN_SEM: *hw_addr = row->hw_sem_addr[0]; return Mechanism::HwSem;
        case TRM_RES_HCR_FLASH_PROGRAMING: *hw_addr = row->hw_sem_addr[1]; return Mechanism::HwSemFixed;
        default: return Mechanism::None;
    }
}

}  // namespace

trm_sts trm_create(trm_ctx* trm_p, mfile* mf)
{
    if (!trm_p) {
        return TRM_STS_MEM_ERROR;
    }
    *trm_p = nullptr;
    trm_ctx trm = (trm_ctx)calloc(1, sizeof(trm_t));
    if (!trm) {
        return TRM_STS_MEM_ERROR;
    }
    trm->mf = mf;
    u_int32_t flags = 0;
    if (mget_mdevs_flags(mf, &flags) == 0 && (flags & MDEVS_IB) && mib_semaphore_lock_is_supported(mf) == 1) {
        trm->ib_semaphore_lock_is_supported = 1;
    }
    // A failed read leaves the identity untouched: start from a value that is not DeviceUnknown.
    dm_dev_id_t dev_id = DeviceEndMarker;
    u_int32_t hw_id = 0, hw_rev = 0;
    if (dm_get_device_id(mf, &dev_id, &hw_id, &hw_rev) != 0) {
        free(trm);
        return dev_id == DeviceUnknown ? TRM_STS_DEV_NOT_SUPPORTED : TRM_STS_CR_ACCESS_ERR;
    }
    for (const device_sem_info& row : g_dev_sem_info_db) {
        if (row.dev_id == dev_id) {
            trm->dev_sem_info = &row;
            *trm_p = trm;
            return TRM_STS_OK;
        }
    }
    free(trm);
    return TRM_STS_DEV_NOT_SUPPORTED;
}

trm_sts trm_destroy(trm_ctx trm)
{
    // Locks still held stay taken on the device, but nothing in this process can
    // release them any more: their holds end with the context.
    for (u_int32_t left = trm ? trm->held : 0; left; left &= left - 1) {
        kivo_device_hold_end();
    }
    free(trm);
    return TRM_STS_OK;
}

namespace {

trm_sts lock_by_mechanism(trm_ctx trm, trm_resourse res, unsigned int max_retries, Mechanism* used)
{
    u_int32_t flags = 0;
    if (!trm || mget_mdevs_flags(trm->mf, &flags) != 0) {
        return TRM_STS_DEV_NOT_SUPPORTED;
    }
    u_int32_t addr = 0;
    *used = pick(trm, res, flags, &addr);
    switch (*used) {
        case Mechanism::HwSem: return lock_hw_semaphore(trm->mf, addr, max_retries, 0);
        case Mechanism::HwSemFixed: return lock_hw_semaphore(trm->mf, addr, max_retries, kFixedHcrBackoffMs);
        case Mechanism::Vsec: return lock_vsec_semaphore(trm->mf, vsec_sem_addr(res), max_retries);
        case Mechanism::Mad: return lock_mad_semaphore(trm, res, max_retries);
        case Mechanism::None: break;
    }
    return TRM_STS_RES_NOT_SUPPORTED;
}

u_int32_t held_bit(trm_resourse res)
{
    return 1u << ((unsigned)res & 31u);
}

bool holds(trm_ctx trm, trm_resourse res)
{
    return trm && (trm->held & held_bit(res)) != 0;
}

}  // namespace

// A resource this context holds is one device hold of the calling thread, from
// the lock that took it to the unlock that released it. Locking a held resource
// again (a lease renewal) adds none; a renewal that loses the lease ends it.
trm_sts trm_lock(trm_ctx trm, trm_resourse res, unsigned int max_retries)
{
    const bool was_held = holds(trm, res);
    if (!was_held) {
        kivo_device_hold_begin();
    }
    Mechanism used = Mechanism::None;
    const trm_sts rc = lock_by_mechanism(trm, res, max_retries, &used);
    const bool lease_lost = used == Mechanism::Mad && trm->mad_lock[res].lock_key == 0;
    if (rc == TRM_STS_OK || (was_held && !lease_lost)) {
        trm->held |= held_bit(res);
    } else {
        if (trm) {
            trm->held &= ~held_bit(res);
        }
        kivo_device_hold_end();
    }
    return rc;
}

trm_sts trm_try_lock(trm_ctx trm, trm_resourse res)
{
    return trm_lock(trm, res, 1);
}

namespace {

trm_sts unlock_by_mechanism(trm_ctx trm, trm_resourse res)
{
    u_int32_t flags = 0;
    if (!trm || mget_mdevs_flags(trm->mf, &flags) != 0) {
        return TRM_STS_DEV_NOT_SUPPORTED;
    }
    u_int32_t addr = 0;
    switch (pick(trm, res, flags, &addr)) {
        case Mechanism::HwSem:
        case Mechanism::HwSemFixed: return unlock_hw_semaphore(trm->mf, addr);
        case Mechanism::Vsec: return unlock_vsec_semaphore(trm->mf, vsec_sem_addr(res));
        case Mechanism::Mad: return unlock_mad_semaphore(trm, res);
        case Mechanism::None: break;
    }
    return TRM_STS_RES_NOT_SUPPORTED;
}

}  // namespace

trm_sts trm_unlock(trm_ctx trm, trm_resourse res)
{
    const trm_sts rc = unlock_by_mechanism(trm, res);
    if (rc == TRM_STS_OK && holds(trm, res)) {
        trm->held &= ~held_bit(res);
        kivo_device_hold_end();
    }
    return rc;
}

const char* trm_sts2str(trm_sts status)
{
    static const char* const texts[] = {"Ok",
                                        "Resource is busy",
                                        "Tools resource management interface not available",
                                        "Device not supported",
                                        "Resource not supported",
                                        "CR-Space access error",
                                        "Memory allocation failed"};
    if ((unsigned)status < sizeof texts / sizeof texts[0]) {
        return texts[status];
    }
    return "Unknown status code";
}
