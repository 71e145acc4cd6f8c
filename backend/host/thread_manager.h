// The registry of jobs (their entries, cancellation, the end of all jobs) and
// the body that every job runs on a thread of the job-thread pool.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/host/job_threads.h"

class AbsPraviaCommandIFC;
class MAsyncReporter;
struct MCoreJobSt;

class ThreadManager {
public:
    // Most jobs registered at a time; a further job is refused with code 14.
    static constexpr size_t kMaxJobs = 32;
    // Job threads at most: one per registered job, and a few for jobs being
    // refused or on their way out, so that a job start seldom waits for one.
    static constexpr size_t kMaxJobThreads = kMaxJobs + 4;

    struct ThreadSt {
        unsigned long threadId;
        MAsyncReporter* reporter;      // borrowed from the job's record, which outlives the entry
        AbsPraviaCommandIFC* command;  // borrowed likewise
        std::string jobToken;
        bool cancelRequested = false;  // SIGUSR1 is sent again until the job ends
    };

    ThreadManager();
    virtual ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Hands the job to a job thread, which owns the record from now on and
    // runs it once releaseStartedJob() lets it go, or at once when all jobs
    // are being ended. Dates the job and makes its token in the record
    // (startTime, token) before the hand-over, and gives the thread's id and
    // a copy of the token: once this returns, the record may already be
    // gone. Returns 0, EAGAIN once terminating, or pthread_create's result;
    // a job not handed over is freed with its command.
    int createThread(unsigned long& thread, std::unique_ptr<MCoreJobSt> job, std::string& token);
    // After the answer to a job request: lets the job created last run. Its
    // thread makes the job's report, registers the job and writes its first
    // line (or why it was refused), then runs the command.
    void releaseStartedJob();
    // Returns once every job let go so far has its report and is registered
    // (or its report says why not): for the requests that look a job up by
    // its token, so that one right after the token finds the job.
    void awaitStartedJobs();

    // Cancels the registered job of that thread id; false when there is none.
    bool killThread(unsigned long tid);
    // Cancels the registered job whose token is exactly `jobToken`.
    bool killJob(const std::string& jobToken);

    // Marks every job killed, cancels it, and waits for every job thread;
    // a job let go but not yet registered is reported killed and not run.
    // Runs once; a concurrent caller waits for it.
    void killAllThreads();

    // SIGUSR1: ends the calling thread when it is inside a job's command and
    // waits in a cancellation point (a sleep, a read or write, a wait);
    // anywhere else it does nothing, and the signal comes again a little
    // later until the job has ended. Takes no lock and allocates nothing.
    static void threadTerminationHandler(int sig);

    bool terminating() const { return _terminating.load(); }
    size_t registeredJobs() const;

private:
    // The body of every job, on its thread: report, registration, command.
    static void _threadExecution(std::unique_ptr<MCoreJobSt> job);
    // The job's report, its registration and its first line; a job refused
    // here is told so in its report. Counts the job as opened.
    void openJob(MCoreJobSt& job, unsigned long tid) noexcept;
    // One job fewer still to be opened.
    void jobOpened();
    // The end of every job, also of a cancelled one: removes its entry, then
    // frees its record with what is left in it (reporter, command).
    static void _threadCleanup(std::unique_ptr<MCoreJobSt> job);

    // All called with _registryMutex held.
    bool addThread(const ThreadSt& entry);
    void removeThread(unsigned long tid);
    ThreadSt* _findThread(unsigned long tid);
    // The entry's pointers, null when there is no entry or they were reset.
    MAsyncReporter* getReporter(unsigned long tid);
    AbsPraviaCommandIFC* getCommand(unsigned long tid);
    // Empties the entry before its reporter and command go; the entry stays.
    void resetThreadData(unsigned long tid);
    // killThread for a caller that holds the lock.
    bool _killThreadNoLock(unsigned long tid);
    void startCanceller();
    void stopCanceller();
    void cancellerLoop();

    // The registry's one lock, g_threadManagerMutex (exported with the
    // registry): guards the entries, the count of jobs not yet opened, and the
    // canceller's state; it is held for a registration, a removal, a kill and
    // the posts that go with them, never while a command runs or a thread is
    // joined.
    pthread_mutex_t& _registryMutex;
    std::vector<ThreadSt> _threads;
    unsigned _unopenedJobs = 0;
    pthread_cond_t _allOpened;
    pthread_cond_t _cancellerWake;
    std::thread _canceller;  // repeats SIGUSR1 to jobs asked to end, until they have ended
    bool _stopCanceller = false;

    std::atomic<bool> _terminating;
    std::once_flag _killAllOnce;

    JobThreads _jobThreads;
    // The job created last, until released; the request loop's thread alone uses these.
    JobThreads::Reservation _toRelease;
    bool _releasePending = false;
};

extern ThreadManager g_threadManager;
extern pthread_mutex_t g_threadManagerMutex;
