// The message of the dump-engine error a call throws, for the dump-engine tests.
#pragma once

#include <functional>
#include <string>

#include "udump/udump_exception.h"

inline std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const udump::UDumpException& e) {
        return e.what();
    }
    return "<no error>";
}
