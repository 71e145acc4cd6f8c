// Operations on the device behind an open flash handle: software reset, the
// secure-host lock (MLOCK) and the tools interface's hardware-access lock,
// configuration-register words and the boot address.
#include <errno.h>
#include <string.h>

#include "cmdif/tools_cmdif_wrappers.h"
#include "reg_access/reg_access.h"
#include "vedude/vedude_internal.h"

namespace {

// Carries out device-level requests on an open handle, choosing the route by device model. The
// keyed lock and the unlock first ask mf_is_fifth_gen: fifth-generation devices go through the
// secure-host register in mf_secure_host_op, while the unlock on other devices, and the lock
// without a key, use the tools command interface. Register words pass through mread4 and mwrite4,
// where any result but 4 counts as a failure. A boot address written through the table's register
// is followed by the warm-reboot setting from the same row.
enum { MLOCK_UNLOCK = 0, MLOCK_LOCK = 1 };

}  // namespace

int mf_sw_reset(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    MfError status = MFE_OK;
    const bool supported = is_supports_sw_reset(mfl, &status);
    if (status != MFE_OK) {
        return status;
    }
    if (!supported) {
        return MFE_UNSUPPORTED_DEVICE;
    }
    // Cleared first so that the switch below cannot act on a value left by an earlier call.
    errno = 0;
    if (msw_reset(mfl->mf) == 0) {
        return MFE_OK;
    }
    switch (errno) {
        case EPERM: return MFE_CMD_SUPPORTED_INBAND_ONLY;
        case EOPNOTSUPP: return MFE_MANAGED_SWITCH_NOT_SUPPORTED;
        default: return MFE_ERROR;
    }
}

// Gives 1 or 0 as the answer and an MFE code when the model is unlisted, so callers test for both
// numbers before treating the rest as an error.
int mf_is_fifth_gen(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    MfError status = MFE_OK;
    const bool icmd = is_icmdif_supported(mfl, &status);
    return status != MFE_OK ? status : (icmd ? 1 : 0);
}

int mf_get_secure_host(vedude* mfl, int* mode)
{
    if (!mfl || !mode) {
        return MFE_BAD_PARAMS;
    }
    tools_open_mlock mlock;
    memset(&mlock, 0, sizeof mlock);
    const int rc = reg_access_secure_host(mfl->mf, REG_ACCESS_METHOD_GET, &mlock);
    if (rc == ME_OK) {
        *mode = mlock.operation;
    }
    return rc;
}

int mf_secure_host_op(vedude* mfl, u_int64_t key, int op)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const DeviceCaps* caps = device_caps_by_hw_id(mfl->attr.hw_dev_id);
    // A device that is not in the table passes this test, and the register access itself then
    // decides.
    if (caps && !dm_model_has(*caps, DM_MLOCK)) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    tools_open_mlock mlock;
    memset(&mlock, 0, sizeof mlock);
    mlock.operation = (u_int8_t)op;
    mlock.key = key;
    const int rc = reg_access_secure_host(mfl->mf, REG_ACCESS_METHOD_SET, &mlock);
    switch (rc) {
        case ME_REG_ACCESS_REG_NOT_SUPP: return MFE_NOT_SUPPORTED_OPERATION;
        case ME_REG_ACCESS_BAD_PARAM: return MFE_MISMATCH_KEY;
        default: return MError2MfError((MError)rc);
    }
}

int mf_disable_hw_access_with_key(vedude* mfl, u_int64_t key)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const int fifth = mf_is_fifth_gen(mfl);
    if (fifth == 1) {
        return mf_secure_host_op(mfl, key, MLOCK_LOCK);
    }
    return fifth == 0 ? MFE_NOT_SUPPORTED_OPERATION : fifth;
}

int mf_disable_hw_access(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    // The flag is set before the semaphore is released, and the lock is requested only once that
    // release has succeeded.
    mfl->unlock_flash_prog_allowed = 1;
    int rc = release_semaphore(mfl, 1);
    if (rc != MFE_OK) {
        return rc;
    }
    rc = tcif_hw_access(mfl->mf, 0, 1);
    switch (rc) {
        case ME_CMDIF_BAD_OP: return MFE_MISSING_KEY;
        case ME_CMDIF_UNKN_TLV: return MFE_MISMATCH_KEY;
        default: return MError2MfError((MError)rc);
    }
}

int mf_enable_hw_access(vedude* mfl, u_int64_t key)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const int fifth = mf_is_fifth_gen(mfl);
    if (fifth == 1) {
        return mf_secure_host_op(mfl, key, MLOCK_UNLOCK);
    }
    if (fifth != 0) {
        return fifth;
    }
    const int rc = tcif_hw_access(mfl->mf, key, 0);
    return rc == ME_CMDIF_UNKN_TLV ? MFE_MISMATCH_KEY : MError2MfError((MError)rc);
}

int mf_cr_read(vedude* mfl, u_int32_t cr_addr, u_int32_t* data)
{
    if (!mfl || !data) {
        return MFE_BAD_PARAMS;
    }
    return mread4(mfl->mf, cr_addr, data) == 4 ? MFE_OK : MFE_CR_ERROR;
}

int mf_cr_write(vedude* mfl, u_int32_t cr_addr, u_int32_t data)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    return mwrite4(mfl->mf, cr_addr, data) == 4 ? MFE_OK : MFE_CR_ERROR;
}

int mf_update_boot_addr(vedude* mfl, u_int32_t boot_addr)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    if (mfl->access_type == 1 || mfl->opts[MFO_FW_ACCESS_TYPE_BY_MFILE] == FW_ACCESS_MANAGED_SWITCH) {
        return mf_update_boot_addr_by_type(mfl, boot_addr);
    }
    const DeviceCaps* caps = device_caps_by_id(mfl->dm_dev_id);
    if (!caps || !caps->boot_addr_reg) {
        return MFE_UNSUPPORTED_DEVICE;
    }
    if (mwrite4(mfl->mf, caps->boot_addr_reg, boot_addr << caps->boot_addr_shift) != 4) {
        return MFE_CR_ERROR;
    }
    // Reached once the address is written, so a failure here leaves the new boot address in place.
    return mf_set_reset_flash_on_warm_reboot(mfl);
}

// A row with no boot address register is refused, while one with no warm-reboot register succeeds
// with nothing to do.
int mf_set_reset_flash_on_warm_reboot(vedude* mfl)
{
    if (!mfl) {
        return MFE_BAD_PARAMS;
    }
    const DeviceCaps* caps = device_caps_by_id(mfl->dm_dev_id);
    if (!caps || !caps->boot_addr_reg) {
        return MFE_UNSUPPORTED_DEVICE;
    }
    if (!caps->warm_reboot_reg) {
        return MFE_OK;
    }
    u_int32_t word = 0;
    // Reading first keeps the register's other bits; a bit number of 3, for instance, ORs in 0x8.
    // If the read fails, the || skips the write, so the zero in word is not written back.
    if (mread4(mfl->mf, caps->warm_reboot_reg, &word) != 4 ||
        mwrite4(mfl->mf, caps->warm_reboot_reg, word | (1u << caps->warm_reboot_bit)) != 4) {
        return MFE_CR_ERROR;
    }
    return MFE_OK;
}
