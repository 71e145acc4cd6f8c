/*
 * Builds the plugin's errors on MCoreBaseException, from finished text or a printf format, and
 * reports the plugin name as their module.
 */
#include "backend/plugins/kivoDebug/kivo_debug_exception.h"

#include <cstdarg>

#include "backend/plugins/kivoDebug/kivo_debug_constants.h"

KivoDebugException::KivoDebugException(int code, const std::string& msg) : MCoreBaseException(code, msg) {}

// The base starts with an empty message, which vinit then fills from the format.
KivoDebugException::KivoDebugException(int code, const char* fmt, ...) : MCoreBaseException(code, std::string())
{
    va_list args;
    va_start(args, fmt);
    MCoreBaseException::vinit(fmt, args);
    va_end(args);
}

KivoDebugException::~KivoDebugException() {}

std::string KivoDebugException::getModule() const
{
    return KivoDebugConstants::PLUGIN_kivoDebug;
}
