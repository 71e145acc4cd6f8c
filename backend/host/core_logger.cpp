#include "backend/host/core_logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "backend/common/src/logger.h"

MLogger* coreLoggerIfReady() {
    if (!MLogger::loggingInitialized())
        return nullptr;
    return &MLogger::getInstance(MLogger::CORE_LOGGER);
}

void coreLog(CoreLogLevel level, const char* fmt, ...) {
    MLogger* log = coreLoggerIfReady();
    if (!log)
        return;
    va_list va;
    va_start(va, fmt);
    va_list copy;
    va_copy(copy, va);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(&text[0], text.size() + 1, fmt, va);
    va_end(va);
    switch (level) {
    case CoreLogLevel::Debug:
        log->debug("%s", text.c_str());
        break;
    case CoreLogLevel::Info:
        log->info("%s", text.c_str());
        break;
    case CoreLogLevel::Error:
        log->error("%s", text.c_str());
        break;
    }
}

void vantrel_host_library_line(const char* line) {
    if (!line)
        return;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        coreLog(CoreLogLevel::Error, "%s", text.c_str());
}
