// Exception base of every error family that crosses the host/plugin boundary.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

#include <json/value.h>

// Longest message a printf-form constructor keeps; longer texts are cut.
constexpr std::size_t kMaxExceptionMessage = 1022;

// The body of a printf-form constructor of any exception family: formats the
// message from the constructor's own variable arguments, which follow fmt,
// through MCoreBaseException::vinit itself. Construct the base with an empty
// message first:
//   Mine::Mine(int code, const char* fmt, ...) : MCoreBaseException(code, std::string())
//   { VANTREL_FORMAT_MESSAGE(fmt); }
#define VANTREL_FORMAT_MESSAGE(fmt)                   \
    do {                                              \
        va_list vantrelArgs_;                         \
        va_start(vantrelArgs_, fmt);                  \
        MCoreBaseException::vinit(fmt, vantrelArgs_); \
        va_end(vantrelArgs_);                         \
    } while (0)

class MCoreBaseException : public std::exception {
public:
    MCoreBaseException(int code, const std::string& str);
    // The message is formatted from fmt; outside text belongs in the arguments,
    // never in fmt itself.
    MCoreBaseException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // Virtual operations, in this order: the plugins built apart rely on it.
    ~MCoreBaseException() override;
    const char* what() const noexcept override;
    virtual std::string what_s() const;
    // {"code","message","source"} in compact JSON, members sorted.
    virtual std::string toJson() const;
    // Source name of the exception family ("core", "coreIFC", ...).
    virtual std::string getModule() const = 0;
    // Replaces the message with fmt formatted over va, cut to 1022 characters.
    // Derived printf-form constructors call MCoreBaseException::vinit itself.
    virtual void vinit(const char* fmt, va_list va) __attribute__((format(printf, 2, 0)));

    Json::Value toJsonObject() const;
    int getErrorCode() const { return _errorCode; }

private:
    std::string _msg;
    int _errorCode;
};
