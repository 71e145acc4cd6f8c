/*
 * Defines the constructors of the coreIFC exceptions, which all end in MCoreBaseException. String
 * forms pass their text on as it is, so a percent sign in it has no effect; printf forms start
 * with an empty message and format it in their own body, because variable arguments cannot be
 * forwarded to a base constructor.
 */
#include "backend/common/src/ifc_exceptions.h"

#include <cstdarg>

namespace {
const char kNoInfo[] = "MCoreException: no info";
}

// The explicit std::string matters: a bare const char* would select the base's printf-form
// constructor.
MCoreIFCException::MCoreIFCException() : MCoreBaseException(1, std::string(kNoInfo)) {}
MCoreIFCException::MCoreIFCException(int code) : MCoreBaseException(code, std::string(kNoInfo)) {}
MCoreIFCException::MCoreIFCException(int code, const std::string& str) : MCoreBaseException(code, str) {}
MCoreIFCException::MCoreIFCException(int code, const char* fmt, ...) : MCoreBaseException(code, std::string())
{
    VANTREL_FORMAT_MESSAGE(fmt);
}
MCoreIFCException::~MCoreIFCException() = default;

std::string MCoreIFCException::getModule() const
{
    // The leaf families below do not override this, so their error objects carry the same source
    // and differ by code.
    return "coreIFC";
}

// The two leaf families differ only in their default code.
#define VANTREL_IFC_LEAF_EXCEPTION(Name)                                                \
    Name::Name(int code, const std::string& str) : MCoreIFCException(code, str) {}      \
    Name::Name(const std::string& str) : MCoreIFCException(kDefaultCode, str) {}        \
    Name::Name(int code, const char* fmt, ...) : MCoreIFCException(code, std::string()) \
    {                                                                                   \
        VANTREL_FORMAT_MESSAGE(fmt);                                                    \
    }                                                                                   \
    Name::Name(const char* fmt, ...) : MCoreIFCException(kDefaultCode, std::string())   \
    {                                                                                   \
        VANTREL_FORMAT_MESSAGE(fmt);                                                    \
    }                                                                                   \
    Name::~Name() = default;

// Without a code argument, kDefaultCode is looked up in the class being defined: 5 for this
// family, 3 for the logger's.
VANTREL_IFC_LEAF_EXCEPTION(MCoreReportMngrException)
VANTREL_IFC_LEAF_EXCEPTION(MCoreLoggerException)

MCoreLoggerRefusedException::MCoreLoggerRefusedException(const std::string& reason) : MCoreLoggerException(reason) {}
MCoreLoggerRefusedException::~MCoreLoggerRefusedException() = default;
