// The pool of job threads: each runs one job at a time and then waits for the
// next, so that a job start wakes a waiting thread instead of starting one.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct MCoreJobSt;

class JobThreads {
public:
    // Runs one job on its thread and owns its record meanwhile.
    using Body = void (*)(std::unique_ptr<MCoreJobSt> job);
    struct Worker;

    // A job handed to a thread and not yet let go.
    struct Reservation {
        Worker* worker = nullptr;
        unsigned long long handOver = 0;  // tells this job from the later ones of the worker
        unsigned long threadId = 0;
        // The job's start time in milliseconds of the time of day. On one
        // thread id it only grows, across every thread that ever had the id,
        // so that thread id and start time name one job of the process.
        long long startMs = 0;
    };

    // `body` runs each job; at most `maxThreads` threads at a time.
    JobThreads(Body body, size_t maxThreads);
    ~JobThreads();
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // Completes a job's record once its thread and start time are known.
    using Fill = std::function<void(MCoreJobSt& job, const Reservation& reserved)>;

    // Hands `job` to a waiting thread, or to one started now, where it waits
    // for release(). With every thread busy and no more allowed, waits for
    // one to become free, or joins one that has ended (a cancelled job ends
    // its thread) and starts another in its place. `fill` runs under the
    // pool's lock just before the hand-over, while nothing else can see the
    // job: from the hand-over on, endAll() may let the job run at any
    // moment, and its thread then owns the record. 0, EAGAIN once ending, or
    // pthread_create's error; what `fill` throws passes through. A job not
    // handed over is freed, outside the lock.
    int reserve(std::unique_ptr<MCoreJobSt> job, Reservation& out, const Fill& fill);
    // Lets the reserved job run; nothing when endAll() has let it go already.
    void release(const Reservation& reserved);
    // Lets every reserved job run (its body finds the host ending), ends the
    // waiting threads, and waits for every thread but the calling one.
    void endAll();

private:
    static void* threadMain(void* arg);
    void runThread(Worker& self);
    // With _mutex held: the first waiting thread whose last job started
    // before `nowMs`, else the one that started its last job earliest.
    Worker* pickWaiting(long long nowMs);
    // With _mutex held: joins the threads that ended (cancelled jobs end
    // theirs), keeping the start time of their ids while it still matters.
    void reclaimEnded(long long nowMs);
    // With _mutex held: keeps the start time of a joined thread's id while it still matters.
    void retire(const Worker& worker, long long nowMs);
    // With _mutex held, let go during the join: joins a thread that has left
    // its loop but is not yet joinable (false when there is none).
    bool joinEnded(std::unique_lock<std::mutex>& lock, long long nowMs);
    // With _mutex held: a start time later than every earlier one of the thread's id.
    static long long stampStart(Worker& worker, long long nowMs);
    int startThread(std::unique_lock<std::mutex>& lock, Worker*& started);

    const Body _body;
    const size_t _maxThreads;
    // Guards everything below and the fields of every Worker: taken for a
    // job's hand-over and release, a thread's return to waiting and its end;
    // never held while a job runs or a thread is started or joined.
    std::mutex _mutex;
    std::condition_variable _freed;  // a thread became free or ended, or was started or joined
    std::vector<std::unique_ptr<Worker>> _workers;
    size_t _starting = 0;  // threads being started outside the lock
    size_t _joining = 0;   // ended threads being joined outside the lock
    // Ids of joined threads with the start time of their last job.
    std::vector<std::pair<unsigned long, long long>> _retired;
    unsigned long long _handOvers = 0;  // jobs handed over so far, to tell them apart
    bool _ending = false;
};
