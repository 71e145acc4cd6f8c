/*
 * Joins the threads a test started and turns exceptions, from them or from the unblocking call,
 * into test failures.
 */
#include "tests/support/scoped_threads.h"

#include <exception>

#include <gtest/gtest.h>

namespace vantrel_test {

ScopedThreads::~ScopedThreads()
{
    bool running = false;
    for (const std::thread& t : _threads)
        running = running || t.joinable();
    if (running && _unblock) {
        try {
            // An exception leaving the destructor would end the program; recorded here, it still
            // lets the join follow.
            _unblock();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "making the test's threads end: " << e.what();
        }
    }
    joinAll();
}

void ScopedThreads::joinAll()
{
    for (std::thread& t : _threads)
        if (t.joinable())
            t.join();
}

void ScopedThreads::runCaught(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "a thread of the test ended by an exception: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "a thread of the test ended by an exception";
    }
}

}  // namespace vantrel_test
