// Bursts of job starts through the real program, pipelined as a front end
// would send them: every answered job runs (or, when the host ends first, is
// reported killed), tokens never repeat, and the host's threads stay bounded.
// One run each: a burst is a race of its own many times over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <json/writer.h>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

// Half the job limit: a batch goes once the jobs of the batch before have
// ended, so that no start meets the limit however slowly a loaded machine ends
// them (a job that ended may hold its slot a moment longer, never a batch's worth).
constexpr int kBatch = static_cast<int>(ThreadManager::kMaxJobs / 2);

// `total` requests sent as a front end that pipelines them would: each batch
// of `batch` lines written at once, then its answers read, then its jobs'
// reports (under `jobsDir`) waited for to end. The job tokens of the answers,
// in order; the most threads the host had after a batch.
std::vector<std::string> pipelinedJobStarts(HostProcess& host, const std::string& jobsDir, const std::string& request,
                                            int total, int batch, size_t& peakThreads)
{
    std::vector<std::string> tokens;
    peakThreads = 0;
    for (int sent = 0; sent < total; sent += batch) {
        const int n = std::min(batch, total - sent);
        std::string lines;
        for (int i = 0; i < n; ++i)
            lines += request + (i + 1 < n ? "\n" : "");
        host.send(lines);
        for (int i = 0; i < n; ++i) {
            std::string answer;
            if (!host.readLine(answer)) {
                ADD_FAILURE() << "no answer to request " << sent + i;
                return tokens;
            }
            tokens.push_back(jobToken(answer));
        }
        peakThreads = std::max(peakThreads, threadCount(host.pid()));
        const WaitResult ended = waitFor([&] {
            return std::all_of(tokens.end() - n, tokens.end(), [&](const std::string& token) {
                const Json::Value report = reportFileLines(jobsDir + "/" + token);
                return !report.empty() && isFinalLine(report[report.size() - 1]);
            });
        });
        if (!ended) {
            ADD_FAILURE() << "the jobs of the batch from request " << sent << " did not end: " << ended.text();
            return tokens;
        }
    }
    return tokens;
}

size_t distinct(const std::vector<std::string>& tokens)
{
    return std::set<std::string>(tokens.begin(), tokens.end()).size();
}

// A report of a job that ran to its end: its first line and its final one
// with the method's result.
void expectRanToItsEnd(const Json::Value& lines)
{
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[0]["extendedStr"].asString(), "Job is running.") << lines;
    EXPECT_EQ(lines[1]["extendedStr"].asString(), "Operation complete.") << lines;
    EXPECT_EQ(lines[1]["status"].asString(), "Complete") << lines;
    EXPECT_TRUE(lines[1].isMember("result")) << lines;
}

class JobBurstsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.writeConfig({testPluginDir()});
        host = std::make_unique<HostProcess>(root);
    }
    void TearDown() override
    {
        host->closeInput();
        const ExitStatus status = host->wait();
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, 0);
    }

    HostRoot root;
    std::unique_ptr<HostProcess> host;
};

// Job starts pipelined in batches, every answer read: none is refused, every
// job runs to its end, no two share a token, and the host's threads stay bounded.
TEST_F(JobBurstsTest, PipelinedBurstsOfJobStartsAllRun)
{
    for (int batch : {kBatch, 10}) {
        SCOPED_TRACE(batch);
        size_t peakThreads = 0;
        const std::vector<std::string> tokens =
            pipelinedJobStarts(*host, root.jobsDir(), "core GetApplicationVersion 2 {}", 2000, batch, peakThreads);
        ASSERT_EQ(tokens.size(), 2000u);
        EXPECT_EQ(distinct(tokens), tokens.size());
        EXPECT_LE(peakThreads, kHostThreadBound);
        for (const std::string& token : tokens) {
            const Json::Value lines = waitForJobEnd(*host, token);
            ASSERT_EQ(lines.size(), 2u) << token << ": " << lines;
            expectRanToItsEnd(lines);
        }
    }
}

// Many starts faster than one a millisecond: no token comes twice, so every
// job has a report of its own.
TEST_F(JobBurstsTest, PipelinedStartsNeverRepeatAToken)
{
    size_t peakThreads = 0;
    const std::vector<std::string> tokens =
        pipelinedJobStarts(*host, root.jobsDir(), "testEcho Echo 2 {}", 20000, kBatch, peakThreads);
    ASSERT_EQ(tokens.size(), 20000u);
    EXPECT_EQ(distinct(tokens), tokens.size());
    EXPECT_LE(peakThreads, kHostThreadBound);
    host->closeInput();
    ASSERT_EQ(host->wait().code, 0);
    size_t reports = 0;
    for (const auto& entry : fs::directory_iterator(root.jobsDir())) {
        (void)entry;
        ++reports;
    }
    EXPECT_EQ(reports, tokens.size());
    for (const std::string& token : tokens) {
        const Json::Value lines = reportFileLines(root.jobsDir() + "/" + token);
        // Each report is its own job's: nothing was written over it.
        expectRanToItsEnd(lines);
    }
}

// Input ends right after a burst of job requests: every request is answered,
// and every answered job either ran to its end or, when the host ended first,
// its report says it was killed; none is refused.
TEST(JobsEndOfInput, EveryJobOfABurstRunsOrIsKilled)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    std::string requests;
    for (int i = 0; i < 500; ++i)
        requests += std::string(i ? "\n" : "") + "core GetApplicationVersion 2 {}";
    host.send(requests);
    host.closeInput();
    std::vector<std::string> tokens;
    std::string answer;
    while (host.readLine(answer))
        tokens.push_back(jobToken(answer));
    const ExitStatus status = host.wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(tokens.size(), 500u);
    EXPECT_EQ(distinct(tokens), tokens.size());
    for (const std::string& token : tokens) {
        const Json::Value lines = reportFileLines(root.jobsDir() + "/" + token);
        ASSERT_FALSE(lines.empty()) << token;
        const Json::Value& last = lines[lines.size() - 1];
        if (last["status"].asString() == "Killed") {
            EXPECT_EQ(last["extendedStr"].asString(), "Operation Terminated.") << token;
            EXPECT_EQ(last["progress"].asInt(), -1) << token;
            EXPECT_LE(lines.size(), 2u) << token << ": " << lines;
            if (lines.size() == 2) {
                EXPECT_EQ(lines[0]["extendedStr"].asString(), "Job is running.") << token;
            }
        } else {
            expectRanToItsEnd(lines);
        }
    }
}

}  // namespace
