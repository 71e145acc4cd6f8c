/*
 * Holds an error code and message and turns them into text or a JSON error object, whose source
 * comes from the derived family through the virtual getModule.
 */
#include "backend/common/src/core_base_exception.h"

#include <cstdio>

#include "backend/common/src/json_convert.h"

MCoreBaseException::MCoreBaseException(int code, const std::string& str) : _msg(str), _errorCode(code) {}

MCoreBaseException::MCoreBaseException(int code, const char* fmt, ...) : _errorCode(code)
{
    VANTREL_FORMAT_MESSAGE(fmt);
}

MCoreBaseException::~MCoreBaseException() = default;

const char* MCoreBaseException::what() const noexcept
{
    // The pointer lasts until vinit replaces the message or the exception is destroyed.
    return _msg.c_str();
}

std::string MCoreBaseException::what_s() const
{
    return _msg;
}

std::string MCoreBaseException::toJson() const
{
    // The message is cut by bytes, perhaps inside a UTF-8 character; toCompact replaces such a
    // remnant with U+FFFD.
    return vjson::toCompact(toJsonObject());
}

void MCoreBaseException::vinit(const char* fmt, va_list va)
{
    // The bound of 1023 keeps at most 1022 characters: the cut the error object promises.
    char buf[kMaxExceptionMessage + 2];
    int n = std::vsnprintf(buf, kMaxExceptionMessage + 1, fmt, va);
    _msg = n < 0 ? std::string() : std::string(buf);
}

Json::Value MCoreBaseException::toJsonObject() const
{
    Json::Value obj(Json::objectValue);
    obj["code"] = _errorCode;
    obj["message"] = _msg;
    obj["source"] = getModule();
    return obj;
}
