// The host program's exception family: every error the host raises itself
// carries the source "core".
#pragma once

#include <string>

#include "backend/common/src/core_base_exception.h"

#define VANTREL_PRINTF(fmtIdx, argIdx) __attribute__((format(printf, fmtIdx, argIdx)))

class MCoreException : public MCoreBaseException {
public:
    MCoreException();
    explicit MCoreException(int code);
    MCoreException(int code, const std::string& str);
    explicit MCoreException(const std::string& str);
    MCoreException(int code, const char* fmt, ...) VANTREL_PRINTF(3, 4);
    explicit MCoreException(const char* fmt, ...) VANTREL_PRINTF(2, 3);
    ~MCoreException() override;

    std::string getModule() const override;

protected:
    // Used by the subclasses' printf forms, which format the message themselves.
    struct Unformatted {};
    MCoreException(Unformatted, int code);
};

// Declares one subclass with its default code and the four constructors.
#define VANTREL_CORE_EXCEPTION(Name, defaultCode)                  \
    class Name : public MCoreException {                           \
    public:                                                        \
        static constexpr int kDefaultCode = defaultCode;           \
        Name(int code, const std::string& str);                    \
        explicit Name(const std::string& str);                     \
        Name(int code, const char* fmt, ...) VANTREL_PRINTF(3, 4); \
        explicit Name(const char* fmt, ...) VANTREL_PRINTF(2, 3);  \
        ~Name() override;                                          \
    }

VANTREL_CORE_EXCEPTION(MCorePluginException, 6);
VANTREL_CORE_EXCEPTION(MPluginCtxException, 4);
VANTREL_CORE_EXCEPTION(MConfParserException, 5);
VANTREL_CORE_EXCEPTION(MPluginLoaderException, 3);

#undef VANTREL_CORE_EXCEPTION

// The configuration file fails the host's trust rule (code 5, the refusal as
// its message), told apart from a file that is missing or not valid INI.
class MConfParserRefusedException : public MConfParserException {
public:
    explicit MConfParserRefusedException(const std::string& reason);
    ~MConfParserRefusedException() override;
};
