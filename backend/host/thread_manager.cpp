#include "backend/host/thread_manager.h"

#include <cxxabi.h>
#include <signal.h>
#include <time.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/command_ifc.h"
#include "backend/common/src/core_base_exception.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/report_manager.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/core_logger.h"
#include "backend/host/job_record.h"
#include "backend/host/response_generator.h"

pthread_mutex_t g_threadManagerMutex = PTHREAD_MUTEX_INITIALIZER;
ThreadManager g_threadManager;

namespace {

// Set while this thread runs a job's command: the only stretch in which a
// job can be cancelled.
thread_local volatile sig_atomic_t t_inCommand = 0;

// Holds the registry's lock for a scope.
class RegistryLock {
public:
    explicit RegistryLock(pthread_mutex_t& mutex) : _mutex(mutex) { pthread_mutex_lock(&_mutex); }
    ~RegistryLock() { pthread_mutex_unlock(&_mutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    pthread_mutex_t& _mutex;
};

void setCancellationSignal(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(how, &set, nullptr);
}

// A cancellation takes effect only while the command runs. Job threads start
// with SIGUSR1 blocked (inherited from the main thread) and cancellation
// disabled; both open here around the command and close again after it, so
// the host's own work on the thread (its report lines, the job list, the log)
// is never cut short.
class CancellationWindow {
public:
    CancellationWindow()
    {
        t_inCommand = 1;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        setCancellationSignal(SIG_UNBLOCK);
    }
    ~CancellationWindow()
    {
        setCancellationSignal(SIG_BLOCK);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        t_inCommand = 0;
    }
    CancellationWindow(const CancellationWindow&) = delete;
    CancellationWindow& operator=(const CancellationWindow&) = delete;
};

// The job's final line, unless all jobs were killed meanwhile: the report
// then already ends with "Operation Terminated." and refuses further lines.
bool postFinal(MAsyncReporter& reporter, const char* text, const std::string& result, bool resultOrErr)
{
    return reporter.postFinal(JOB_STATUS_COMPLETE, 100, text, "null", result, resultOrErr);
}

void postKilled(MAsyncReporter& reporter)
{
    reporter.postFinal(JOB_STATUS_KILLED, -1, "Operation Terminated.", "null", "", true);
}

void logError(const std::string& text)
{
    if (MLogger* log = coreLoggerIfReady())
        log->error("%s", text.c_str());
}

void logInfo(const char* fixedText)
{
    if (MLogger* log = coreLoggerIfReady())
        log->info("%s", fixedText);
}

// A job's output is read back inside its report line, which the answer to a
// poll holds in an array: all of it must fit the reader's depth.
constexpr size_t kMaxJobOutputDepth = vjson::kMaxJsonDepth - 3;

// A job's final line that its report did not take goes to the report
// manager, which gives it at the next poll: the job's end is not lost.
void keepUnwrittenFinal(const std::string& token, MAsyncReporter& reporter)
{
    int writeError = 0;
    std::string line = reporter.takeUnwrittenFinal(writeError);
    if (line.empty())
        return;
    logError("The final report line of job " + token + " cannot be written: " + std::strerror(writeError));
    try {
        MReportManager::getInstance().keepUnwrittenFinal(token, std::move(line), reporter.getJobStatus(), writeError);
    } catch (...) {
        logError("caught unexpected exception");
    }
}

// A job that cannot be reported does not run; a poll of its token tells why.
void refuseJob(const std::string& token, const std::string& reason)
{
    logError(reason);
    try {
        MReportManager::getInstance().recordRefusal(token, reason);
    } catch (...) {
        logError("caught unexpected exception");
    }
}

// Logs the exception being handled and ends the job's report with it; called
// inside a handler.
void postFailure(MAsyncReporter& reporter)
{
    try {
        throw;
    } catch (const MCoreException& e) {
        logError(e.what());
        postFinal(reporter, "Operation complete with errors.", e.toJson(), false);
    } catch (const MCoreBaseException& e) {
        const std::string text = e.toJson();
        logError(text);
        postFinal(reporter, "Operation complete with errors.", text, false);
    } catch (const std::exception& e) {
        logError(e.what());
        postFinal(reporter, "Operation complete with errors.", ResponseGenerator::errorObject(4095, e.what()), false);
    } catch (...) {
        logError("caught unexpected exception");
        postFinal(reporter, "Operation complete with errors.",
                  ResponseGenerator::errorObject(4095, "Unexpected exception"), false);
    }
}

}  // namespace

ThreadManager::ThreadManager()
    : _registryMutex(g_threadManagerMutex),
      _terminating(false),
      _jobThreads(&ThreadManager::_threadExecution, kMaxJobThreads)
{
    pthread_cond_init(&_allOpened, nullptr);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&_cancellerWake, &monotonic);
    pthread_condattr_destroy(&monotonic);
}

ThreadManager::~ThreadManager()
{
    stopCanceller();
}

int ThreadManager::createThread(unsigned long& thread, std::unique_ptr<MCoreJobSt> job, std::string& token)
{
    {
        RegistryLock lock(_registryMutex);
        ++_unopenedJobs;
    }
    // Thread id and start time name one job of the process: the token is
    // unique as long as the process runs. It is in the record before the
    // job's thread can run it.
    const auto fill = [&token](MCoreJobSt& job, const JobThreads::Reservation& reserved) {
        job.startTime = MReportManager::timeMilliStr(reserved.startMs);
        job.token = MReportManager::generateReportID(job.moduleName, job.methodName, reserved.threadId, job.startTime);
        token = job.token;
    };
    JobThreads::Reservation reserved;
    int rc;
    try {
        rc = _jobThreads.reserve(std::move(job), reserved, fill);
    } catch (...) {
        jobOpened();  // it never will be
        throw;
    }
    if (rc != 0) {
        jobOpened();
        return rc;
    }
    thread = reserved.threadId;
    _toRelease = reserved;
    _releasePending = true;
    return 0;
}

void ThreadManager::releaseStartedJob()
{
    if (!_releasePending)
        return;
    _releasePending = false;
    _jobThreads.release(_toRelease);
}

void ThreadManager::awaitStartedJobs()
{
    RegistryLock lock(_registryMutex);
    while (_unopenedJobs > 0)
        pthread_cond_wait(&_allOpened, &_registryMutex);
}

void ThreadManager::jobOpened()
{
    RegistryLock lock(_registryMutex);
    if (--_unopenedJobs == 0)
        pthread_cond_broadcast(&_allOpened);
}

void ThreadManager::openJob(MCoreJobSt& job, unsigned long tid) noexcept
{
    struct Opened {
        ~Opened() { g_threadManager.jobOpened(); }
    } opened;
    try {
        job.reporter = MReportManager::getInstance().getNewAsyncReportObj(job.token);
    } catch (const std::exception& e) {
        refuseJob(job.token, "Job refused: " + std::string(e.what()));
    } catch (...) {
        refuseJob(job.token, "Job refused: Unexpected exception");
    }
    if (!job.reporter)
        return;  // nothing can report this job; its command is dropped
    MAsyncReporter& reporter = *job.reporter;
    try {
        if (MLogger* log = coreLoggerIfReady())
            log->info("thread spawned, executing command %s.%s", job.moduleName.c_str(), job.methodName.c_str());
        RegistryLock lock(_registryMutex);
        if (_terminating) {
            // All jobs are being ended: this one ends before it begins.
            postKilled(reporter);
            return;
        }
        if (_threads.size() >= kMaxJobs)
            throw MCoreException(14, std::string("Too many threads in the system"));
        // Under the lock, so that an end of all jobs finds the first line written.
        if (!reporter.post(0, "Job is running.", "null", "", true)) {
            refuseJob(job.token, "Job refused: its report cannot be written: " +
                                     std::string(std::strerror(reporter.lastWriteError())) + ".");
            return;
        }
        addThread({tid, &reporter, job.command.get(), job.token});
        job.registered = true;
    } catch (...) {
        postFailure(reporter);
    }
}

bool ThreadManager::killThread(unsigned long tid)
{
    RegistryLock lock(_registryMutex);
    return _killThreadNoLock(tid);
}

bool ThreadManager::killJob(const std::string& jobToken)
{
    RegistryLock lock(_registryMutex);
    for (ThreadSt& entry : _threads) {
        if (entry.jobToken == jobToken)
            return _killThreadNoLock(entry.threadId);
    }
    return false;
}

bool ThreadManager::_killThreadNoLock(unsigned long tid)
{
    ThreadSt* found = _findThread(tid);
    if (!found)
        return false;
    ThreadSt& entry = *found;
    if (MLogger* log = coreLoggerIfReady())
        log->info("killing thread: %lu.", entry.threadId);
    // The entry exists until its thread, holding this lock, removes it just
    // before the job ends, so the id still names that job's thread.
    pthread_kill(static_cast<pthread_t>(entry.threadId), SIGUSR1);
    if (!entry.cancelRequested) {
        entry.cancelRequested = true;
        startCanceller();
    }
    return true;
}

void ThreadManager::startCanceller()
{
    if (!_canceller.joinable() && !_stopCanceller)
        _canceller = std::thread(&ThreadManager::cancellerLoop, this);
    pthread_cond_signal(&_cancellerWake);
}

void ThreadManager::stopCanceller()
{
    {
        RegistryLock lock(_registryMutex);
        _stopCanceller = true;  // from now on no canceller is started
        pthread_cond_signal(&_cancellerWake);
    }
    if (_canceller.joinable() && _canceller.get_id() != std::this_thread::get_id())
        _canceller.join();
}

void ThreadManager::cancellerLoop()
{
    RegistryLock lock(_registryMutex);
    bool waiting = true;  // some job asked to end has not ended yet
    while (!_stopCanceller) {
        if (waiting) {
            struct timespec until;
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += 2000000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_nsec -= 1000000000;
                ++until.tv_sec;
            }
            pthread_cond_timedwait(&_cancellerWake, &_registryMutex, &until);
        } else {
            pthread_cond_wait(&_cancellerWake, &_registryMutex);
        }
        if (_stopCanceller)
            break;
        waiting = false;
        for (const ThreadSt& entry : _threads) {
            if (entry.cancelRequested) {
                pthread_kill(static_cast<pthread_t>(entry.threadId), SIGUSR1);
                waiting = true;
            }
        }
    }
}

