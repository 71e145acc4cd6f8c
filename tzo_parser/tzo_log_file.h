// Optional parse log: one "Opening <file>" line per parsed file.
#pragma once

#include <cstdio>
#include <string>

#include "kivo_utils/kivo_file.h"

class ExceptionHolder;

class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Empty name: no log. A file that cannot be created throws TzoException,
    // or, when collector is given, is recorded there as FATAL.
    void init(const std::string& logFileName, ExceptionHolder* collector);
    void appendLogFile(const std::string& text);

private:
    kivo::File _logFile;
};
