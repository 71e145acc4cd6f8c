// The pool of job threads: a job handed to a thread runs with its record
// complete, also when the end of all jobs lets it go before its release; the
// start times of one thread's jobs only grow, also across threads that get
// the id of one that ended; a start waiting for a thread gets one that ended.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/host/job_record.h"
#include "backend/host/job_threads.h"
#include "tests/support/host_harness.h"

using vantrel_test::milliseconds;

namespace {

// endAll on a thread of its own, waited for with a bound: an end that never
// comes fails the test within the bound instead of hanging it. The pool is
// then left to the thread stuck in it, never destroyed under it.
class Ending {
public:
    explicit Ending(std::unique_ptr<JobThreads>& pool) : _pool(pool)
    {
        JobThreads* const ending = pool.get();
        const std::shared_ptr<std::atomic<bool>> ended = _ended;
        _thread = std::thread([ending, ended] {
            ending->endAll();
            *ended = true;
        });
    }
    ~Ending() { (void)ended(); }
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // True once endAll has returned; the first call waits for it.
    ::testing::AssertionResult ended()
    {
        if (_thread.joinable()) {
            const vantrel_test::WaitResult done = vantrel_test::waitFor([&] { return _ended->load(); }, kBound);
            if (done) {
                _thread.join();
            } else {
                _why = "endAll did not return: " + done.text();
                _thread.detach();
                (void)_pool.release();  // still in use by the stuck thread
            }
        }
        if (_why.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << _why;
    }

private:
    // Ending a pool whose jobs have all run takes no time of its own.
    static constexpr milliseconds kBound{5000};
    std::unique_ptr<JobThreads>& _pool;
    std::shared_ptr<std::atomic<bool>> _ended = std::make_shared<std::atomic<bool>>(false);
    std::thread _thread;
    std::string _why;
};

// Ends every job and fails when the end does not come within the bound.
::testing::AssertionResult endAll(std::unique_ptr<JobThreads>& pool)
{
    return Ending(pool).ended();
}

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
    auto pool = std::make_unique<JobThreads>(&runJob, 2);
    Job job;
    g_job = &job;
    std::unique_ptr<Ending> ender;
    JobThreads::Reservation reserved;
    const int rc = pool->reserve(
        std::make_unique<MCoreJobSt>(), reserved, [&](MCoreJobSt& record, const JobThreads::Reservation&) {
            record.token = "filled";  // before the end starts: the body reads it without a race
            ender = std::make_unique<Ending>(pool);
            // Time enough for the end to let the job go, were it able to.
            vantrel_test::waitFor([&] { return job.runs.load() > 0; }, milliseconds(200));
            job.filled = true;
        });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(ender->ended());  // endAll has run the job and waited for its thread
    pool->release(reserved);      // the loop's release, after the end: nothing more
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_TRUE(job.sawFilled.load());
    EXPECT_TRUE(job.sawToken.load());
}

// Back-to-back jobs on the one thread start many times within one millisecond:
// each start time is still later than the one before, so thread id and start
// time name one job.
TEST(JobThreads, StartTimesOfOneThreadGrowAcrossBackToBackJobs)
{
    auto pool = std::make_unique<JobThreads>(&runNumberedJob, 1);
    const int kJobs = 1000;
    std::vector<Job> jobs(kJobs);
    g_jobs = &jobs;
    std::vector<JobThreads::Reservation> reserved(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(pool->reserve(std::make_unique<MCoreJobSt>(), reserved[i],
                                [&](MCoreJobSt& record, const JobThreads::Reservation&) {
                                    record.token = std::to_string(i);
                                    jobs[i].filled = true;
                                }),
                  0);
        // The next reserve waits for the one thread to be free again.
        pool->release(reserved[i]);
    }
    ASSERT_TRUE(endAll(pool));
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

// Jobs that end their thread, as a cancelled job does: "exit" ends it at
// once; "held exit" ends it too, but the thread's last step of all (its
// thread-local objects go after the pool's frames are unwound) waits for the
// test's gate, so the thread has left the pool's loop and cannot be joined
// yet. Any other job counts its run.
struct ThreadEnds {
    std::atomic<bool> inLastStep{false};
    std::atomic<bool> gate{false};
    std::atomic<int> runs{0};
};
ThreadEnds* g_ends = nullptr;

struct HeldExit {
    ~HeldExit()
    {
        g_ends->inLastStep = true;
        EXPECT_TRUE(vantrel_test::waitFor([] { return g_ends->gate.load(); }));
    }
};

void runThreadEndingJob(std::unique_ptr<MCoreJobSt> record)
{
    if (record->token == "held exit") {
        static thread_local HeldExit held;
        (void)&held;
    }
    if (record->token == "exit" || record->token == "held exit") {
        record.reset();
        pthread_exit(nullptr);
    }
    ++g_ends->runs;
}

int reserveNamed(JobThreads& pool, const std::string& token, JobThreads::Reservation& reserved)
{
    return pool.reserve(std::make_unique<MCoreJobSt>(), reserved,
                        [&](MCoreJobSt& record, const JobThreads::Reservation&) { record.token = token; });
}

// The one thread allowed has ended its job by ending itself and is not yet
// joinable when the next start comes: the start must not wait for a wake-up
// that nothing sends, but take the thread's place once it is gone.
TEST(JobThreads, StartWaitingForAThreadThatEndedGetsItsPlace)
{
    ThreadEnds ends;
    g_ends = &ends;
    auto pool = std::make_unique<JobThreads>(&runThreadEndingJob, 1);
    JobThreads::Reservation first;
    ASSERT_EQ(reserveNamed(*pool, "held exit", first), 0);
    pool->release(first);
    ASSERT_TRUE(vantrel_test::waitFor([&] { return ends.inLastStep.load(); }));

    std::atomic<bool> returned{false};
    int rc = -1;
    JobThreads::Reservation second;
    std::thread starter([&] {
        rc = reserveNamed(*pool, "run", second);
        returned = true;
    });
    // Time for the start to reach its wait, before the thread may go; the
    // start cannot return before the gate opens, so nothing is asserted here.
    vantrel_test::waitFor([&] { return returned.load(); }, milliseconds(100));
    ends.gate = true;
    const vantrel_test::WaitResult started = vantrel_test::waitFor([&] { return returned.load(); });
    EXPECT_TRUE(started);
    if (!started) {
        // Wakes the stuck start, which then gives up; a start stuck for good is left to itself.
        Ending ending(pool);
        const ::testing::AssertionResult ended = ending.ended();
        if (ended)
            starter.join();
        else
            starter.detach();
        ASSERT_TRUE(ended);
        return;
    }
    starter.join();
    ASSERT_EQ(rc, 0);
    pool->release(second);
    EXPECT_TRUE(vantrel_test::waitFor([&] { return ends.runs.load() == 1; }));
    // The start joined the ended thread itself: the end must not wait for that join any more.
    EXPECT_TRUE(endAll(pool));
}

// Each job ends its thread, so each next job runs on a new thread, which
// mostly gets the id of the one before: thread id and start time still name
// one job, though many of them start within one millisecond.
TEST(JobThreads, StartTimesGrowOnAThreadIdThatIsGivenAgain)
{
    ThreadEnds ends;
    g_ends = &ends;
    auto pool = std::make_unique<JobThreads>(&runThreadEndingJob, 1);
    const int kJobs = 300;
    std::vector<JobThreads::Reservation> reserved(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_EQ(reserveNamed(*pool, "exit", reserved[i]), 0);
        pool->release(reserved[i]);
    }
    ASSERT_TRUE(endAll(pool));
    std::set<std::pair<unsigned long, long long>> names;
    int givenAgain = 0;
    for (int i = 0; i < kJobs; ++i) {
        names.emplace(reserved[i].threadId, reserved[i].startMs);
        givenAgain += i > 0 && reserved[i].threadId == reserved[i - 1].threadId;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kJobs)) << "thread ids given again: " << givenAgain;
    // Without ids given again the case above is not met.
    EXPECT_GT(givenAgain, 0);
}

}  // namespace
