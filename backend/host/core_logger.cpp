#include "backend/host/core_logger.h"

#include <atomic>
#include <cstdarg>

#include "backend/common/src/logger.h"

MLogger* coreLoggerIfReady()
{
    // Loggers live as long as the process: the lookup is made once.
    static std::atomic<MLogger*> core{nullptr};
    MLogger* log = core.load(std::memory_order_acquire);
    if (log || !MLogger::loggingInitialized())
        return log;
    log = &MLogger::getInstance(MLogger::CORE_LOGGER);
    core.store(log, std::memory_order_release);
    return log;
}

void coreLog(CoreLogLevel level, const char* fmt, ...)
{
    MLogger* log = coreLoggerIfReady();
    if (!log)
        return;
    logging_level_e to = LOG_LEVEL_ERROR;
    switch (level) {
        case CoreLogLevel::Debug: to = LOG_LEVEL_DEBUG; break;
        case CoreLogLevel::Info: to = LOG_LEVEL_INFO; break;
        case CoreLogLevel::Error: break;
    }
    va_list va;
    va_start(va, fmt);
    // Formatted once, by the logger, and only when its level lets the line through.
    log->log(to, fmt, va);
    va_end(va);
}

void vantrel_host_library_line(const char* line)
{
    if (!line)
        return;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        coreLog(CoreLogLevel::Error, "%s", text.c_str());
}
