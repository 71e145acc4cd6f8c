/*
 * Stores the error text: a std::string is kept as is, while a char pointer is treated as a printf
 * format.
 */
#include "udump/udump_exception.h"

#include <cstdarg>
#include <cstdio>

namespace udump {

UDumpException::UDumpException(const std::string& msg) : _msg(msg) {}

UDumpException::UDumpException(const char* fmt, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    _msg = buf;
}

UDumpException::~UDumpException() {}

}  // namespace udump