void ThreadManager::killAllThreads()
{
    std::call_once(_killAllOnce, [this] {
        // Set before the lock: a job that registers after the loop below
        // finds it set and is reported killed without running.
        _terminating = true;
        {
            RegistryLock lock(_registryMutex);
            for (ThreadSt& entry : _threads) {
                // A job whose final line is written (its thread is on its way
                // out) keeps its report as it is.
                if (entry.reporter)
                    postKilled(*entry.reporter);
                _killThreadNoLock(entry.threadId);
            }
        }
        // Jobs handed to a thread and not yet let go go now, and find the
        // host terminating; then every job thread is waited for.
        _jobThreads.endAll();
        stopCanceller();
    });
}

// Ending the thread means unwinding its stack from the point the signal
// interrupted. That is sound only inside a cancellation point, which glibc
// runs with asynchronous cancellation switched on for the system call (as its
// own pthread_cancel relies on); anywhere else, in the middle of a function
// that cannot throw, the unwinding would end the process. So the handler acts
// only there and otherwise leaves it to the next SIGUSR1 of the canceller.
// Kept free of sanitizer frames, as the unwinding starts right here.
__attribute__((no_sanitize_address, no_sanitize_thread)) void ThreadManager::threadTerminationHandler(int)
{
    if (!t_inCommand)
        return;
    int previous = PTHREAD_CANCEL_DEFERRED;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous);
    if (previous == PTHREAD_CANCEL_ASYNCHRONOUS) {
#ifdef __SANITIZE_ADDRESS__
        // The forced unwind leaves the interrupted frames without returning:
        // clear their stack poisoning, as the sanitizer does for a throw.
        __asan_handle_no_return();
#endif
        pthread_cancel(pthread_self());  // acts at once: the thread ends here
    }
    pthread_setcanceltype(previous, nullptr);
}

