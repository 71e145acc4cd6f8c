// The error object an interface-library call throws, as compact JSON.
#pragma once

#include <functional>
#include <string>

#include "backend/common/src/core_base_exception.h"

// The thrown exception's JSON form, or "no error".
inline std::string errorJson(const std::function<void()>& f)
{
    try {
        f();
    } catch (const MCoreBaseException& e) {
        return e.toJson();
    }
    return "no error";
}

// The report manager's error object for message.
inline std::string mngrError(const std::string& message)
{
    return R"({"code":5,"message":")" + message + R"(","source":"coreIFC"})";
}
