// The interface library's own exception family (source "coreIFC").
#pragma once

#include <string>

#include "backend/common/src/core_base_exception.h"

class MCoreIFCException : public MCoreBaseException {
public:
    MCoreIFCException();  // code 1, "MCoreException: no info"
    explicit MCoreIFCException(int code);
    MCoreIFCException(int code, const std::string& str);
    MCoreIFCException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    ~MCoreIFCException() override;
    std::string getModule() const override;
};

// Errors of the job report manager; default code 5.
class MCoreReportMngrException : public MCoreIFCException {
public:
    static constexpr int kDefaultCode = 5;
    MCoreReportMngrException(int code, const std::string& str);
    explicit MCoreReportMngrException(const std::string& str);
    MCoreReportMngrException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    explicit MCoreReportMngrException(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    ~MCoreReportMngrException() override;
};

// Errors of the logger; default code 3.
class MCoreLoggerException : public MCoreIFCException {
public:
    static constexpr int kDefaultCode = 3;
    MCoreLoggerException(int code, const std::string& str);
    explicit MCoreLoggerException(const std::string& str);
    MCoreLoggerException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    explicit MCoreLoggerException(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    ~MCoreLoggerException() override;
};

// A name the logger was to read or write (its properties file, the log's
// directory) fails the host's trust rule: start-up ends on it (code 3).
class MCoreLoggerRefusedException : public MCoreLoggerException {
public:
    explicit MCoreLoggerRefusedException(const std::string& reason);
    ~MCoreLoggerRefusedException() override;
};
