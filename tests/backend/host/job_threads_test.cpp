// The pool of job threads: a job handed to a thread runs with its record
// complete, also when the end of all jobs lets it go before its release.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "backend/host/job_record.h"
#include "backend/host/job_threads.h"
#include "tests/support/host_harness.h"

using vantrel_test::milliseconds;

namespace {

// What the test sees of its one job; the record itself belongs to the pool
// and then to the job's thread.
struct Job {
    std::atomic<bool> filled{false};
    std::atomic<int> runs{0};
    std::atomic<bool> sawFilled{false};
    std::atomic<bool> sawToken{false};  // the record handed over reached the body
};
Job* g_job = nullptr;

void runJob(std::unique_ptr<MCoreJobSt> record)
{
    Job& job = *g_job;
    job.sawFilled = job.filled.load();
    job.sawToken = record && record->token == "filled";
    ++job.runs;
}

TEST(JobThreads, EndOfAllJobsDuringAHandOverRunsTheJobWithItsRecordFilled)
{
    // The end of all jobs comes while the record is being filled, as a
    // termination signal can while the request loop makes a job's token.
    JobThreads pool(&runJob, 2);
    Job job;
    g_job = &job;
    std::thread ender;
    JobThreads::Reservation reserved;
    const int rc =
        pool.reserve(std::make_unique<MCoreJobSt>(), reserved, [&](MCoreJobSt& record, const JobThreads::Reservation&) {
            record.token = "filled";  // before the end starts: the body reads it without a race
            ender = std::thread([&] { pool.endAll(); });
            // Time enough for the end to let the job go, were it able to.
            vantrel_test::waitFor([&] { return job.runs.load() > 0; }, vantrel_test::scaledBound(milliseconds(200)));
            job.filled = true;
        });
    ASSERT_EQ(rc, 0);
    ender.join();            // endAll has run the job and waited for its thread
    pool.release(reserved);  // the loop's release, after the end: nothing more
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_TRUE(job.sawFilled.load());
    EXPECT_TRUE(job.sawToken.load());
}

}  // namespace
