#include "backend/common/src/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include <iniparser.h>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/log_file_backup.h"
#include "backend/common/src/logger_registry.h"
#include "backend/common/src/signal_guard.h"
#include "backend/common/src/whole_append.h"

const std::string MLogger::CORE_LOGGER = "vantrel-core";

namespace {

const char* const _logLevels[] = {"", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// Process-wide logging state. The level and the file are set once, before the
// initialised flag is published; the writers read them after seeing the flag.
// Constant-initialised and trivially destroyed: no guard to pass through on the
// way to a log line, and nothing torn down while a job thread may still log.
struct LoggingState {
    std::mutex initMutex;
    // The write lock, held for one line's write and its cut-back after a short
    // one: the id of the thread that holds it, 0 when free (see appendToFile).
    std::atomic<unsigned long> writer{0};
    pthread_key_t writerKey;  // its destructor gives the lock up when its holder ends
    bool writerKeyMade = false;
    std::atomic<bool> _initializeLoggingCalled{false};
    int level = LOG_LEVEL_NONE;
    std::FILE* fp = nullptr;
    int fd = -1;  // fp's descriptor, open for appending: lines are written to it directly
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

// The level named by the level key, matched exactly; none (every level) otherwise.
int initLogLevel(dictionary* d)
{
    const std::string name = property(d, ":level", " ");
    for (int lvl = LOG_LEVEL_DEBUG; lvl <= LOG_LEVEL_FATAL; ++lvl)
        if (name == _logLevels[lvl])
            return lvl;
    return LOG_LEVEL_NONE;
}

// Opens the log file for appending and backs it up when it has grown past maxFileSize.
// The returned stream may be null after a backup whose reopening failed: lines are then dropped.
std::FILE* prepareLogFile(dictionary* d)
{
    const std::string fileName = property(d, ":filename", "/var/log/vantrel.log");
    const long long maxFileSize = parseDecimal(property(d, ":maxFileSize", "20000000"), LLONG_MIN, LLONG_MAX);
    const int maxBackupIndex = static_cast<int>(parseDecimal(property(d, ":maxBackupIndex", "1"), INT_MIN, INT_MAX));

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
            vantrel_ifc::nextBackupName(fileName, vantrel_ifc::getCurrentBackupIndex(fileName), maxBackupIndex);
        copied = vantrel_ifc::copyToIndex(fileName, backup, size);
    } catch (const std::exception&) {
        throw MCoreLoggerException("Failed to backup the log file");
    }
    // Without a backup the old lines are kept and new ones appended.
    fp = std::fopen(fileName.c_str(), copied ? "w+" : "a+");
    // Emptied or not, the file is written at its end only.
    if (fp)
        fcntl(fileno(fp), F_SETFL, fcntl(fileno(fp), F_GETFL) | O_APPEND);
    return fp;
}

// The local time text "%Y-%m-%d %H:%M:%S" of the second `secs`, kept per
// thread: localtime_r takes the C library's time-zone lock, so it runs once a
// second and with signals blocked, that no handler ends the thread inside it.
const char* localTimeText(time_t secs)
{
    struct CachedSecond {
        time_t secs = -1;
        char text[32] = "";
    };
    thread_local CachedSecond cached;
    if (cached.secs != secs) {
        vantrel_ifc::SavedSignalState savedMask;
        vantrel_ifc::blockAsyncSignals(&savedMask);
        struct tm local;
        cached.text[0] = '\0';
        if (localtime_r(&secs, &local))
            std::strftime(cached.text, sizeof cached.text, "%Y-%m-%d %H:%M:%S", &local);
        cached.secs = secs;
        vantrel_ifc::restoreSignalMask(&savedMask);
    }
    return cached.text;
}

unsigned long thisThread()
{
    return static_cast<unsigned long>(pthread_self());
}

// At the end of a thread that took the write lock: a thread ended by a signal
// handler while it held it (pthread_exit) gives it up here.
void releaseWriteLockOfEndingThread(void*)
{
    unsigned long self = thisThread();
    g_state.writer.compare_exchange_strong(self, 0);
}

thread_local bool t_releaseAtEnd = false;

// Appends [text, text + n) to the log file, whole or not at all: a line that
// does not fit on a full disk is cut back, so that the next line, once there
// is room again, starts a line of its own instead of finishing that piece.
// The file is open for appending, so a whole write goes after every line
// before it. Where a cut-back begins, and that no line of another thread
// follows it, is known only while no other thread writes: the write holds
// the write lock, which costs no system call unless threads meet. The lock
// is the id of the thread that holds it, taken and given back in one atomic
// step, with cancellation off. A signal handler may still run on the thread
// in the middle: one that logs sees the lock is its own thread's and writes
// at once (no other thread writes meanwhile); one that ends the thread gives
// it up with the thread's end (releaseWriteLockOfEndingThread).
void appendToFile(LoggingState& s, const char* text, size_t n)
{
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const unsigned long self = thisThread();
    if (s.writer.load(std::memory_order_acquire) == self) {
        // A full disk or a failing file drops the line.
        (void)vantrel_ifc::appendWhole(s.fd, text, n);
    } else {
        if (!t_releaseAtEnd && s.writerKeyMade) {
            pthread_setspecific(s.writerKey, &s);
            t_releaseAtEnd = true;
        }
        for (unsigned long none = 0;
             !s.writer.compare_exchange_weak(none, self, std::memory_order_acquire, std::memory_order_relaxed);
             none = 0)
            sched_yield();
        (void)vantrel_ifc::appendWhole(s.fd, text, n);
        s.writer.store(0, std::memory_order_release);
    }
    pthread_setcancelstate(cancelState, nullptr);
}

// One whole line. It is formatted on this thread's stack, outside the write
// lock, and written with one call; only a line too long for the stack buffer
// is built on the heap, with signals blocked.
void writeLine(LoggingState& s, const char* name, const char* levelName, const char* stringFormat, va_list args)
    __attribute__((format(printf, 4, 0)));
void writeLine(LoggingState& s, const char* name, const char* levelName, const char* stringFormat, va_list args)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    char line[1024];
    const int head = std::snprintf(line, sizeof line, "%s.%03d %-8s [%s] ", localTimeText(now.tv_sec),
                                   static_cast<int>(now.tv_usec / 1000), name, levelName);
    if (head < 0 || static_cast<size_t>(head) >= sizeof line)
        return;
    va_list copy;
    va_copy(copy, args);
    const int body = std::vsnprintf(line + head, sizeof line - static_cast<size_t>(head), stringFormat, copy);
    va_end(copy);
    if (body < 0)
        return;
    const size_t length = static_cast<size_t>(head) + static_cast<size_t>(body) + 1;
    if (length < sizeof line) {
        line[length - 1] = '\n';
        appendToFile(s, line, length);
        return;
    }
    vantrel_ifc::SavedSignalState savedMask;
    vantrel_ifc::blockAsyncSignals(&savedMask);
    if (char* whole = static_cast<char*>(std::malloc(length + 1))) {
        std::memcpy(whole, line, static_cast<size_t>(head));
        std::vsnprintf(whole + head, static_cast<size_t>(body) + 1, stringFormat, args);
        whole[length - 1] = '\n';
        appendToFile(s, whole, length);
        std::free(whole);
    }
    vantrel_ifc::restoreSignalMask(&savedMask);
}

}  // namespace