size_t ThreadManager::registeredJobs() const
{
    RegistryLock lock(_registryMutex);
    return _threads.size();
}

bool ThreadManager::addThread(const ThreadSt& entry)
{
    if (_findThread(entry.threadId))
        return false;
    _threads.push_back(entry);
    return true;
}

void ThreadManager::removeThread(unsigned long tid)
{
    // A job that was not cancelled: its cleanup deletes the reporter and the
    // command right after this, with the record.
    if (getReporter(tid)) {
        AbsPraviaCommandIFC* command = getCommand(tid);
        MLogger* log = coreLoggerIfReady();
        if (command && log)
            log->info("deleting command %s on thread cleanup.", command->getCommandName().c_str());
        resetThreadData(tid);
    }
    for (auto it = _threads.begin(); it != _threads.end(); ++it) {
        if (it->threadId == tid) {
            _threads.erase(it);
            return;
        }
    }
}

ThreadManager::ThreadSt* ThreadManager::_findThread(unsigned long tid)
{
    for (ThreadSt& entry : _threads) {
        if (entry.threadId == tid)
            return &entry;
    }
    return nullptr;
}

MAsyncReporter* ThreadManager::getReporter(unsigned long tid)
{
    ThreadSt* entry = _findThread(tid);
    return entry ? entry->reporter : nullptr;
}

AbsPraviaCommandIFC* ThreadManager::getCommand(unsigned long tid)
{
    ThreadSt* entry = _findThread(tid);
    return entry ? entry->command : nullptr;
}

void ThreadManager::resetThreadData(unsigned long tid)
{
    if (ThreadSt* entry = _findThread(tid)) {
        entry->reporter = nullptr;
        entry->command = nullptr;
    }
}

