#include "backend/common/src/logger.h"

#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <iniparser.h>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/log_file_backup.h"
#include "backend/common/src/logger_registry.h"
#include "backend/common/src/signal_guard.h"

const std::string MLogger::CORE_LOGGER = "vantrel-core";

namespace {

const char* const kLevelNames[] = {"", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Process-wide logging state. The level and the file are set once, before the
// initialised flag is published; the writers read them after seeing the flag.
// Constant-initialised and trivially destroyed: no guard to pass through on the
// way to a log line, and nothing torn down while a job thread may still log.
struct LoggingState {
    std::mutex initMutex;
    std::mutex writeMutex;
    std::atomic<bool> initialized{false};
    int level = LOG_LEVEL_NONE;
    std::FILE* fp = nullptr;
};

LoggingState g_state;

struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};

// Keys stand before any section header (section name ""). The INI reader folds
// section and key names to lower case on load and on lookup alike, so the names
// are matched without regard to case.
const char* property(dictionary* d, const char* key, const char* def)
{
    const char* v = iniparser_getstring(d, key, def);
    return v ? v : def;
}

long long parseDecimal(const char* text, long long min, long long max)
{
    long long v = std::strtoll(text, nullptr, 10);
    if (v < min)
        return min;
    return v > max ? max : v;
}

int levelFromName(const std::string& name)
{
    for (int lvl = LOG_LEVEL_DEBUG; lvl <= LOG_LEVEL_FATAL; ++lvl)
        if (name == kLevelNames[lvl])
            return lvl;
    return LOG_LEVEL_NONE;
}

// Opens the log file for appending and backs it up when it has grown past maxFileSize.
// The returned stream may be null after a backup whose reopening failed: lines are then dropped.
std::FILE* prepareLogFile(dictionary* d)
{
    const std::string fileName = property(d, ":filename", "/var/log/vantrel.log");
    const long long maxFileSize = parseDecimal(property(d, ":maxFileSize", "20000000"), LLONG_MIN, LLONG_MAX);
    const int maxBackupIndex =
        static_cast<int>(parseDecimal(property(d, ":maxBackupIndex", "1"), INT_MIN, INT_MAX));

    std::FILE* fp = std::fopen(fileName.c_str(), "a+");
    if (!fp)
        throw MCoreLoggerException("Failed to create and open logger file %s.", fileName.c_str());
    long long size = 0;
    if (fseeko(fp, 0, SEEK_END) == 0)
        size = ftello(fp);
    if (size <= maxFileSize)
        return fp;

    std::fclose(fp);
    bool copied = false;
    try {
        const std::string backup =
            vantrel_ifc::nextBackupName(fileName, vantrel_ifc::currentBackupIndex(fileName), maxBackupIndex);
        copied = vantrel_ifc::copyLogPrefix(fileName, backup, size);
    } catch (const std::exception&) {
        throw MCoreLoggerException("Failed to backup the log file");
    }
    // Without a backup the old lines are kept and new ones appended.
    return std::fopen(fileName.c_str(), copied ? "w+" : "a+");
}

// One whole line, under the write lock. Kept out of line so that log() itself
// has nothing to clean up.
void writeLine(LoggingState& s, const char* name, const char* levelName, const char* stringFormat,
               va_list args) noexcept __attribute__((format(printf, 4, 0), noinline));
void writeLine(LoggingState& s, const char* name, const char* levelName, const char* stringFormat,
               va_list args) noexcept
{
    std::lock_guard<std::mutex> lock(s.writeMutex);
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    char timeText[32] = "";
    time_t secs = now.tv_sec;
    if (localtime_r(&secs, &local))
        std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(s.fp, "%s.%03d %-8s [%s] ", timeText, static_cast<int>(now.tv_usec / 1000), name, levelName);
    std::vfprintf(s.fp, stringFormat, args);
    std::fputc('\n', s.fp);
    std::fflush(s.fp);
}

}  // namespace

MLogger::MLogger(const std::string& name) : _loggerName(name) {}

MLogger::~MLogger() = default;

void MLogger::initializeLogging(const std::string& initFileName)
{
    LoggingState& s = g_state;
    std::lock_guard<std::mutex> lock(s.initMutex);
    if (s.initialized.load(std::memory_order_acquire))
        return;
    std::unique_ptr<dictionary, DictionaryFree> d(iniparser_load(initFileName.c_str()));
    if (!d)
        throw MCoreLoggerException("%s file is invalid or does not exist.", initFileName.c_str());
    const int level = levelFromName(property(d.get(), ":level", " "));
    std::FILE* fp = prepareLogFile(d.get());
    s.level = level;
    s.fp = fp;
    s.initialized.store(true, std::memory_order_release);
}

bool MLogger::loggingInitialized()
{
    return g_state.initialized.load(std::memory_order_acquire);
}

MLogger& MLogger::getInstance(const std::string& name)
{
    if (!loggingInitialized())
        throw MCoreLoggerException(
            "MLogger::initializeLogging() was not called, cannot retrieve logger instance.");
    return vantrel_ifc::loggerRegistry().get(name);
}

void MLogger::test()
{
    initializeLogging("vantrel_logging.properties");
    MLogger& root = getInstance("");
    root.debug("logger self-test: %s", "debug line");
    root.info("logger self-test: %s", "info line");
    MLogger& first = getInstance("testModuleA");
    first.warn("logger self-test: %d", 3);
    first.error("logger self-test: %s", "error line");
    getInstance("testModuleB").fatal("logger self-test: %s", "fatal line");
}

#define VANTREL_LOGGER_LEVEL(method, level)           \
    void MLogger::method(const char* stringFormat, ...) \
    {                                                   \
        va_list args;                                   \
        va_start(args, stringFormat);                   \
        log(level, stringFormat, args);                 \
        va_end(args);                                   \
    }

VANTREL_LOGGER_LEVEL(debug, LOG_LEVEL_DEBUG)
VANTREL_LOGGER_LEVEL(info, LOG_LEVEL_INFO)
VANTREL_LOGGER_LEVEL(warn, LOG_LEVEL_WARN)
VANTREL_LOGGER_LEVEL(error, LOG_LEVEL_ERROR)
VANTREL_LOGGER_LEVEL(fatal, LOG_LEVEL_FATAL)

// The signal mask is changed here, in a frame with nothing to clean up (see post()).
void MLogger::log(logging_level_e level, const char* stringFormat, va_list args)
{
    LoggingState& s = g_state;
    if (!s.initialized.load(std::memory_order_acquire) || !s.fp || level < s.level ||
        level < LOG_LEVEL_DEBUG || level > LOG_LEVEL_FATAL)
        return;
    vantrel_ifc::SavedSignalState savedMask;
    vantrel_ifc::blockAsyncSignals(&savedMask);
    writeLine(s, _loggerName.c_str(), kLevelNames[level], stringFormat, args);
    vantrel_ifc::restoreSignalMask(&savedMask);
}
