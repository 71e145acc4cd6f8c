// Status of the ICMD command library: 0 for success, 1 to 21 for failures.
#ifndef CMDIF_GCIF_STATUS_H
#define CMDIF_GCIF_STATUS_H

enum {
    GCIF_STATUS_SUCCESS = 0,
    GCIF_STATUS_INVALID_OPCODE = 1,
    GCIF_STATUS_INVALID_CMD = 2,
    GCIF_STATUS_OPERATIONAL_ERROR = 3,
    GCIF_STATUS_BAD_PARAM = 4,
    GCIF_STATUS_CR_FAIL = 5,
    GCIF_STATUS_BAD_OPCODE = 6,
    GCIF_STATUS_SEMAPHORE_TO = 7,
    GCIF_STATUS_EXECUTE_TO = 8,
    GCIF_STATUS_IFC_BUSY = 9,
    GCIF_BAD_PARAM = 10,
    GCIF_GENERAL_ERROR = 11,
    GCIF_ICMD_NOT_READY = 12,
    GCIF_UNSUPPORTED_ICMD_VERSION = 13,
    GCIF_ICM_NOT_AVAIL = 14,
    GCIF_WRITE_PROTECT = 15,
    GCIF_NO_MEM = 16,
    GCIF_SIZE_EXCEEDS_LIMIT = 17,
    GCIF_ICMD_NOT_SUPPORTED = 18,
    GCIF_ICMD_INIT_FAILED = 19,
    GCIF_ICMD_BUSY = 20,
    GCIF_UNKNOWN_STATUS = 21,
};

// Constant text of a status; "Unknown error" for codes without one.
const char* gcif_err_str(int rc);
// The library keeps no last error: always "Deprecated: General Error".
const char* gcif_get_last_err(void);
// The status of a non-zero MError code of icmd_send_command.
int convert_rc(int rc);

#endif
