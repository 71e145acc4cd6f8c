#include "backend/host/thread_manager.h"

#include <cxxabi.h>
#include <signal.h>
#include <sys/time.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include <cstdio>
#include <memory>

#include "backend/common/src/command_ifc.h"
#include "backend/common/src/async_reporter.h"
#include "backend/common/src/core_base_exception.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/report_manager.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/core_logger.h"
#include "backend/host/dispatcher.h"
#include "backend/host/response_generator.h"

ThreadManager g_threadManager;
pthread_mutex_t g_threadManagerMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

enum JobStatus { kRunning = 0, kComplete = 1, kTerminated = 2, kKilled = 3 };

// Set while this thread runs a job's command: the only stretch in which a
// job can be cancelled.
thread_local volatile sig_atomic_t t_inCommand = 0;

// Holds one of the manager's mutexes for a scope.
template <pthread_mutex_t* M>
class ScopedLock {
public:
    ScopedLock() { pthread_mutex_lock(M); }
    ~ScopedLock() { pthread_mutex_unlock(M); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
};

using ListLock = ScopedLock<&g_threadManagerMutex>;

// Guards the list of started threads only, so that starting a job never waits
// for a running one that writes its report under the list lock. Taken inside
// the list lock where both are needed, never the other way round.
pthread_mutex_t g_startedMutex = PTHREAD_MUTEX_INITIALIZER;
using StartedLock = ScopedLock<&g_startedMutex>;

// Held by the request loop from taking a job thread to handing it its job, and
// by the end of all jobs, which so finds every job either handed over or not
// yet started. Taken before the other two, never inside them.
pthread_mutex_t g_jobStartMutex = PTHREAD_MUTEX_INITIALIZER;
using JobStartLock = ScopedLock<&g_jobStartMutex>;

// The time of day in milliseconds, as a job's start time reads it.
long long currentMs() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void setCancellationSignal(int how) {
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
    CancellationWindow() {
        t_inCommand = 1;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        setCancellationSignal(SIG_UNBLOCK);
    }
    ~CancellationWindow() {
        setCancellationSignal(SIG_BLOCK);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        t_inCommand = 0;
    }
    CancellationWindow(const CancellationWindow&) = delete;
    CancellationWindow& operator=(const CancellationWindow&) = delete;
};

void post(MAsyncReporter& reporter, int progress, const char* text, const std::string& result, bool resultOrErr) {
    reporter.post(progress, text, "null", result, resultOrErr);
}

// The job's final line, unless all jobs were killed meanwhile: the report
// then already ends with "Operation Terminated." and refuses further lines.
void postFinal(MAsyncReporter& reporter, const char* text, const std::string& result, bool resultOrErr) {
    reporter.postFinal(kComplete, 100, text, "null", result, resultOrErr);
}

void logError(const std::string& text) {
    if (MLogger* log = coreLoggerIfReady())
        log->error("%s", text.c_str());
}

void logInfo(const char* fixedText) {
    if (MLogger* log = coreLoggerIfReady())
        log->info("%s", fixedText);
}

// Logs the exception being handled and ends the job's report with it; called
// inside a handler.
void postFailure(MAsyncReporter& reporter) {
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

ThreadManager::ThreadManager() : _terminating(false) {}

ThreadManager::~ThreadManager() {
    stopCanceller();
    // At an exit that ended no jobs, a thread may still wait at its gate: the
    // gate stays, as nothing may destroy what a thread waits on.
    for (StartedThread& t : _started)
        t.gate.release();
}

int ThreadManager::createThread(unsigned long& thread, void* arg) {
    JobStartLock starting;
    releasePending();  // a job started before and not let go yet goes now
    StartGate* gate = nullptr;
    pthread_t t;
    {
        StartedLock lock;
        if (_terminating)
            return EAGAIN;
        if (!_ready) {
            reclaimFinished();
            const int rc = startReadyThread();
            if (rc != 0)
                return rc;
        }
        gate = _ready;
        t = _readyThread;
        _ready = nullptr;
        const long long startMs = currentMs();  // not before the job's start time
        for (StartedThread& started : _started) {
            if (started.gate.get() == gate)
                started.jobStartMs = startMs;
        }
    }
    thread = static_cast<unsigned long>(t);
    {
        std::lock_guard<std::mutex> handOver(gate->mutex);
        gate->job = arg;
    }
    {
        std::lock_guard<std::mutex> opening(_openingMutex);
        ++_unopenedJobs;
    }
    _toRelease = gate;
    return 0;
}

void ThreadManager::releaseStartedJob() {
    JobStartLock starting;
    releasePending();
}

void ThreadManager::releasePending() {
    if (!_toRelease)
        return;
    openGate(*_toRelease);
    _toRelease = nullptr;
}

void ThreadManager::awaitStartedJobs() {
    std::unique_lock<std::mutex> lock(_openingMutex);
    _allOpened.wait(lock, [this] { return _unopenedJobs == 0; });
}

void ThreadManager::jobOpened() {
    std::lock_guard<std::mutex> lock(_openingMutex);
    if (--_unopenedJobs == 0)
        _allOpened.notify_all();
}

void ThreadManager::readyNextThread() {
    {
        StartedLock lock;
        // Threads that have ended on their own are reclaimed first, so that the
        // new one can take over the stack of one of them; one still on its way
        // out is left for a later call rather than waited for here.
        reclaimFinished();
        if (_terminating || _ready || _readying)
            return;
        _readying = true;
    }
    // Started without the lock, which the next job start takes.
    std::unique_ptr<StartGate> gate;
    pthread_t t;
    const int rc = startWaitingThread(gate, t);
    bool surplus = false;
    {
        StartedLock lock;
        _readying = false;
        if (rc != 0)
            return;  // the next job starts its thread itself
        // All jobs are ending, or a job start made its own thread meanwhile.
        surplus = _terminating || _ready;
        if (!surplus)
            adoptReadyThread(std::move(gate), t);
    }
    if (surplus) {
        openGate(*gate);  // without a job it ends at once
        pthread_join(t, nullptr);
    }
}

void ThreadManager::openGate(StartGate& gate) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.opened.notify_one();
}

void ThreadManager::reclaimFinished() {
    const long long now = currentMs();
    for (auto it = _started.begin(); it != _started.end();) {
        if (it->finished && it->jobStartMs != now && pthread_tryjoin_np(it->thread, nullptr) == 0) {
            it = _started.erase(it);
        } else {
            ++it;
        }
    }
}

int ThreadManager::startReadyThread() {
    std::unique_ptr<StartGate> gate;
    pthread_t t;
    const int rc = startWaitingThread(gate, t);
    if (rc == 0)
        adoptReadyThread(std::move(gate), t);
    return rc;
}

int ThreadManager::startWaitingThread(std::unique_ptr<StartGate>& gate, pthread_t& thread) {
    gate = std::make_unique<StartGate>();
    return pthread_create(&thread, nullptr, &ThreadManager::_threadExecution, gate.get());
}

void ThreadManager::adoptReadyThread(std::unique_ptr<StartGate> gate, pthread_t thread) {
    _ready = gate.get();
    _readyThread = thread;
    _started.push_back({thread, false, std::move(gate), -1});
}

void ThreadManager::openJob(void* arg, unsigned long tid) noexcept {
    MDispacher::MCoreJobSt& job = *static_cast<MDispacher::MCoreJobSt*>(arg);
    try {
        job.reporter =
            MReportManager::getInstance().getNewAsyncReportObj(job.moduleName, job.methodName, tid, job.startTime);
    } catch (const MCoreBaseException& e) {
        logError(e.toJson());
    } catch (const std::exception& e) {
        logError(e.what());
    } catch (...) {
        logError("caught unexpected exception");
    }
    if (!job.reporter)
        return;  // nothing can report this job; its command is dropped
    MAsyncReporter& reporter = *job.reporter;
    try {
        if (MLogger* log = coreLoggerIfReady())
            log->info("thread spawned, executing command %s.%s", job.moduleName.c_str(), job.methodName.c_str());
        ListLock lock;
        if (_terminating) {
            // All jobs are being ended: this one ends before it begins.
            reporter.postFinal(kKilled, -1, "Operation Terminated.", "null", "", true);
            return;
        }
        if (_threads.size() >= kMaxJobs)
            throw MCoreException(14, std::string("Too many threads in the system"));
        addThread({tid, &reporter, job.command,
                   MReportManager::generateReportID(job.moduleName, job.methodName, tid, job.startTime)});
        post(reporter, 0, "Job is running.", "", true);
        job.registered = true;
    } catch (...) {
        postFailure(reporter);
    }
}

bool ThreadManager::killThread(unsigned long tid) {
    ListLock lock;
    return _killThreadNoLock(tid);
}

bool ThreadManager::killJob(const std::string& jobToken) {
    ListLock lock;
    for (ThreadSt& entry : _threads) {
        if (entry.jobToken == jobToken)
            return _killThreadNoLock(entry.threadId);
    }
    return false;
}

bool ThreadManager::_killThreadNoLock(unsigned long tid) {
    ThreadSt* found = _findThread(tid);
    if (!found)
        return false;
    ThreadSt& entry = *found;
    if (MLogger* log = coreLoggerIfReady())
        log->info("killing thread: %lu.", entry.threadId);
    // The entry exists until its thread, holding this lock, removes it just
    // before it ends, so the id still names that thread.
    pthread_kill(static_cast<pthread_t>(entry.threadId), SIGUSR1);
    if (!entry.cancelRequested) {
        entry.cancelRequested = true;
        startCanceller();
    }
    return true;
}

void ThreadManager::startCanceller() {
    std::lock_guard<std::mutex> lock(_cancellerMutex);
    if (!_canceller.joinable() && !_stopCanceller)
        _canceller = std::thread(&ThreadManager::cancellerLoop, this);
}

void ThreadManager::stopCanceller() {
    {
        std::lock_guard<std::mutex> lock(_cancellerMutex);
        _stopCanceller = true;
    }
    _cancellerWake.notify_all();
    if (_canceller.joinable() && _canceller.get_id() != std::this_thread::get_id())
        _canceller.join();
}

void ThreadManager::cancellerLoop() {
    std::unique_lock<std::mutex> wait(_cancellerMutex);
    while (!_stopCanceller) {
        _cancellerWake.wait_for(wait, std::chrono::milliseconds(2));
        if (_stopCanceller)
            break;
        wait.unlock();
        {
            ListLock lock;
            for (const ThreadSt& entry : _threads) {
                if (entry.cancelRequested)
                    pthread_kill(static_cast<pthread_t>(entry.threadId), SIGUSR1);
            }
        }
        wait.lock();
    }
}

void ThreadManager::killAllThreads() {
    std::call_once(_killAllOnce, [this] {
        _terminating = true;
        std::vector<StartedThread> toJoin;
        {
            // A job being started is handed to its thread before this goes on.
            // A job registers under the list lock only while not terminating,
            // so each is killed below or refused by its thread.
            JobStartLock starting;
            {
                ListLock lock;
                for (ThreadSt& entry : _threads) {
                    // A job whose final line is written (its thread is still on
                    // its way out) keeps its report as it is.
                    if (entry.reporter)
                        entry.reporter->postFinal(kKilled, -1, "Operation Terminated.", "null", "", true);
                    _killThreadNoLock(entry.threadId);
                }
                StartedLock started;
                for (StartedThread& t : _started) {
                    if (!pthread_equal(t.thread, pthread_self()))
                        toJoin.push_back(std::move(t));
                }
                _started.clear();
                _ready = nullptr;
            }
            _toRelease = nullptr;
            // Threads still at their gate go: one with a job reports that it
            // ended before it began, the ready one ends at once.
            for (StartedThread& t : toJoin)
                openGate(*t.gate);
        }
        // Joined without the locks: the ending threads take them in their cleanup.
        for (const StartedThread& t : toJoin)
            pthread_join(t.thread, nullptr);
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
__attribute__((no_sanitize_address, no_sanitize_thread)) void ThreadManager::threadTerminationHandler(int) {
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

size_t ThreadManager::registeredJobs() const {
    ListLock lock;
    return _threads.size();
}

bool ThreadManager::addThread(const ThreadSt& entry) {
    if (_findThread(entry.threadId))
        return false;
    _threads.push_back(entry);
    return true;
}

void ThreadManager::removeThread(unsigned long tid) {
    // A job that was not cancelled: its thread deletes the reporter and the
    // command right after its cleanup.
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

ThreadManager::ThreadSt* ThreadManager::_findThread(unsigned long tid) {
    for (ThreadSt& entry : _threads) {
        if (entry.threadId == tid)
            return &entry;
    }
    return nullptr;
}

MAsyncReporter* ThreadManager::getReporter(unsigned long tid) {
    ThreadSt* entry = _findThread(tid);
    return entry ? entry->reporter : nullptr;
}

AbsPraviaCommandIFC* ThreadManager::getCommand(unsigned long tid) {
    ThreadSt* entry = _findThread(tid);
    return entry ? entry->command : nullptr;
}

void ThreadManager::resetThreadData(unsigned long tid) {
    if (ThreadSt* entry = _findThread(tid)) {
        entry->reporter = nullptr;
        entry->command = nullptr;
    }
}

void ThreadManager::markFinished(pthread_t self) {
    StartedLock lock;
    for (StartedThread& started : _started) {
        if (pthread_equal(started.thread, self))
            started.finished = true;
    }
}

void* ThreadManager::_threadExecution(void* arg) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    StartGate& gate = *static_cast<StartGate*>(arg);
    void* job = nullptr;
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [&gate] { return gate.open; });
        job = gate.job;
    }
    if (!job)
        return nullptr;
    // The thread for the next job is started here, off the request loop.
    g_threadManager.readyNextThread();
    g_threadManager.openJob(job, static_cast<unsigned long>(pthread_self()));
    g_threadManager.jobOpened();
    g_threadManager.runJob(job);
    return nullptr;
}

void ThreadManager::_threadCleanup(void* arg) {
    delete static_cast<MDispacher::MCoreJobSt*>(arg);
    const pthread_t self = pthread_self();
    const unsigned long tid = static_cast<unsigned long>(self);
    if (MLogger* log = coreLoggerIfReady())
        log->info("cleanup for thread: %lu.", tid);
    ListLock lock;
    g_threadManager.removeThread(tid);
    g_threadManager.markFinished(self);
}

// The forced unwind of a cancelled thread is caught by reference like any
// exception, but it has no C++ exception object behind it; UBSan's null check
// would call that binding a fault, so it is left out of this function.
__attribute__((no_sanitize("null"))) void ThreadManager::runJob(void* arg) {
    std::unique_ptr<MDispacher::MCoreJobSt> job(static_cast<MDispacher::MCoreJobSt*>(arg));
    std::unique_ptr<AbsPraviaCommandIFC> command(job->command);
    job->command = nullptr;
    std::unique_ptr<MAsyncReporter> reporter = std::move(job->reporter);
    const unsigned long tid = static_cast<unsigned long>(pthread_self());

    // Runs first on every way out, the cancellation's unwinding included:
    // the entry goes before the reporter and the command it points to.
    struct Cleanup {
        std::unique_ptr<MDispacher::MCoreJobSt>& job;
        ~Cleanup() { _threadCleanup(job.release()); }
    } cleanup{job};

    // Refused when it started: the command does not run. A job let go only
    // after all jobs were ended runs it all the same, to be cancelled like
    // every other (its report already ends with "Operation Terminated.").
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
        postFinal(*reporter, "Operation complete.", output, ok);
        logInfo("command finished");
    } catch (abi::__forced_unwind&) {
        // Cancelled while the command ran; the command's frames are unwound
        // by now, so it can go.
        if (MLogger* log = coreLoggerIfReady())
            log->info("Signal %d caught on thread, calling pthread_exit.", SIGUSR1);
        else
            std::fprintf(stderr, "Signal %d caught by thread, exiting.\n", SIGUSR1);
        {
            ListLock lock;
            reporter->postFinal(kTerminated, -1, "Operation Aborted.", "null", "", true);
            resetThreadData(tid);
        }
        if (MLogger* log = coreLoggerIfReady())
            log->info("deleting command %s on thread terminate.", command->getCommandName().c_str());
        command.reset();
        reporter.reset();
        throw;
    } catch (...) {
        postFailure(*reporter);
    }
}
