// The exception type of the register-description subsystem and the
// collector of problems for loads that allow several errors.
#pragma once

#include <exception>
#include <string>

#include "tzo_parser/tzo_types.h"

class TzoException : public std::exception {
public:
    TzoException() {}
    explicit TzoException(const std::string& msg) : _msg(msg) {}
    // printf-style; the text is cut to 1023 characters.
    explicit TzoException(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual ~TzoException() throw() {}
    virtual const char* what() const throw() { return _msg.c_str(); }
    virtual std::string what_s() const { return _msg; }

private:
    std::string _msg;
};

// Problems collected during one load when several errors are allowed.
// One holder belongs to one load (it is never shared between loads or threads).
class ExceptionHolder {
public:
    static const char* const FATAL_EXCEPTION;
    static const char* const ERROR_EXCEPTION;
    static const char* const WARN_EXCEPTION;

    void insertNewException(const std::string& exceptionType, const std::string& exceptionTxt);
    ExceptionsMap getTzoExceptionsMap() const { return tzoExceptionMap; }
    int getNumberOfExceptions() const { return exceptionCounter; }

private:
    ExceptionsMap tzoExceptionMap;
    int exceptionCounter = 0;
};
