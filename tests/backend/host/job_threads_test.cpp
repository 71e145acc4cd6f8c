// The pool of job threads: a job handed to a thread runs with its record
// complete, also when the end of all jobs lets it go before its release; the
// start times of one thread's jobs only grow.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Jobs of many records: each record's token is its index in g_jobs.
std::vector<Job>* g_jobs = nullptr;

void runNumberedJob(std::unique_ptr<MCoreJobSt> record)
{
    ++(*g_jobs)[std::stoul(record->token)].runs;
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
            vantrel_test::waitFor([&] { return job.runs.load() > 0; }, milliseconds(200));
            job.filled = true;
        });
    ASSERT_EQ(rc, 0);
    ender.join();            // endAll has run the job and waited for its thread
    pool.release(reserved);  // the loop's release, after the end: nothing more
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_TRUE(job.sawFilled.load());
    EXPECT_TRUE(job.sawToken.load());
}

// Back-to-back jobs on the one thread start many times within one millisecond:
// each start time is still later than the one before, so thread id and start
// time name one job.
TEST(JobThreads, StartTimesOfOneThreadGrowAcrossBackToBackJobs)
{
    JobThreads pool(&runNumberedJob, 1);
    const int kJobs = 1000;
    std::vector<Job> jobs(kJobs);
    g_jobs = &jobs;
    std::vector<JobThreads::Reservation> reserved(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(pool.reserve(std::make_unique<MCoreJobSt>(), reserved[i],
                               [&](MCoreJobSt& record, const JobThreads::Reservation&) {
                                   record.token = std::to_string(i);
                                   jobs[i].filled = true;
                               }),
                  0);
        // The next reserve waits for the one thread to be free again.
        pool.release(reserved[i]);
    }
    pool.endAll();
    int ranOnce = 0, sameThread = 0, later = 0;
    for (int i = 0; i < kJobs; ++i) {
        ranOnce += jobs[i].runs.load() == 1;
        sameThread += reserved[i].threadId == reserved[0].threadId;
        later += i == 0 || reserved[i].startMs > reserved[i - 1].startMs;
    }
    EXPECT_EQ(ranOnce, kJobs);
    EXPECT_EQ(sameThread, kJobs);
    EXPECT_EQ(later, kJobs) << "start times that did not grow: " << kJobs - later;
}

}  // namespace
