// The log's write lock around a line that does not fit, whatever the line's
// own short write sets off: a handler of the signal it raises that cancels
// the thread, one that logs again on it, or nothing, with the thread living
// on. The line leaves no piece, and the next line, of another thread, is
// written and starts a line of its own. Logging is set up once per process,
// so each case runs in a child process; every wait there is bounded, so that
// a lock left held fails the case within seconds instead of hanging it.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/logger.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/logger_fixture.h"
#include "tests/backend/common/temp_dir.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/time_bound.h"

namespace {

// A line takes microseconds; this much means it is stuck behind the lock.
const vantrel_test::Bound kLineBound = std::chrono::seconds(5);

MLogger* g_logger = nullptr;
std::atomic<bool> g_handlerLogged{false};

// The handlers of SIGXFSZ, which the line's short write raises on its own
// thread. errno is kept for the write they interrupt.
void cancelThisThread(int)
{
    const int saved = errno;
    pthread_cancel(pthread_self());
    errno = saved;
}

// Logs once: its own write, on the full disk, raises the signal again.
void logOnThisThread(int)
{
    const int saved = errno;
    if (!g_handlerLogged.exchange(true))
        g_logger->info("from the handler");
    errno = saved;
}

// The thread of the line that does not fit: logs it, then lives on until let go.
std::atomic<bool> g_lineReturned{false};
std::atomic<bool> g_threadEnded{false};
std::atomic<bool> g_letGo{false};

void* logTheLineThatDoesNotFit(void*)
{
    struct MarkEnded {
        ~MarkEnded() { g_threadEnded = true; }
    } markEnded;
    g_logger->info("does not fit %s", std::string(200, 's').c_str());
    g_lineReturned = true;
    cancellationPoint();  // a cancellation asked for inside the line ends the thread here
    static const timespec kPause = {0, 1000000};
    while (!g_letGo)
        nanosleep(&kPause, nullptr);
    return nullptr;
}

TEST(IfcLoggerWriteLock, LineThatDoesNotFitLeavesNoPieceAndTheLogUnlocked)
{
    // Threads end holding the log's lock: a meeting place of the test's own.
    ASSERT_TRUE(vantrel_test::ownMeetingPlace()) << "no namespaces of the test's own";
    const struct Case {
        const char* name;
        void (*handler)(int);  // of SIGXFSZ; null: ignored
        const char* outcome;   // what the child prints
    } cases[] = {
        {"ignored, the thread lives on", nullptr, "line returned, thread ended when let go"},
        {"a handler cancels the thread", cancelThisThread, "line returned, thread cancelled"},
        {"a handler logs on the thread", logOnThisThread,
         "line returned, thread ended when let go, the handler logged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogInTempDir files;
        const std::string& log = files.log;
        ChildResult r = runInChild([&] {
            MLogger::initializeLogging(files.props);
            MLogger& l = MLogger::getInstance("m");
            g_logger = &l;
            l.info("first");
            loadUnwinder();
            struct sigaction sa = {};
            sa.sa_handler = c.handler ? c.handler : SIG_IGN;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGXFSZ, &sa, nullptr);
            limitFileSize(static_cast<rlim_t>(fileSize(log)) + 10);  // room for a piece of the line only
            pthread_t writer;
            pthread_create(&writer, nullptr, logTheLineThatDoesNotFit, nullptr);
            if (!vantrel_test::waitFor([] { return g_lineReturned || g_threadEnded; }, kLineBound)) {
                std::printf("the line did not return\n");
                return;
            }
            signal(SIGXFSZ, SIG_IGN);
            limitFileSize(RLIM_INFINITY);
            static std::atomic<bool> otherLogged{false};
            std::thread([] {
                g_logger->info("other thread");
                otherLogged = true;
            }).detach();
            if (!vantrel_test::waitFor([] { return otherLogged.load(); }, kLineBound)) {
                std::printf("the line of another thread was not written\n");
                return;
            }
            g_letGo = true;
            void* result = nullptr;
            pthread_join(writer, &result);
            std::printf("line %s, thread %s%s\n", g_lineReturned ? "returned" : "did not return",
                        result == PTHREAD_CANCELED ? "cancelled" : "ended when let go",
                        g_handlerLogged ? ", the handler logged" : "");
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, std::string(c.outcome) + "\n");
        const std::string text = readFile(log);
        const std::vector<std::string> got = lines(text);
        ASSERT_EQ(got.size(), 2u) << text;
        const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} m        \[INFO\] )";
        EXPECT_TRUE(std::regex_match(got[0], std::regex(stamp + "first"))) << got[0];
        EXPECT_TRUE(std::regex_match(got[1], std::regex(stamp + "other thread"))) << got[1];
        EXPECT_EQ(text.size(), got[0].size() + got[1].size() + 2) << "the file ends with a piece of a line";
    }
}

}  // namespace
