// The record of one job: made by the request loop, owned by the job's thread
// once handed over, and freed when the thread's cleanup lets it go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/command_ifc.h"

struct MCoreJobSt {
    std::unique_ptr<AbsPraviaCommandIFC> command;
    std::string moduleName;
    std::string methodName;
    std::string params;
    int32_t execMode = 0;
    // Set as the job is handed to its thread: the start time, and the job
    // token made of it, which names the job's report and its entry.
    std::string startTime;
    std::string token;
    // Made as the job starts; null when no report could be made. Declared
    // after the command, so that the report closes before the command goes.
    std::unique_ptr<MAsyncReporter> reporter;
    // Registered with its first line posted: its command is to run.
    bool registered = false;
};
