// A job thread cancelled by SIGUSR1 in the middle of its posts and log lines,
// with a handler that posts, logs and ends the thread as the host's does:
// no deadlock, no torn or lost line.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/report_manager.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/temp_dir.h"
#include "tests/support/own_meeting_place.h"

namespace {

thread_local MAsyncReporter* t_reporter = nullptr;

void cancellationHandler(int sig)
{
    MLogger::getInstance(MLogger::CORE_LOGGER).info("Signal %d caught on thread, calling pthread_exit.", sig);
    if (t_reporter) {
        t_reporter->setJobStatus(2);
        t_reporter->post(-1, "Operation Aborted.", "null", "", true);
    }
    pthread_exit(nullptr);
}

struct Job {
    std::unique_ptr<MAsyncReporter> reporter;
    std::atomic<int> posted{0};
};

// The loop lives in a frame of its own with nothing to clean up, so the handler's
// pthread_exit may unwind from any instruction of it.
[[noreturn]] __attribute__((noinline)) void postForever(Job* job, MLogger& log, const std::string& text,
                                                        const std::string& object, const std::string& result)
{
    for (;;) {
        job->reporter->post(1, text, object, result, true);
        log.debug("posted %d", job->posted.load());
        ++job->posted;
    }
}

void* jobBody(void* arg)
{
    Job* job = static_cast<Job*>(arg);
    t_reporter = job->reporter.get();
    // Made once: the loop must not allocate, or the handler's own allocations
    // could meet an allocator interrupted in the middle.
    const std::string text(100, 'w'), object("null"), result(R"({"k":[1,2,3]})");
    postForever(job, MLogger::getInstance("job"), text, object, result);
}

TEST(IfcJobSignal, CancellationInTheMiddleOfPostsAndLogLines)
{
    // Threads end holding the log's lock: a meeting place of the test's own.
    ASSERT_TRUE(vantrel_test::ownMeetingPlace()) << "no namespaces of the test's own";
    TempDir dir;
    writeFile(dir / "p.properties", "filename = " + dir / "vantrel.log" + "\n");
    constexpr int kJobs = 1000;
    ChildResult r = runInChild(
        [&] {
            MLogger::initializeLogging(dir / "p.properties");
            MReportManager::initialize(dir.path());
            struct sigaction sa = {};
            sa.sa_handler = cancellationHandler;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGUSR1, &sa, nullptr);
            for (int j = 0; j < kJobs; ++j) {
                Job job;
                job.reporter = MReportManager::getInstance().getNewAsyncReportObj("m", "c", j, "1.1");
                pthread_t th;
                pthread_create(&th, nullptr, jobBody, &job);
                while (job.posted.load() < 1 + j % 20)
                    sched_yield();
                pthread_kill(th, SIGUSR1);
                pthread_join(th, nullptr);
            }
            std::printf("done\n");
        },
        std::chrono::seconds(120));
    EXPECT_CHILD_OK(r);
    ASSERT_EQ(r.output, "done\n");

    for (int j = 0; j < kJobs; ++j) {
        std::vector<std::string> lines;
        std::ifstream in(dir / "jobs/m.c." + std::to_string(j) + ".1.1");
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        ASSERT_GE(lines.size(), 2u) << j;
        for (size_t i = 0; i < lines.size(); ++i) {
            Json::Value v;
            ASSERT_TRUE(vjson::parse(lines[i], v)) << "job " << j << ": " << lines[i];
            EXPECT_EQ(v["msgIdx"].asUInt(), i + 1) << j;
        }
        Json::Value last;
        vjson::parse(lines.back(), last);
        EXPECT_EQ(last["extendedStr"].asString(), "Operation Aborted.") << j;
        EXPECT_EQ(last["status"].asString(), "Terminated") << j;
    }
    std::ifstream logFile(dir / "vantrel.log");
    int aborted = 0;
    for (std::string l; std::getline(logFile, l);) {
        ASSERT_TRUE(l.find("[DEBUG] posted ") != std::string::npos ||
                    l.find("[INFO] Signal 10 caught") != std::string::npos)
            << l;
        aborted += l.find("[INFO] Signal 10 caught") != std::string::npos;
    }
    EXPECT_EQ(aborted, kJobs);
}

}  // namespace
