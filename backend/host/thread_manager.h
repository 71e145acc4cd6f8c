// Registry of running jobs and the body of every job thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AbsPraviaCommandIFC;
class MAsyncReporter;

class ThreadManager {
public:
    // Most jobs registered at a time; a further job is refused with code 14.
    static constexpr size_t kMaxJobs = 32;

    struct ThreadSt {
        unsigned long threadId;
        MAsyncReporter* reporter;      // borrowed from the job thread, which outlives the entry
        AbsPraviaCommandIFC* command;  // borrowed likewise
        std::string jobToken;
        bool cancelRequested = false;  // SIGUSR1 is sent again until the job ends
    };

    ThreadManager();
    virtual ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Starts the job of a heap MDispacher::MCoreJobSt on a job thread of its
    // own, which then owns the record: the thread that the previous job made
    // ready, or one started now. It returns the thread's id, for the token;
    // the thread waits for releaseStartedJob(). Returns pthread_create's
    // result; EAGAIN once terminating.
    int createThread(unsigned long& thread, void* arg);
    // After the answer to a job request: lets the job started last go. Its
    // thread makes the job's report, registers the job and writes its first
    // line (or why it was refused), makes the thread for the next job ready,
    // so that a job start never waits for a thread to start, and runs the
    // command.
    void releaseStartedJob();
    // Returns once every job started so far has its report and is registered
    // (or its report says why not): for the requests that look a job up by
    // its token, so that one right after the token finds the job.
    void awaitStartedJobs();

    // Cancels the registered job of that thread id; false when there is none.
    bool killThread(unsigned long tid);
    // Cancels the registered job whose token is exactly `jobToken`.
    bool killJob(const std::string& jobToken);

    // Marks every job killed, cancels it, and waits for every job thread,
    // registered or not yet. Runs once; a concurrent caller waits for it.
    void killAllThreads();

    // SIGUSR1: ends the calling thread when it is inside a job's command and
    // waits in a cancellation point (a sleep, a read or write, a wait);
    // anywhere else it does nothing, and the signal comes again a little
    // later until the job has ended. Takes no lock and allocates nothing.
    static void threadTerminationHandler(int sig);

    bool terminating() const { return _terminating.load(); }
    size_t registeredJobs() const;

private:
    // Where a job thread waits for its job; owned by its entry in _started.
    struct StartGate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void* job = nullptr;  // the start record; none: the thread ends at once
    };
    struct StartedThread {
        pthread_t thread;
        bool finished;
        std::unique_ptr<StartGate> gate;
        // A millisecond of the time of day not before its job's start time
        // (-1: no job yet). Its id is freed for reuse only in a later one, so
        // that no later job on a thread of the same id gets the same token
        // and replaces this job's report.
        long long jobStartMs;
    };

    // The body of every job thread; arg is its StartGate.
    static void* _threadExecution(void* arg);
    // Starts a thread that waits at its gate, adds it to _started and makes it
    // the ready one; with g_startedMutex held.
    int startReadyThread();
    // Starts a thread that waits at the new gate; needs no lock.
    static int startWaitingThread(std::unique_ptr<StartGate>& gate, pthread_t& thread);
    // Makes a started waiting thread the ready one; with g_startedMutex held.
    void adoptReadyThread(std::unique_ptr<StartGate> gate, pthread_t thread);
    // Joins the threads that have ended on their own, once the millisecond
    // their job started in is over; with g_startedMutex held.
    void reclaimFinished();
    // Reclaims ended threads and starts the ready one when there is none.
    void readyNextThread();
    static void openGate(StartGate& gate);
    // releaseStartedJob() for a caller that holds the start lock.
    void releasePending();
    // The job's report, its registration and its first line, on the job's
    // thread; a job refused here is told so in its report.
    void openJob(void* arg, unsigned long tid) noexcept;
    // Called by a job's thread once openJob is done.
    void jobOpened();
    void runJob(void* arg);
    // The end of every job thread, also of a cancelled one: frees its start
    // record (arg) and removes its entry.
    static void _threadCleanup(void* arg);

    // All called with g_threadManagerMutex held.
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
    void markFinished(pthread_t self);

    std::vector<ThreadSt> _threads;
    std::vector<StartedThread> _started;  // every job thread not yet joined; under its own lock
    StartGate* _ready = nullptr;          // the thread for the next job, in _started; same lock
    pthread_t _readyThread{};
    bool _readying = false;               // a job's thread is starting the ready one; same lock
    // The job started last, until released; under the start lock.
    StartGate* _toRelease = nullptr;
    // Jobs handed to their thread and not yet through openJob.
    std::mutex _openingMutex;
    std::condition_variable _allOpened;
    unsigned _unopenedJobs = 0;
    std::atomic<bool> _terminating;
    std::once_flag _killAllOnce;

    // Repeats SIGUSR1 to jobs asked to end, until they have ended.
    std::thread _canceller;
    std::mutex _cancellerMutex;
    std::condition_variable _cancellerWake;
    bool _stopCanceller = false;
};

extern ThreadManager g_threadManager;
extern pthread_mutex_t g_threadManagerMutex;
