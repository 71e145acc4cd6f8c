// Named loggers writing to the one process log file.
//
// Logging is configured once per process from a properties file (INI keys
// level, filename, maxFileSize, maxBackupIndex before any section); see
// docs/logging.md. The properties file is read with the INI reader of the
// program that links this library.
#pragma once

#include <cstdarg>
#include <string>

typedef enum {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
    LOG_LEVEL_MAX = 5,
} logging_level_e;

class MLogger {
public:
    static const std::string CORE_LOGGER;  // "vantrel-core", the host's own logger

    explicit MLogger(const std::string& name);
    MLogger(const MLogger&) = default;
    MLogger& operator=(const MLogger&) = default;
    virtual ~MLogger();

    // Once per process; later calls after a success do nothing. Throws
    // MCoreLoggerException (code 3); after a failure a later call tries again.
    static void initializeLogging(const std::string& initFileName);
    static bool loggingInitialized();
    // The logger of that name, made on first request; "" is the root logger.
    // Throws MCoreLoggerException before logging is initialised.
    static MLogger& getInstance(const std::string& name);
    // Self-test: logs from "vantrel_logging.properties" in the working directory.
    static void test();

    const std::string& getName() const { return _loggerName; }

    // Outside text (a message, a name, a path) goes in the arguments, never in the format.
    void debug(const char* stringFormat, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* stringFormat, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* stringFormat, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* stringFormat, ...) __attribute__((format(printf, 2, 3)));
    void fatal(const char* stringFormat, ...) __attribute__((format(printf, 2, 3)));

    // The writer behind the five, for wrappers that pass their own arguments on:
    // nothing is formatted when the level drops the line.
    void log(logging_level_e level, const char* stringFormat, va_list args) __attribute__((format(printf, 3, 0)));

private:
    std::string _loggerName;
};
