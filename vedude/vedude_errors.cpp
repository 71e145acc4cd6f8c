// Status texts of the flash library and the translation of device-access statuses.
#include "vedude/vedude_internal.h"

// Turns the flash library's numeric statuses into text and folds the device-access layer's codes
// into those same statuses. The two functions share no data but form one path: an access code goes
// through MError2MfError, and the status that comes out can be given to mf_err2str for printing.
// Both accept values they do not know, answering with a fallback text or with MFE_INVAL. The texts
// have static storage, so a caller may keep the pointer and must not free it.
const char* mf_err2str(int err_code)
{
    // The position in the table is the status value, so the order must follow MfError: err_code 4,
    // for instance, prints the corrupted device id text.
    static const char* const texts[] = {
        "MFE_OK",
        "MFE_GENERAL_ERROR",
        "MFE_BAD_PARAMS",
        "MFE_CR_ERROR",
        "Read a corrupted device id (0xffff). Probably HW/PCI access problem.",
        "MFE_INVAL",
        "MFE_NOT_IMPLEMENTED",
        "MFE_UNSUPPORTED_FLASH_TOPOLOGY",
        "MFE_UNSUPPORTED_FLASH_TYPE",
        "MFE_CFI_FAILED",
        "MFE_TIMEOUT",
        "MFE_ERASE_TIMEOUT",
        "MFE_WRITE_TIMEOUT",
        "MFE_ERASE_ERROR",
        "MFE_WRITE_ERROR",
        "MFE_BAD_ALIGN",
        "MFE_SEM_LOCKED",
        "MFE_VERIFY_ERROR",
        "MFE_NOMEM",
        "MFE_OUT_OF_RANGE",
        "Command supported over IB interface only.",
        "MFE_NO_FLASH_DETECTED",
        "MFE_HW_ACCESS_DISABLED",
        "MFE_CMDIF_BAD_STATUS_ERR",
        "MFE_CMDIF_TIMEOUT_ERR",
        "MFE_CMDIF_NOT_READY",
        "Unknown error",
        "MFE_CMDIF_BAD_OP",
        "The given key is incorrect",
        "No key was set",
        "MFE_UNKNOWN_REG",
        "MFE_DIRECT_FW_ACCESS_DISABLED",
        "MFE_MANAGED_SWITCH_NOT_SUPPORTED",
        "MFE_NOT_SUPPORTED_OPERATION",
        "MFE_FLASH_NOT_EXIST",
        "MFE_MISMATCH_PARAM",
        "MFE_EXCEED_SUBSECTORS_MAX_NUM",
        "MFE_EXCEED_SECTORS_MAX_NUM",
        "MFE_SECTORS_NUM_NOT_POWER_OF_TWO",
        "Can not protect 1 or 2 blocks in this flash. Minimum is 4.",
        "MFE_UNKOWN_ACCESS_TYPE",
        "MFE_UNSUPPORTED_DEVICE",
        "MFE_UNSUPPORTED_ERASE_OPERATION",
        "MFE_OLD_DEVICE_TYPE",
        "MFE_ICMD_INIT_FAILED",
        "MFE_ICMD_NOT_SUPPORTED",
        "Secure host mode is not enabled in this FW.",
        "MFE_MAD_SEND_ERR",
        "MFE_ICMD_BAD_PARAM",
        "MFE_ICMD_INVALID_OPCODE",
        "MFE_ICMD_INVALID_CMD",
        "MFE_ICMD_OPERATIONAL_ERROR",
        "The data you are trying to write is OTP and have already been programmed.",
        "MFE_REG_ACCESS_BAD_METHOD",
        "MFE_REG_ACCESS_NOT_SUPPORTED",
        "MFE_REG_ACCESS_DEV_BUSY",
        "MFE_REG_ACCESS_VER_NOT_SUPP",
        "MFE_REG_ACCESS_UNKNOWN_TLV",
        "MFE_REG_ACCESS_REG_NOT_SUPP",
        "MFE_REG_ACCESS_CLASS_NOT_SUPP",
        "MFE_REG_ACCESS_METHOD_NOT_SUPP",
        "MFE_REG_ACCESS_BAD_PARAM",
        "MFE_REG_ACCESS_RESOURCE_NOT_AVAILABLE",
        "MFE_REG_ACCESS_MSG_RECPT_ACK",
        "MFE_REG_ACCESS_UNKNOWN_ERR",
        "MFE_REG_ACCESS_SIZE_EXCCEEDS_LIMIT",
        "Access to device should be through configuration cycles.",
        "MFE_ILLEGAL_BANK_NUM",
        "Direct flash access is not supported.",
    };
    // This compares the count only, so two swapped entries would still compile; a status added
    // below this one needs its text at the matching position.
    static_assert(sizeof texts / sizeof texts[0] == MFE_ACCESS_COMMANDS_NOT_INITIALIZED, "one text per status");
    // Negative codes and those from MFE_ACCESS_COMMANDS_NOT_INITIALIZED upward have no entry and
    // get the fallback text.
    if (err_code >= 0 && err_code < (int)(sizeof texts / sizeof texts[0])) {
        return texts[err_code];
    }
    return "Unknown error";
}

