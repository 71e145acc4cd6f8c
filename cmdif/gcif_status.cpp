/*
 * Holds the two translations behind the library's error reporting. convert_rc turns an MError code
 * from the mailbox layer into a gcif status, and gcif_err_str turns a gcif status into text. A raw
 * MError code therefore has to pass through convert_rc before it is given to gcif_err_str. None of
 * the functions keeps state, so the returned status is the one source of detail about a failure.
 */
#include "cmdif/gcif_status.h"

#include "pelk/pelk_ul/merror.h"

// Returns string literals, so the caller must not free or modify them. Status 4 and status 10 have
// separate texts, which tells a parameter rejected by the command interface from one reported as
// GCIF_BAD_PARAM.
const char* gcif_err_str(int rc)
{
    switch (rc) {
        case GCIF_STATUS_SUCCESS: return "OK";
        case GCIF_STATUS_INVALID_OPCODE: return "Invalid opcode";
        case GCIF_STATUS_INVALID_CMD: return "Invalid cmd";
        case GCIF_STATUS_OPERATIONAL_ERROR: return "Operational error";
        case GCIF_STATUS_BAD_PARAM: return "command interface bad param";
        case GCIF_STATUS_CR_FAIL: return "cr-space access failure";
        case GCIF_STATUS_BAD_OPCODE: return "unsupported opcode was used";
        case GCIF_STATUS_SEMAPHORE_TO: return "timed out while trying to take semaphore";
        case GCIF_STATUS_EXECUTE_TO: return "timed out while waiting for command to execute";
        case GCIF_STATUS_IFC_BUSY: return "command-interface is busy executing another command";
        case GCIF_BAD_PARAM: return "bad parameter";
        case GCIF_GENERAL_ERROR: return "General error";
        case GCIF_ICMD_NOT_READY: return "command interface not ready";
        case GCIF_UNSUPPORTED_ICMD_VERSION: return "Unsupported icmd version";
        case GCIF_ICM_NOT_AVAIL: return "ICM not available";
        case GCIF_SIZE_EXCEEDS_LIMIT: return "Size exceeds limit";
        case GCIF_ICMD_NOT_SUPPORTED: return "icmd not supported";
        case GCIF_ICMD_INIT_FAILED: return "icmd initialization failed";
        case GCIF_ICMD_BUSY: return "icmd busy";
        case GCIF_UNKNOWN_STATUS: return "Unknown ICMD Status.";
        default: return "Unknown error";
    }
}

// A constant: safe on any number of job threads at once.
const char* gcif_get_last_err(void)
{
    return "Deprecated: General Error";
}

// Call this only after testing for failure: no case yields GCIF_STATUS_SUCCESS, and a code not
// listed becomes GCIF_GENERAL_ERROR (11). Several MError codes that are not ICMD codes can thus
// end up as the same status, so log the original code first if the difference matters.
int convert_rc(int rc)
{
    switch (rc) {
        case ME_ICMD_STATUS_CR_FAIL: return GCIF_STATUS_CR_FAIL;
        case ME_ICMD_INVALID_OPCODE: return GCIF_STATUS_INVALID_OPCODE;
        case ME_ICMD_INVALID_CMD: return GCIF_STATUS_INVALID_CMD;
        case ME_ICMD_OPERATIONAL_ERROR: return GCIF_STATUS_OPERATIONAL_ERROR;
        case ME_ICMD_BAD_PARAM: return GCIF_STATUS_BAD_PARAM;
        case ME_ICMD_BUSY: return GCIF_ICMD_BUSY;
        case ME_ICMD_INIT_FAILED: return GCIF_ICMD_INIT_FAILED;
        case ME_ICMD_NOT_SUPPORTED: return GCIF_ICMD_NOT_SUPPORTED;
        case ME_ICMD_STATUS_SEMAPHORE_TO: return GCIF_STATUS_SEMAPHORE_TO;
        case ME_ICMD_STATUS_EXECUTE_TO: return GCIF_STATUS_EXECUTE_TO;
        case ME_ICMD_STATUS_IFC_BUSY: return GCIF_STATUS_IFC_BUSY;
        case ME_ICMD_STATUS_ICMD_NOT_READY: return GCIF_ICMD_NOT_READY;
        case ME_ICMD_UNSUPPORTED_ICMD_VERSION: return GCIF_UNSUPPORTED_ICMD_VERSION;
        case ME_ICMD_UNKNOWN_STATUS: return GCIF_UNKNOWN_STATUS;
        case ME_ICMD_ICM_NOT_AVAIL: return GCIF_ICM_NOT_AVAIL;
        case ME_ICMD_WRITE_PROTECT: return GCIF_WRITE_PROTECT;
        case ME_ICMD_SIZE_EXCEEDS_LIMIT: return GCIF_SIZE_EXCEEDS_LIMIT;
        default: return GCIF_GENERAL_ERROR;
    }
}
