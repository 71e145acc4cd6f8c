#include "backend/host/job_threads.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "backend/host/job_record.h"

struct JobThreads::Worker {
    JobThreads* pool = nullptr;
    pthread_t thread{};
    std::condition_variable wake;
    std::unique_ptr<MCoreJobSt> job;  // handed over and not yet taken by the thread
    bool busy = false;                // has a job, reserved or running
    unsigned long long handOver = 0;  // the job's, from the pool's count
    bool released = false;            // the job may run
    bool ended = false;               // the thread has left its loop
    long long lastStartMs = -1;
};

namespace {

// The time of day in milliseconds, the clock of a job's start time.
long long currentMs()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

JobThreads::JobThreads(Body body, size_t maxThreads) : _body(body), _maxThreads(maxThreads) {}

JobThreads::~JobThreads()
{
    // At an exit that did not end the jobs, threads may still wait on their
    // worker's condition: nothing may destroy what a thread waits on.
    if (!_ending) {
        for (std::unique_ptr<Worker>& w : _workers)
            w.release();
    }
}

int JobThreads::reserve(std::unique_ptr<MCoreJobSt> job, Reservation& out, const Fill& fill)
{
    std::unique_lock<std::mutex> lock(_mutex);
    bool mayStart = true;  // false after a failed start, which is not tried twice
    for (;;) {
        if (_ending)
            return EAGAIN;
        const long long now = currentMs();
        reclaimEnded(now);
        Worker* w = pickWaiting(now);
        // A thread that already started a job in this millisecond would have
        // to date this one later: a further thread is started while allowed.
        if ((!w || w->lastStartMs >= now) && mayStart && _workers.size() + _starting < _maxThreads) {
            Worker* started = nullptr;
            const int rc = startThread(lock, started);
            if (rc != 0) {
                mayStart = false;
                if (!w)
                    return rc;
            }
            continue;  // the lock was let go: look again
        }
        if (!w) {
            // A thread that has left its loop is still on its way out and
            // cannot be joined yet; no one else will wake this wait for it,
            // so it is joined here, which takes only what is left of its end.
            if (!joinEnded(lock, now))
                _freed.wait(lock);
            continue;
        }
        Reservation reserved;
        reserved.worker = w;
        reserved.threadId = static_cast<unsigned long>(w->thread);
        reserved.startMs = stampStart(*w, currentMs());
        fill(*job, reserved);
        reserved.handOver = ++_handOvers;
        w->job = std::move(job);
        w->busy = true;
        w->handOver = reserved.handOver;
        w->released = false;
        w->lastStartMs = reserved.startMs;
        out = reserved;
        return 0;
    }
}

void JobThreads::release(const Reservation& reserved)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Worker& w = *reserved.worker;
    if (!w.busy || w.handOver != reserved.handOver || w.released)
        return;
    w.released = true;
    w.wake.notify_one();
}

void JobThreads::endAll()
{
    std::vector<pthread_t> toJoin;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _ending = true;
        _freed.wait(lock, [this] { return _starting == 0 && _joining == 0; });
        for (const std::unique_ptr<Worker>& w : _workers) {
            if (w->busy)
                w->released = true;
            w->wake.notify_one();
            if (!pthread_equal(w->thread, pthread_self()))
                toJoin.push_back(w->thread);
        }
        _freed.notify_all();
    }
    // Joined without the lock, which the ending threads take on their way out.
    for (pthread_t t : toJoin)
        pthread_join(t, nullptr);
}

JobThreads::Worker* JobThreads::pickWaiting(long long nowMs)
{
    Worker* earliest = nullptr;
    for (const std::unique_ptr<Worker>& w : _workers) {
        if (w->busy || w->ended)
            continue;
        if (w->lastStartMs < nowMs)
            return w.get();
        if (!earliest || w->lastStartMs < earliest->lastStartMs)
            earliest = w.get();
    }
    return earliest;
}

void JobThreads::reclaimEnded(long long nowMs)
{
    // A later start time than these is taken anyway.
    _retired.erase(std::remove_if(_retired.begin(), _retired.end(),
                                  [nowMs](const std::pair<unsigned long, long long>& r) { return r.second < nowMs; }),
                   _retired.end());
    for (auto it = _workers.begin(); it != _workers.end();) {
        Worker& w = **it;
        if (w.ended && pthread_tryjoin_np(w.thread, nullptr) == 0) {
            retire(w, nowMs);
            it = _workers.erase(it);
        } else {
            ++it;
        }
    }
}

void JobThreads::retire(const Worker& worker, long long nowMs)
{
    if (worker.lastStartMs >= nowMs)
        _retired.emplace_back(static_cast<unsigned long>(worker.thread), worker.lastStartMs);
}

bool JobThreads::joinEnded(std::unique_lock<std::mutex>& lock, long long nowMs)
{
    const auto found =
        std::find_if(_workers.begin(), _workers.end(), [](const std::unique_ptr<Worker>& w) { return w->ended; });
    if (found == _workers.end())
        return false;
    std::unique_ptr<Worker> ended = std::move(*found);
    _workers.erase(found);
    // Its id cannot be given to a new thread before the join: it is retired
    // now, so that a thread started meanwhile finds it once the id is free.
    retire(*ended, nowMs);
    ++_joining;
    lock.unlock();
    pthread_join(ended->thread, nullptr);
    lock.lock();
    --_joining;
    _freed.notify_all();  // endAll waits for threads being joined
    return true;
}

long long JobThreads::stampStart(Worker& worker, long long nowMs)
{
    return std::max(nowMs, worker.lastStartMs + 1);
}

int JobThreads::startThread(std::unique_lock<std::mutex>& lock, Worker*& started)
{
    auto w = std::make_unique<Worker>();
    w->pool = this;
    ++_starting;
    lock.unlock();
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, &JobThreads::threadMain, w.get());
    lock.lock();
    --_starting;
    _freed.notify_all();  // endAll waits for threads being started
    if (rc != 0)
        return rc;
    w->thread = thread;
    // A new thread may get the id of one joined before: its jobs start later still.
    const unsigned long id = static_cast<unsigned long>(thread);
    for (auto it = _retired.begin(); it != _retired.end(); ++it) {
        if (it->first == id) {
            w->lastStartMs = it->second;
            _retired.erase(it);
            break;
        }
    }
    started = w.get();
    _workers.push_back(std::move(w));
    return 0;
}

void* JobThreads::threadMain(void* arg)
{
    // Only a job's command may be cancelled, and it opens the window itself.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    Worker& self = *static_cast<Worker*>(arg);
    self.pool->runThread(self);
    return nullptr;
}

void JobThreads::runThread(Worker& self)
{
    // Runs on every way out, a cancelled job's unwinding included.
    struct Ended {
        JobThreads& pool;
        Worker& self;
        ~Ended()
        {
            std::lock_guard<std::mutex> lock(pool._mutex);
            self.ended = true;
            self.busy = false;
            pool._freed.notify_all();
        }
    } ended{*this, self};
    for (;;) {
        std::unique_ptr<MCoreJobSt> job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            self.wake.wait(lock, [&] { return self.released || (_ending && !self.busy); });
            if (self.released)
                job = std::move(self.job);
        }
        if (!job)
            return;  // the host is ending
        _body(std::move(job));
        bool ending;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            self.busy = false;
            self.released = false;
            ending = _ending;
            _freed.notify_all();
        }
        if (ending)
            return;
    }
}