// Several access codes share one result, so a caller that needs the exact cause must look at rc
// itself.
MfError MError2MfError(MError rc)
{
    // Register-access codes are carried over by their distance from the first one, so both enums
    // must keep this block in the same order and spacing: ME_REG_ACCESS_BAD_METHOD + 2 becomes
    // MFE_REG_ACCESS_BAD_METHOD + 2. The switch does not name these codes, so without this step
    // they would end as MFE_INVAL.
    if (rc >= ME_REG_ACCESS_BAD_METHOD && rc <= ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT) {
        return (MfError)(MFE_REG_ACCESS_BAD_METHOD + (rc - ME_REG_ACCESS_BAD_METHOD));
    }
    switch (rc) {
        case ME_OK: return MFE_OK;
        case ME_ERROR: return MFE_ERROR;
        case ME_BAD_PARAMS: return MFE_BAD_PARAMS;
        case ME_CR_ERROR:
        case ME_ICMD_STATUS_CR_FAIL: return MFE_CR_ERROR;
        case ME_NOT_IMPLEMENTED: return MFE_NOT_IMPLEMENTED;
        case ME_SEM_LOCKED:
        case ME_ICMD_STATUS_SEMAPHORE_TO: return MFE_SEM_LOCKED;
        case ME_MEM_ERROR: return MFE_NOMEM;
        case ME_MAD_SEND_FAILED: return MFE_MAD_SEND_ERR;
        case ME_UNKOWN_ACCESS_TYPE: return MFE_UNKOWN_ACCESS_TYPE;
        case ME_UNSUPPORTED_DEVICE: return MFE_UNSUPPORTED_DEVICE;
        case ME_ICMD_INVALID_OPCODE: return MFE_ICMD_INVALID_OPCODE;
        case ME_ICMD_INVALID_CMD: return MFE_ICMD_INVALID_CMD;
        case ME_ICMD_OPERATIONAL_ERROR: return MFE_ICMD_OPERATIONAL_ERROR;
        case ME_ICMD_BAD_PARAM: return MFE_ICMD_BAD_PARAM;
        // Busy and execution timeout both come out as a timeout; only "not ready" keeps a status
        // of its own.
        case ME_ICMD_BUSY:
        case ME_ICMD_STATUS_EXECUTE_TO:
        case ME_ICMD_STATUS_IFC_BUSY: return MFE_CMDIF_TIMEOUT_ERR;
        case ME_ICMD_NOT_SUPPORTED:
        case ME_ICMD_UNSUPPORTED_ICMD_VERSION: return MFE_ICMD_NOT_SUPPORTED;
        case ME_ICMD_STATUS_ICMD_NOT_READY: return MFE_CMDIF_NOT_READY;
        case ME_CMDIF_BAD_OP: return MFE_CMDIF_BAD_OP;
        case ME_CMDIF_UNKN_TLV: return MFE_CMDIF_UNKN_TLV;
        default: return MFE_INVAL;
    }
}
