/*
 * Builds the host's exceptions, which differ in type and default code but share getModule. A
 * constructor either takes finished text or formats its arguments through vinit in its body. A
 * string literal selects the printf form, being a closer match than a std::string, so callers wrap
 * fixed text in std::string to keep a '%' in it from being read as a format.
 */
#include "backend/host/core_exceptions.h"

#include <cstdarg>

#include "backend/host/core_constants.h"

namespace {
const char* const kNoInfo = "MCoreException: no info";
}

MCoreException::MCoreException() : MCoreBaseException(1, std::string(kNoInfo)) {}
MCoreException::MCoreException(int code) : MCoreBaseException(code, std::string(kNoInfo)) {}
MCoreException::MCoreException(int code, const std::string& str) : MCoreBaseException(code, str) {}
MCoreException::MCoreException(const std::string& str) : MCoreBaseException(1, str) {}
// Leaves the message empty for the subclass's body to fill, since a constructor cannot hand its
// "..." arguments on to another "..." constructor.
MCoreException::MCoreException(Unformatted, int code) : MCoreBaseException(code, std::string()) {}

MCoreException::MCoreException(int code, const char* fmt, ...) : MCoreBaseException(code, std::string())
{
    va_list va;
    va_start(va, fmt);
    MCoreBaseException::vinit(fmt, va);
    va_end(va);
}

MCoreException::MCoreException(const char* fmt, ...) : MCoreBaseException(1, std::string())
{
    va_list va;
    va_start(va, fmt);
    MCoreBaseException::vinit(fmt, va);
    va_end(va);
}

MCoreException::~MCoreException() = default;

std::string MCoreException::getModule() const
{
    return CoreConstants::PLUGIN_Core;
}

// Defines the members that VANTREL_CORE_EXCEPTION declares in the header, so the two lists must
// agree. Forms without a code use the class's own kDefaultCode: MCorePluginException("%d", 1) gets
// code 6, MPluginLoaderException("%d", 1) gets 3.
#define VANTREL_CORE_EXCEPTION_IMPL(Name)                                            \
    Name::Name(int code, const std::string& str) : MCoreException(code, str) {}      \
    Name::Name(const std::string& str) : MCoreException(kDefaultCode, str) {}        \
    Name::Name(int code, const char* fmt, ...) : MCoreException(Unformatted{}, code) \
    {                                                                                \
        va_list va;                                                                  \
        va_start(va, fmt);                                                           \
        MCoreBaseException::vinit(fmt, va);                                          \
        va_end(va);                                                                  \
    }                                                                                \
    Name::Name(const char* fmt, ...) : MCoreException(Unformatted{}, kDefaultCode)   \
    {                                                                                \
        va_list va;                                                                  \
        va_start(va, fmt);                                                           \
        MCoreBaseException::vinit(fmt, va);                                          \
        va_end(va);                                                                  \
    }                                                                                \
    Name::~Name() = default;

VANTREL_CORE_EXCEPTION_IMPL(MCorePluginException)
VANTREL_CORE_EXCEPTION_IMPL(MPluginCtxException)
VANTREL_CORE_EXCEPTION_IMPL(MConfParserException)
VANTREL_CORE_EXCEPTION_IMPL(MPluginLoaderException)

MConfParserRefusedException::MConfParserRefusedException(const std::string& reason) : MConfParserException(reason) {}
// Refusals keep a type of their own so that initializeLogging can catch them ahead of its
// MCoreBaseException handler.
MConfParserRefusedException::~MConfParserRefusedException() = default;