void ThreadManager::_threadCleanup(std::unique_ptr<MCoreJobSt> job)
{
    const unsigned long tid = static_cast<unsigned long>(pthread_self());
    if (MLogger* log = coreLoggerIfReady())
        log->info("cleanup for thread: %lu.", tid);
    {
        RegistryLock lock(g_threadManager._registryMutex);
        g_threadManager.removeThread(tid);  // the job's slot is free from here on
    }
    // A cancellation sent as the job ended may still be pending on the
    // thread: with the entry gone no other comes, and this one goes here, so
    // that it does not end the thread's next job.
    sigset_t cancellation;
    sigemptyset(&cancellation);
    sigaddset(&cancellation, SIGUSR1);
    const struct timespec noWait = {0, 0};
    while (sigtimedwait(&cancellation, nullptr, &noWait) == SIGUSR1) {
    }
    // With the entry gone nothing points into the record any more: the
    // report closes, then the command goes.
    job.reset();
}

// The forced unwind of a cancelled thread is caught by reference like any
// exception, but it has no C++ exception object behind it; UBSan's null check
// would call that binding a fault, so it is left out of this function.
__attribute__((no_sanitize("null"))) void ThreadManager::_threadExecution(std::unique_ptr<MCoreJobSt> job)
{
    const unsigned long tid = static_cast<unsigned long>(pthread_self());
    g_threadManager.openJob(*job, tid);
    // The record holds both until its cleanup frees it.
    std::unique_ptr<AbsPraviaCommandIFC>& command = job->command;
    std::unique_ptr<MAsyncReporter>& reporter = job->reporter;

    // Runs last on every way out, the cancellation's unwinding included:
    // the entry goes before the reporter and the command it points to.
    struct Cleanup {
        std::unique_ptr<MCoreJobSt>& job;
        ~Cleanup() { _threadCleanup(std::move(job)); }
    } cleanup{job};

    const std::string token = job->token;
    struct FinalLine {
        const std::string& token;
        std::unique_ptr<MAsyncReporter>& reporter;
        ~FinalLine()
        {
            if (reporter)
                keepUnwrittenFinal(token, *reporter);
        }
    } finalLine{token, reporter};

    // Refused when it was opened, or let go only after all jobs were ended
    // (its report then says it was killed): the command does not run.
    if (!job->registered)
        return;
    try {
        execOpt_t opt;
        opt.execMode = job->execMode;
        opt.reporter = reporter.get();
        opt.logger = &MLogger::getInstance(job->moduleName);
        std::string output;
        bool ok;
        {
            CancellationWindow window;
            ok = command->executeCommand(job->params, output, opt);
        }
        // The final line holds the output as the reader takes it (comments
        // dropped; no output, no result). What the reader would cut short or
        // the poll could not answer fails the job, as does a line refused
        // with the job still running, whose output the reader does not take;
        // a line that was not written has set the status. A command that
        // failed without saying why would end on a line without an error,
        // which reads as a success: it fails the job too, with its own text.
        const bool failedSilently = !ok && output.empty();
        if (!(!failedSilently && vjson::readerTakesWhole(output, kMaxJobOutputDepth) &&
              postFinal(*reporter, "Operation complete.", output, ok)) &&
            reporter->getJobStatus() == JOB_STATUS_RUNNING) {
            const std::string& name = command->getCommandName();
            logError(failedSilently ? "The command " + name + " failed without giving a reason"
                                    : "The output of command " + name + " is not JSON");
            const char* reason =
                failedSilently ? "The command failed without giving a reason" : "Job output is not valid JSON";
            postFinal(*reporter, "Operation complete with errors.", ResponseGenerator::errorObject(4095, reason),
                      false);
        }
        logInfo("command finished");
    } catch (abi::__forced_unwind&) {
        // Cancelled while the command ran; the command's frames are unwound
        // by now, so it can go.
        if (MLogger* log = coreLoggerIfReady())
            log->info("Signal %d caught on thread, calling pthread_exit.", SIGUSR1);
        else
            std::fprintf(stderr, "Signal %d caught by thread, exiting.\n", SIGUSR1);
        {
            RegistryLock lock(g_threadManager._registryMutex);
            reporter->postFinal(JOB_STATUS_TERMINATED, -1, "Operation Aborted.", "null", "", true);
            g_threadManager.resetThreadData(tid);
        }
        keepUnwrittenFinal(token, *reporter);
        if (MLogger* log = coreLoggerIfReady())
            log->info("deleting command %s on thread terminate.", command->getCommandName().c_str());
        command.reset();
        reporter.reset();
        throw;
    } catch (...) {
        postFailure(*reporter);
    }
}
