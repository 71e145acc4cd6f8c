#include "backend/common/src/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "backend/common/src/ini_load.h"
#include "backend/common/src/log_file_backup.h"
#include "backend/common/src/log_file_open.h"
#include "backend/common/src/log_write_lock.h"
#include "backend/common/src/logger_registry.h"
#include "backend/common/src/logger_trust.h"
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
    // Threads waiting for it sleep on `writerTurn`, which a thread giving the
    // lock up moves, and wakes, only when `writerWaiters` counts any.
    std::atomic<uint32_t> writerTurn{0};
    std::atomic<uint32_t> writerWaiters{0};
    pthread_key_t writerKey;  // its destructor gives the lock up when its holder ends
    bool writerKeyMade = false;
    std::atomic<bool> _initializeLoggingCalled{false};
    int level = LOG_LEVEL_NONE;
    int fd = -1;  // the log file, open for appending: lines are written to it directly
    // Taken under the write lock, by the one thread of this process that
    // writes: it keeps other processes logging to the file off it.
    vantrel_ifc::LogWriteLock processes;
};

LoggingState g_state;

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

// Holds the lock of every process that logs to the file while in scope,
// when it can be had.
class ProcessesLocked {
public:
    explicit ProcessesLocked(vantrel_ifc::LogWriteLock& lock) : _lock(lock), _held(vantrel_ifc::lockLogWrite(_lock)) {}
    ~ProcessesLocked() { vantrel_ifc::unlockLogWrite(_lock); }
    ProcessesLocked(const ProcessesLocked&) = delete;
    ProcessesLocked& operator=(const ProcessesLocked&) = delete;
    bool held() const { return _held; }

private:
    vantrel_ifc::LogWriteLock& _lock;
    const bool _held;
};

long long sizeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Marks the log's slot as being emptied while in scope (beginEmptying).
class EmptyingMarked {
public:
    explicit EmptyingMarked(vantrel_ifc::LogWriteLock& lock) : _lock(lock), _mayEmpty(vantrel_ifc::beginEmptying(lock))
    {
    }
    ~EmptyingMarked() { vantrel_ifc::endEmptying(_lock); }
    EmptyingMarked(const EmptyingMarked&) = delete;
    EmptyingMarked& operator=(const EmptyingMarked&) = delete;
    bool mayEmpty() const { return _mayEmpty; }

private:
    vantrel_ifc::LogWriteLock& _lock;
    const bool _mayEmpty;
};

// The warning lines of a start that did not back the log up: kept so that
// no line another host writes is lost, or since the backup cannot be made.
std::string keptForTheOtherHosts(const char* why)
{
    return std::string("The log was not backed up at this start, so that no line another host writes to it is lost: ") +
           why + ".";
}

std::string keptForWantOfABackup(const std::string& why)
{
    return "The log was not backed up at this start and keeps its lines: " + why +
           "; the next host to start backs it up.";
}

// The warning line of a backup made while another host wrote to the log
// without the lock: its line may be past the copy, so the log is kept.
std::string copiedButKept(const std::string& backup)
{
    return "The log was copied to " + backup +
           " but not emptied at this start, so that no line another host writes to it is lost: this host's "
           "backup took longer to end than a line waits for the lock (10 s), and another host wrote to the log "
           "without the lock meanwhile (its line \"Log lines are written without the lock shared with other hosts "
           "writing this log\" says why); the log keeps every line, those of the copy too, and the next host to "
           "start while every host has the lock backs it up.";
}

