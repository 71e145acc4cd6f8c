// The one error type of the debug plugin's commands; its JSON form carries the
// source "kivoDebug".
#pragma once

#include <string>

#include "backend/common/src/core_base_exception.h"

// Error codes of the plugin.
enum KivoDebugError {
    KIVO_ERR_DUMP_ENGINE = 1,
    KIVO_ERR_BAD_JSON = 2,
    KIVO_ERR_WRITE_FILE = 4,
    KIVO_ERR_UNSUPPORTED_DEVICE = 5,
    KIVO_ERR_OPEN_DEVICE = 6,
    KIVO_ERR_FLASH_ACCESS = 6,
    KIVO_ERR_INVALID_ARGUMENT = 6,  // a name or path no file or device can have
    KIVO_ERR_OPEN_DIR = 9,
    KIVO_ERR_CREATE_DIR = 10,
    KIVO_ERR_OPEN_FILE = 11,
    KIVO_ERR_BUSY = 12,
};

class KivoDebugException : public MCoreBaseException {
public:
    // The message is the text, whatever its length.
    KivoDebugException(int code, const std::string& msg);
    // printf form, cut to 1022 characters; outside text belongs in the arguments.
    KivoDebugException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    ~KivoDebugException() override;

    std::string getModule() const override;
};
