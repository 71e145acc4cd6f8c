/*
 * Turns a result code of the access library into a constant text for messages. One switch does the
 * whole lookup, with no table, buffer or shared state, so it can be called at any time and from
 * several threads at once. The texts are for people to read: some are the code's own name and
 * others a phrase, so callers should test the code and not compare strings.
 */
#include "pelk/pelk_ul/merror.h"

// Returns a string literal and never null, so the result can go straight into a %s. The caller
// must not free or change it. The text does not lead back to one code: "Unknown TLV" stands for
// both ME_REG_ACCESS_UNKNOWN_TLV and ME_CMDIF_UNKN_TLV, and "Method not supported" for both a
// register access code and a MAD code.
const char* m_err2str(MError status)
{
    switch (status) {
        case ME_OK: return "ME_OK";
        case ME_ERROR: return "General error";
        case ME_BAD_PARAMS: return "ME_BAD_PARAMS";
        case ME_CR_ERROR: return "ME_CR_ERROR";
        case ME_NOT_IMPLEMENTED: return "ME_NOT_IMPLEMENTED";
        case ME_SEM_LOCKED: return "Semaphore locked";
        case ME_MEM_ERROR: return "ME_MEM_ERROR";
        case ME_MAD_SEND_FAILED: return "ME_MAD_SEND_FAILED";
        case ME_UNKOWN_ACCESS_TYPE: return "ME_UNKOWN_ACCESS_TYPE";
        case ME_UNSUPPORTED_DEVICE: return "ME_UNSUPPORTED_DEVICE";
        case ME_UNSUPPORTED_OPERATION: return "ME_UNSUPPORTED_OPERATION";
        case ME_UNSUPPORTED_ACCESS_TYPE: return "ME_UNSUPPORTED_ACCESS_TYPE";
        case ME_GMP_MAD_UNSUPPORTED_OPERATION:
            // The two literals join into one string with a line break after "Set() method", so
            // this message takes two lines of output.
            return "Sending GMP MAD supports only Get() method, and you are trying to send Set() method\nto a register "
                   "which is not small enough to send with SMP MAD.";
        case ME_REG_ACCESS_BAD_STATUS_ERR: return "ME_REG_ACCESS_BAD_STATUS_ERR";
        case ME_REG_ACCESS_BAD_METHOD: return "Bad method";
        case ME_REG_ACCESS_NOT_SUPPORTED: return "The Register access is not supported by the device";
        case ME_REG_ACCESS_DEV_BUSY: return "Device is busy";
        case ME_REG_ACCESS_VER_NOT_SUPP: return "Version not supported";
        case ME_REG_ACCESS_UNKNOWN_TLV: return "Unknown TLV";
        case ME_REG_ACCESS_REG_NOT_SUPP: return "Register not supported";
        case ME_REG_ACCESS_CLASS_NOT_SUPP: return "Class not supported";
        case ME_REG_ACCESS_METHOD_NOT_SUPP: return "Method not supported";
        case ME_REG_ACCESS_BAD_PARAM: return "Bad parameter";
        case ME_REG_ACCESS_RES_NOT_AVLBL: return "Resource unavailable";
        case ME_REG_ACCESS_MSG_RECPT_ACK: return "Message receipt ack";
        // This code and the other "unknown" ones, such as ME_CMDIF_UNKN_STATUS, are members of
        // MError with a case of their own; a number with no case here ends in the default text
        // instead.
        case ME_REG_ACCESS_UNKNOWN_ERR: return "Unknown register error";
        case ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT: return "Register is too large";
        case ME_REG_ACCESS_CONF_CORRUPT: return "Config Section Corrupted";
        case ME_REG_ACCESS_LEN_TOO_SMALL: return "The given Register length is too small for the Tlv";
        case ME_REG_ACCESS_BAD_CONFIG: return "The configuration is rejected";
        case ME_REG_ACCESS_ERASE_EXEEDED: return "The erase count exceeds its limit";
        case ME_REG_ACCESS_INTERNAL_ERROR: return "Firmware internal error";
        case ME_ICMD_STATUS_CR_FAIL: return "ME_ICMD_STATUS_CR_FAIL";
        case ME_ICMD_INVALID_OPCODE: return "ME_ICMD_INVALID_OPCODE";
        case ME_ICMD_INVALID_CMD: return "ME_ICMD_INVALID_CMD";
        case ME_ICMD_OPERATIONAL_ERROR: return "ME_ICMD_OPERATIONAL_ERROR";
        case ME_ICMD_BAD_PARAM: return "ME_ICMD_BAD_PARAM";
        case ME_ICMD_BUSY: return "ME_ICMD_BUSY";
        case ME_ICMD_NOT_SUPPORTED: return "ME_REG_ACCESS_ICMD_NOT_SUPPORTED";
        case ME_ICMD_STATUS_SEMAPHORE_TO: return "ME_ICMD_STATUS_SEMAPHORE_TO";
        case ME_ICMD_STATUS_EXECUTE_TO: return "ME_ICMD_STATUS_EXECUTE_TO";
        case ME_ICMD_STATUS_IFC_BUSY: return "ME_ICMD_STATUS_IFC_BUSY";
        case ME_ICMD_STATUS_ICMD_NOT_READY: return "ME_ICMD_STATUS_ICMD_NOT_READY";
        case ME_ICMD_UNSUPPORTED_ICMD_VERSION: return "ME_ICMD_UNSUPPORTED_ICMD_VERSION";
        case ME_ICMD_UNKNOWN_STATUS: return "ME_ICMD_UNKNOWN_STATUS";
        case ME_ICMD_ICM_NOT_AVAIL: return "ME_ICMD_ICM_NOT_AVAIL";
        case ME_ICMD_WRITE_PROTECT: return "ME_ICMD_WRITE_PROTECT";
        case ME_ICMD_SIZE_EXCEEDS_LIMIT: return "ME_ICMD_SIZE_EXCEEDS_LIMIT";
        case ME_CMDIF_BUSY: return "Tools HCR busy";
        case ME_CMDIF_TOUT: return "Tools HCR time out.";
        case ME_CMDIF_BAD_OP: return "Operation not supported";
        case ME_CMDIF_NOT_SUPP: return "Tools HCR not supported";
        case ME_CMDIF_BAD_SYS: return "bad system status (driver may be down or Fw does not support this operation)";
        case ME_CMDIF_UNKN_TLV: return "Unknown TLV";
        case ME_CMDIF_RES_STATE: return "Bad reset state";
        case ME_CMDIF_UNKN_STATUS: return "Unknown status";
        // The text says this is no error, yet the code differs from ME_OK, so a caller that tests
        // only for ME_OK still takes it as a failure. The same holds for the redirect below.
        case ME_MAD_BUSY: return "Temporarily busy. MAD discarded. This is not an error";
        case ME_MAD_REDIRECT: return "Redirection. This is not an error";
        case ME_MAD_BAD_VER: return "Bad version";
        case ME_MAD_METHOD_NOT_SUPP: return "Method not supported";
        case ME_MAD_METHOD_ATTR_COMB_NOT_SUPP: return "Method and attribute combination isn't supported";
        case ME_MAD_BAD_DATA: return "Bad attribute modifier or field";
        case ME_MAD_GENERAL_ERR: return "Unknown MAD error";
        // Catches any value without a case, such as a number cast to MError. Because a default
        // exists, compilers usually do not warn when a new enumerator lacks a case; it would
        // simply print this text until one is added.
        default: return "Unknown error code";
    }
}