// Backs the log `fileName` open on `fd` up and empties it. The bulk is
// copied while the other hosts go on logging; then, under the lock they
// share, what they appended meanwhile is copied, the copy takes the ring's
// next slot, picked only now, and the file is emptied, so each line another
// host logs is in the backup or in the emptied file, and the hold does not
// grow with the log. Without the lock nothing is emptied: the log keeps
// growing rather than lose a line of a host that does not wait for this
// one; nor when a host wrote without the lock within its bound, nor when the
// meeting point the copy began under is gone (its count of emptyings says
// nothing of the new one's), nor when a host wrote without the lock while
// the backup ended (the copy then stays, with lines the log keeps too). Nor
// when the log was emptied meanwhile, by another host's backup (its slot's
// count moved) or a clean-up: the copy is then of lines already backed up or
// gone, and is dropped. A copy that fails
// or a slot that is not this user's file leaves the log as it was. The copy,
// the slot's look and the rename are made from one descriptor of the log's
// directory (BackupCopy): the backup lands beside the log it empties.
// `noBackup` receives the warning line of a log not backed up, if any.
void backUpAndEmpty(int fd, const std::string& fileName, int maxBackupIndex, long long size,
                    vantrel_ifc::LogWriteLock& lock, std::string* noBackup)
{
    const vantrel_ifc::MeetingPoint countedAt = lock.meeting;
    const uint64_t emptiedBefore = vantrel_ifc::logsEmptied(lock);
    vantrel_ifc::BackupCopy copy;
    std::string why;
    if (!copy.begin(fd, fileName, size, &why)) {
        // Emptied during the bulk copy, by another host's backup or a
        // clean-up: as below, its lines are backed up or gone, nothing is lost.
        if (sizeOf(fd) < size)
            return;
        *noBackup = keptForWantOfABackup(why);
        return;
    }
    if (!vantrel_ifc::meetBeforeEmptying(lock)) {
        *noBackup = keptForTheOtherHosts(
            "the place where the hosts writing it meet to take their lock was made anew again and again "
            "while this host backed the log up (a clean-up that removes it, say), so some host may not "
            "take the lock it would empty the log under; the next host to start backs it up");
        return;
    }
    const ProcessesLocked locked(lock);
    if (!locked.held()) {
        *noBackup = keptForTheOtherHosts(
            "this host could not take the lock shared with the other hosts writing it (the line before "
            "says why, and what to do); the next host to start with the lock backs it up");
        return;
    }
    if (!vantrel_ifc::sameMeeting(lock.meeting, countedAt)) {
        *noBackup = keptForTheOtherHosts(
            "the place where the hosts writing it meet to take their lock was removed or replaced while this "
            "host copied the log (a clean-up of /run, say), so this host cannot tell whether another host "
            "emptied the log meanwhile; the next host to start backs it up");
        return;
    }
    const EmptyingMarked emptying(lock);
    if (!emptying.mayEmpty()) {
        *noBackup = keptForTheOtherHosts(
            "another host wrote to it without the lock within the last 10 s, its wait for the lock having run "
            "out (its line \"Log lines are written without the lock shared with other hosts writing this "
            "log\" says why, and what to do); the next host to start while every host has the lock backs it up");
        return;
    }
    const long long now = sizeOf(fd);
    if (now < size || vantrel_ifc::logsEmptied(lock) != emptiedBefore)
        return;
    const std::string backup = vantrel_ifc::nextBackupName(fileName, copy.currentBackupIndex(), maxBackupIndex);
    if (!copy.finish(now, backup, &why)) {
        *noBackup = keptForWantOfABackup(why);
        return;
    }
    if (!vantrel_ifc::emptyingNow(lock)) {
        *noBackup = copiedButKept(backup);
        return;
    }
    while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
    }
    vantrel_ifc::countLogEmptied(lock);
}

