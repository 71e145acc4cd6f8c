// The pool of job threads: a job handed to a thread runs with its record
// complete, also when the end of all jobs lets it go before its release; the
// start times of one thread's jobs only grow.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/host/job_threads.h"
#include "tests/support/host_harness.h"

using vantrel_test::milliseconds;

namespace {

struct Job {
    std::atomic<bool> filled{false};
    std::atomic<int> runs{0};
    std::atomic<bool> sawFilled{false};
};

void runJob(void* arg)
{
    Job& job = *static_cast<Job*>(arg);
    job.sawFilled = job.filled.load();
    ++job.runs;
}

TEST(JobThreads, EndOfAllJobsDuringAHandOverRunsTheJobWithItsRecordFilled)
{
    // The end of all jobs comes while the record is being filled, as a
    // termination signal can while the request loop makes a job's token.
    JobThreads pool(&runJob, 2);
    Job job;
    std::thread ender;
    JobThreads::Reservation reserved;
    const int rc = pool.reserve(&job, reserved, [&](const JobThreads::Reservation&) {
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
}

// Back-to-back jobs on the one thread start many times within one millisecond:
// each start time is still later than the one before, so thread id and start
// time name one job.
TEST(JobThreads, StartTimesOfOneThreadGrowAcrossBackToBackJobs)
{
    JobThreads pool(&runJob, 1);
    const int kJobs = 1000;
    std::vector<Job> jobs(kJobs);
    std::vector<JobThreads::Reservation> reserved(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(pool.reserve(&jobs[i], reserved[i], [&](const JobThreads::Reservation&) { jobs[i].filled = true; }),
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
