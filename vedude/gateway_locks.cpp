// The flash locks of the gateway devices: the CR semaphore of the third
// generation, the gateway's lock bit, the lock that also stops the firmware's
// cache replacement, and the check whether firmware access must be used instead.
#include <unistd.h>

#include "kivo_utils/kivo_device_hold.h"
#include "vedude/gateway_regs.h"
#include "vedude/vedude_internal.h"

namespace {

const u_int32_t kCacheRepOffset = 0xf0408;
const u_int32_t kCacheRepCmd = 0xf040c;
const u_int32_t kOldFlashSem = 0xf03fc;
const unsigned kLockMaxReads = 1024;
const unsigned kFlashProgRetries = 40;

// Polls a lock word until take() accepts it. The count of reads belongs to this
// attempt: a process-wide count shared by handles on other threads would let one
// job's waiting shorten another's.
template <typename Take>
int poll_lock_word(vedude* mfl, u_int32_t addr, Take take)
{
    for (unsigned reads = 1;; ++reads) {
        u_int32_t word = 0;
        if (mread4(mfl->mf, addr, &word) != 4) {
            return MFE_BAD_PARAMS;
        }
        if (take(word)) {
            return MFE_OK;
        }
        if (reads >= kLockMaxReads) {
            return MFE_SEM_LOCKED;
        }
        usleep(1000);
    }
}

// Frees a lock word by writing 0 and ends the hold its take began.
int release_lock_word(vedude* mfl, u_int32_t addr)
{
    if (mwrite4(mfl->mf, addr, 0) != 4) {
        return MFE_BAD_PARAMS;
    }
    if (mfl->is_locked) {
        kivo_device_hold_end();
    }
    mfl->is_locked = 0;
    return MFE_OK;
}

int flash_prog_lock(vedude* mfl, int lock_state)
{
    trm_sts rc = TRM_STS_OK;
    if (lock_state) {
        if (mfl->flash_prog_locked) {
            return MFE_OK;
        }
        rc = trm_lock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING, kFlashProgRetries);
        if (rc == TRM_STS_OK) {
            mfl->flash_prog_locked = 1;
        }
    } else {
        if (!mfl->unlock_flash_prog_allowed || !mfl->flash_prog_locked) {
            return MFE_OK;
        }
        rc = trm_unlock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING);
        if (rc == TRM_STS_OK) {
            mfl->flash_prog_locked = 0;
        }
    }
    return (rc == TRM_STS_OK || rc == TRM_STS_RES_NOT_SUPPORTED) ? MFE_OK : MFE_SEM_LOCKED;
}

int set_cache_replacement(vedude* mfl, bool enable)
{
    u_int32_t word = 0;
    if (mread4(mfl->mf, kCacheRepEnable, &word) != 4) {
        return MFE_BAD_PARAMS;
    }
    word = enable ? (word | 1u) : (word & ~1u);
    return mwrite4(mfl->mf, kCacheRepEnable, word) == 4 ? MFE_OK : MFE_BAD_PARAMS;
}

int disable_cache_replacement(vedude* mfl)
{
    return set_cache_replacement(mfl, false);
}

int restore_cache_replacemnt(vedude* mfl)
{
    return set_cache_replacement(mfl, true);
}

}  // namespace

int old_flash_lock(vedude* mfl, int lock_state)
{
    const bool prog_lock =
        is_third_gen(mfl->attr.hw_dev_id) && mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_DIRECT;
    if (!lock_state) {
        if (prog_lock) {
            int rc = flash_prog_lock(mfl, 0);
            if (rc != MFE_OK) {
                return rc;
            }
        }
        return release_lock_word(mfl, kOldFlashSem);
    }
    if (mfl->is_locked) {
        return MFE_OK;
    }
    const bool had_prog_lock = mfl->flash_prog_locked;
    if (prog_lock) {
        int rc = flash_prog_lock(mfl, 1);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    kivo_device_hold_begin();
    int rc = poll_lock_word(mfl, kOldFlashSem, [](u_int32_t w) { return w == 0; });
    if (rc != MFE_OK) {
        kivo_device_hold_end();
        // Do not keep the programming lock for a flash lock we did not get.
        if (prog_lock && !had_prog_lock && mfl->flash_prog_locked &&
            trm_unlock(mfl->trm, TRM_RES_HCR_FLASH_PROGRAMING) == TRM_STS_OK) {
            mfl->flash_prog_locked = 0;
        }
        return rc;
    }
    mfl->is_locked = 1;
    return MFE_OK;
}

int tsr4_flash_lock(vedude* mfl, int lock_state)
{
    if (!lock_state) {
        return release_lock_word(mfl, kGwCmd);
    }
    // The lock bit reads set to everyone, its holder too: a second take by the
    // holder (the in-band lock wrapper takes again before every step) would wait
    // for itself and fail, so the lock already held is kept.
    if (mfl->is_locked) {
        return MFE_OK;
    }
    kivo_device_hold_begin();
    int rc = poll_lock_word(mfl, kGwCmd, [](u_int32_t w) { return !(w & kBitLock); });
    if (rc == MFE_OK) {
        mfl->is_locked = 1;
    } else {
        kivo_device_hold_end();
    }
    return rc;
}

int tolmera_flash_lock(vedude* mfl, int lock_state)
{
    if (lock_state) {
        int rc = tsr4_flash_lock(mfl, 1);
        if (rc != MFE_OK) {
            return rc;
        }
        rc = disable_cache_replacement(mfl);
        if (rc == MFE_OK) {
            rc = gw_wait_ready(mfl, "WAIT TO BUSY");
        }
        if (rc != MFE_OK) {
            // Give the gateway and the firmware's cache replacement back.
            restore_cache_replacemnt(mfl);
            tsr4_flash_lock(mfl, 0);
        }
        return rc;
    }
    const int rc = restore_cache_replacemnt(mfl);
    const int rel = tsr4_flash_lock(mfl, 0);
    return rc != MFE_OK ? rc : rel;
}

int check_cache_replacement_guard(vedude* mfl, u_int8_t* needed)
{
    *needed = 0;
    if (mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_MANAGED_SWITCH) {
        if (mfl->opts[MFO_IGNORE_CASHE_REP_GUARD]) {
            return MFE_OCR_NOT_SUPPORTED;
        }
        *needed = 1;
        return MFE_OK;
    }
    if (mfl->opts[MFO_IGNORE_CASHE_REP_GUARD]) {
        return mwrite4(mfl->mf, CR_HW_ID_ADDR, 0) == 4 ? MFE_OK : MFE_BAD_PARAMS;
    }
    dm_dev_id_t id = DeviceUnknown;
    u_int32_t hw = 0, rev = 0;
    int rc = dm_get_device_id(mfl->mf, &id, &hw, &rev);
    if (rc != 0) {
        return rc;
    }
    if (dm_dev_is_switch(id)) {
        return MFE_OK;
    }
    u_int32_t offset = 0, cmd = 0;
    if (mread4(mfl->mf, kCacheRepOffset, &offset) != 4 || mread4(mfl->mf, kCacheRepCmd, &cmd) != 4) {
        return MFE_BAD_PARAMS;
    }
    if ((offset & 0x3ffffff) || ((cmd >> 16) & 0xff)) {
        *needed = 1;
    }
    return MFE_OK;
}
