#ifndef UDUMP_UDUMP_EXCEPTION_H
#define UDUMP_UDUMP_EXCEPTION_H

#include <string>

namespace udump {

// The dump engine's one error type. It deliberately has no base class:
// callers catch it by its own type.
class UDumpException {
public:
    explicit UDumpException(const std::string& msg);
    // printf form; the formatted message is cut after 1023 characters.
    explicit UDumpException(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    virtual ~UDumpException();

    std::string what() const { return _msg; }
    const char* what_s() const { return _msg.c_str(); }

protected:
    std::string _msg;
};

}  // namespace udump

#endif
