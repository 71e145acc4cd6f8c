// Registry of running jobs and the body of every job thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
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

    // Starts a job thread over a heap MDispacher::MCoreJobSt, which the thread
    // then owns. Returns pthread_create's result; EAGAIN once terminating.
    int createThread(unsigned long& thread, void* arg);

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
    struct StartedThread {
        pthread_t thread;
        bool finished;
    };

    static void* _threadExecution(void* arg);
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