// Opens the log file for appending, with the lock its writers share, and backs
// it up when it has grown past maxFileSize (backUpAndEmpty). The descriptor
// stays the one opened here: every host appends to the same file whoever
// emptied it. `noBackup`: why a log past maxFileSize was not backed up.
int prepareLogFile(dictionary* d, LoggingState& s, std::string* noBackup)
{
    const std::string fileName = property(d, ":filename", "/var/log/vantrel.log");
    const long long maxFileSize = parseDecimal(property(d, ":maxFileSize", "20000000"), LLONG_MIN, LLONG_MAX);
    const int maxBackupIndex = static_cast<int>(parseDecimal(property(d, ":maxBackupIndex", "1"), INT_MIN, INT_MAX));
    // Nothing is appended to a file another user planted or can write, nor
    // through a link or a second name.
    struct stat opened;
    const int fd = vantrel_ifc::openLogFile(fileName, &opened);
    s.processes = vantrel_ifc::openLogWriteLock(fd, opened);
    const long long size = sizeOf(fd);
    if (size <= maxFileSize)
        return fd;
    bool failed = false;
    try {
        // Without a backup the old lines are kept and new ones appended.
        backUpAndEmpty(fd, fileName, maxBackupIndex, size, s.processes, noBackup);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        ::close(fd);
        throw MCoreLoggerException("Failed to backup the log file");
    }
    return fd;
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

// Gives the write lock up, waking a thread that waits for it, if any: a
// lock no thread waits for is given up without a system call.
void releaseWriter(LoggingState& s)
{
    s.writer.store(0, std::memory_order_seq_cst);
    if (s.writerWaiters.load(std::memory_order_seq_cst) != 0) {
        s.writerTurn.fetch_add(1, std::memory_order_seq_cst);
        ::syscall(SYS_futex, &s.writerTurn, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

// Takes the write lock that another thread of this process holds, asleep
// until it is given up: a holder keeps it for one line, and for the bound of
// the wait for the other processes' lock at most. The signals a handler may
// end the thread by are held back meanwhile, so the count of waiters is not
// left raised; they are handled once the lock is this thread's.
void waitForWriter(LoggingState& s, unsigned long self)
{
    vantrel_ifc::SavedSignalState savedMask;
    vantrel_ifc::blockAsyncSignals(&savedMask);
    s.writerWaiters.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const uint32_t turn = s.writerTurn.load(std::memory_order_seq_cst);
        unsigned long none = 0;
        if (s.writer.compare_exchange_strong(none, self, std::memory_order_seq_cst, std::memory_order_relaxed))
            break;
        ::syscall(SYS_futex, &s.writerTurn, FUTEX_WAIT_PRIVATE, turn, nullptr, nullptr, 0);
    }
    s.writerWaiters.fetch_sub(1, std::memory_order_seq_cst);
    vantrel_ifc::restoreSignalMask(&savedMask);
}

// At the end of a thread that took the write lock: a thread ended by a signal
// handler while it held it (pthread_exit) gives it up here.
void releaseWriteLockOfEndingThread(void*)
{
    if (g_state.writer.load(std::memory_order_acquire) != thisThread())
        return;
    // The other processes' lock too, held or not.
    vantrel_ifc::unlockLogWrite(g_state.processes);
    releaseWriter(g_state);
}

thread_local bool t_releaseAtEnd = false;

void warnOfTheLock(LoggingState& s, const char* why);

// Appends [text, text + n) to the log file, whole or not at all: a line that
// does not fit on a full disk is cut back, so that the next line, once there
// is room again, starts a line of its own instead of finishing that piece.
// The file is open for appending, so a whole write goes after every line
// before it. Where a cut-back begins, and that no line of another thread
// or host follows it, is known only while no one else writes: the write
// holds the write lock of this process's threads and, under it, the lock of
// the processes logging to the file; neither costs a system call unless
// they meet. The write lock is the id of the thread that holds it, taken
// and given back in one atomic step, with cancellation off. A signal handler
// may still run on the thread in the middle: one that logs sees the lock is
// its own thread's and writes at once, touching neither lock (its giving up
// the processes' lock would end the outer line's hold); one that ends the
// thread gives both up with the thread's end (releaseWriteLockOfEndingThread).
void appendToFile(LoggingState& s, const char* text, size_t n)
{
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const unsigned long self = thisThread();
    if (s.writer.load(std::memory_order_acquire) == self) {
        // A full disk or a failing file drops the line; its piece is cut
        // back only under the processes' lock.
        (void)vantrel_ifc::appendWhole(s.fd, text, n, vantrel_ifc::holdsLogWrite(s.processes));
    } else {
        if (!t_releaseAtEnd && s.writerKeyMade) {
            pthread_setspecific(s.writerKey, &s);
            t_releaseAtEnd = true;
        }
        unsigned long none = 0;
        if (!s.writer.compare_exchange_strong(none, self, std::memory_order_seq_cst, std::memory_order_relaxed))
            waitForWriter(s, self);
        // The second of the write, not of the line's time stamp: this
        // thread may have waited for another's line meanwhile.
        vantrel_ifc::followMeetingPoint(s.processes, ::time(nullptr));
        const bool held = vantrel_ifc::lockLogWrite(s.processes);
        (void)vantrel_ifc::appendWhole(s.fd, text, n, held);
        vantrel_ifc::unlockLogWrite(s.processes);
        const char* warning = vantrel_ifc::takeLogWriteWarning(s.processes);
        releaseWriter(s);
        if (warning)
            warnOfTheLock(s, warning);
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

void writeLineOf(LoggingState& s, const char* name, int level, const char* stringFormat, ...)
    __attribute__((format(printf, 4, 5)));
void writeLineOf(LoggingState& s, const char* name, int level, const char* stringFormat, ...)
{
    if (level < s.level)
        return;
    va_list args;
    va_start(args, stringFormat);
    writeLine(s, name, _logLevels[level], stringFormat, args);
    va_end(args);
}

// Said in the log, as the host's own line, when this host's lines are no
// longer kept apart from other hosts' lines. Written without the registry:
// a line may be written from a signal handler.
void warnOfTheLock(LoggingState& s, const char* why)
{
    writeLineOf(s, MLogger::CORE_LOGGER.c_str(), LOG_LEVEL_WARN,
                "Log lines are written without the lock shared with other hosts writing this log: %s.", why);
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
    vantrel_ifc::requireTrustedProperties(initFileName);
    std::string why;
    const vantrel_ifc::IniDictionary d = vantrel_ifc::loadIniFile(initFileName, why);
    if (!d)
        throw MCoreLoggerException(
            vantrel_ifc::withIniReason(initFileName + " file is invalid or does not exist.", why));
    const int level = initLogLevel(d.get());
    std::string noBackup;
    s.fd = prepareLogFile(d.get(), s, &noBackup);
    if (!s.writerKeyMade)
        s.writerKeyMade = pthread_key_create(&s.writerKey, &releaseWriteLockOfEndingThread) == 0;
    s.level = level;
    s._initializeLoggingCalled.store(true, std::memory_order_release);
    if (const char* warning = vantrel_ifc::takeLogWriteWarning(s.processes))
        warnOfTheLock(s, warning);
    if (!noBackup.empty())
        writeLineOf(s, MLogger::CORE_LOGGER.c_str(), LOG_LEVEL_WARN, "%s", noBackup.c_str());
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
    if (!s._initializeLoggingCalled.load(std::memory_order_acquire) || s.fd < 0 || level < s.level ||
        level < LOG_LEVEL_DEBUG || level > LOG_LEVEL_FATAL)
        return;
    writeLine(s, _loggerName.c_str(), _logLevels[level], stringFormat, args);
}