MLogger::MLogger(const std::string& name) : _loggerName(name) {}

MLogger::~MLogger() = default;

void MLogger::initializeLogging(const std::string& initFileName)
{
    LoggingState& s = g_state;
    std::lock_guard<std::mutex> lock(s.initMutex);
    if (s._initializeLoggingCalled.load(std::memory_order_acquire))
        return;
    std::unique_ptr<dictionary, DictionaryFree> d(iniparser_load(initFileName.c_str()));
    if (!d)
        throw MCoreLoggerException("%s file is invalid or does not exist.", initFileName.c_str());
    const int level = initLogLevel(d.get());
    std::FILE* fp = prepareLogFile(d.get());
    if (!s.writerKeyMade)
        s.writerKeyMade = pthread_key_create(&s.writerKey, &releaseWriteLockOfEndingThread) == 0;
    s.level = level;
    s.fp = fp;
    s.fd = fp ? fileno(fp) : -1;
    s._initializeLoggingCalled.store(true, std::memory_order_release);
}

bool MLogger::loggingInitialized()
{
    return g_state._initializeLoggingCalled.load(std::memory_order_acquire);
}

MLogger& MLogger::getInstance(const std::string& name)
{
    if (!loggingInitialized())
        throw MCoreLoggerException("MLogger::initializeLogging() was not called, cannot retrieve logger instance.");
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

#define VANTREL_LOGGER_LEVEL(method, level)             \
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

void MLogger::log(logging_level_e level, const char* stringFormat, va_list args)
{
    LoggingState& s = g_state;
    if (!s._initializeLoggingCalled.load(std::memory_order_acquire) || !s.fp || level < s.level ||
        level < LOG_LEVEL_DEBUG || level > LOG_LEVEL_FATAL)
        return;
    writeLine(s, _loggerName.c_str(), _logLevels[level], stringFormat, args);
}
