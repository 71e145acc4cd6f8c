/*
 * Formats exception text and collects problem texts under their type. Callers pass the type as a
 * string, normally one of the three constants.
 */
#include "tzo_parser/tzo_exception.h"

#include <cstdarg>
#include <cstdio>

TzoException::TzoException(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    _msg = buf;
}

const char* const ExceptionHolder::FATAL_EXCEPTION = "FATAL";
const char* const ExceptionHolder::ERROR_EXCEPTION = "ERROR";
const char* const ExceptionHolder::WARN_EXCEPTION = "WARNING";

void ExceptionHolder::insertNewException(const std::string& exceptionType, const std::string& exceptionTxt)
{
    tzoExceptionMap[exceptionType].push_back(exceptionTxt);
    // Counts across types, so repeated texts count again.
    exceptionCounter++;
}
