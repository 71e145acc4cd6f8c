// The threads a test starts, joined on every path: where the test waits for
// them (joinAll()), and else when the object goes, on an exception or an
// ASSERT_*'s return, so that no thread is left running into the next test or
// destroyed unjoined (which ends the program).
//
//   std::atomic<bool> stop{false};
//   vantrel_test::ScopedThreads drivers([&] { stop = true; });  // run before the join on an early path
//   drivers.start([&] { while (!stop) host.request(...); });
//   ...
//   stop = true;
//   drivers.joinAll();
//
// An exception that leaves a thread's function fails the test with its text
// (instead of ending the program). Declare what the threads use before the
// ScopedThreads: it goes first, so the threads end before what they use.
#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel_test {

class ScopedThreads {
public:
    // `unblock` makes the threads end (a stop flag, a hold released): run once
    // before the join of the destructor, when a thread was not joined yet, so
    // that the join does not wait for what the test would have done next.
    explicit ScopedThreads(std::function<void()> unblock = nullptr) : _unblock(std::move(unblock)) {}
    ~ScopedThreads();
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

    void start(std::function<void()> function)
    {
        _threads.emplace_back(&ScopedThreads::runCaught, std::move(function));
    }
    // Joins every thread started and not yet joined.
    void joinAll();

private:
    // Runs `f`; an exception it throws fails the test.
    static void runCaught(const std::function<void()>& f);

    std::function<void()> _unblock;
    std::vector<std::thread> _threads;
};

}  // namespace vantrel_test
