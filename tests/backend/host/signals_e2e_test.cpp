// Termination signals of the real program: jobs are killed and reported, the
// process ends by the same signal, and a second signal ends it at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <json/writer.h>

#include "tests/support/host_harness.h"

using namespace vantrel_test;

namespace {

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class SignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.writeConfig({testPluginDir()});
        host = std::make_unique<HostProcess>(root);
        gate = root.file("gate");
    }

    // A running job waiting on the gate, once its first line is written.
    std::string runningJob(const char* method = "WaitGate")
    {
        const std::string token =
            jobToken(host->request(std::string("testEcho ") + method + " 2 {\"gate\": \"" + gate + "\"}"));
        EXPECT_TRUE(waitFor([&] { return !readLines(reportPath(token)).empty(); }));
        return token;
    }
    std::string reportPath(const std::string& token) const { return root.jobsDir() + "/" + token; }
    Json::Value lastLine(const std::string& token) const
    {
        const Json::Value lines = reportFileLines(reportPath(token));
        return lines.empty() ? Json::Value() : lines[lines.size() - 1];
    }

    HostRoot root;
    std::unique_ptr<HostProcess> host;
    std::string gate;
};

TEST_F(SignalsTest, TerminationKillsJobsAndEndsBySameSignal)
{
    const std::string token = runningJob();
    host->sendSignal(SIGTERM);
    const ExitStatus status = host->wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    const Json::Value last = lastLine(token);
    EXPECT_EQ(last["extendedStr"].asString(), "Operation Terminated.");
    EXPECT_EQ(last["status"].asString(), "Killed");
    EXPECT_EQ(last["progress"].asInt(), -1);
    EXPECT_EQ(reportFileLines(reportPath(token)).size(), 2u);  // no "Operation Aborted." line
    EXPECT_NE(root.readLog().find("Signal 15 caught. exiting."), std::string::npos);
}

TEST_F(SignalsTest, EachTerminationSignalEndsTheProcessByItself)
{
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        host = std::make_unique<HostProcess>(root);
        EXPECT_NE(host->request("core GetApplicationVersion 1 {}"), "");
        host->sendSignal(sig);
        EXPECT_EQ(host->wait().signal, sig);
    }
}

TEST_F(SignalsTest, SecondSignalEndsAtOnce)
{
    // This job holds cancellation back until its gate opens, so the first
    // signal's handling waits for it.
    const std::string token = runningJob("WaitGateBlocked");
    host->sendSignal(SIGTERM);
    ASSERT_TRUE(waitFor([&] { return lastLine(token)["status"].asString() == "Killed"; }));
    host->sendSignal(SIGINT);
    const ExitStatus status = host->wait();
    EXPECT_EQ(status.signal, SIGINT);
    EXPECT_FALSE(status.timedOut);
}

TEST_F(SignalsTest, ClosedOutputEndsByBrokenPipe)
{
    const std::string token = runningJob();
    host->closeOutput();
    host->send("core GetApplicationVersion 1 {}");
    const ExitStatus status = host->wait();
    EXPECT_EQ(status.signal, SIGPIPE);
    EXPECT_EQ(lastLine(token)["status"].asString(), "Killed");
}

TEST_F(SignalsTest, EveryJobAnsweredBeforeTerminationEndsItsReport)
{
    // Job requests queued up, the signal sent while the host works through
    // them: it may come between a token's answer and its report. Each token
    // answered has a report, and its last line is a final one. The requests
    // go in batches of half the job limit, each once the jobs before it have
    // ended, so that no job meets the limit: a job that ended may hold its
    // slot a moment longer, never two batches' worth.
    const size_t batch = ThreadManager::kMaxJobs / 2;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const char* const received = "Received request : module core, method GetApplicationVersion, execMode 2";
        const size_t loggedBefore = countOf(root.readLog(), received);
        host = std::make_unique<HostProcess>(root);
        std::string requests;
        for (size_t i = 0; i < batch; ++i)
            requests += "core GetApplicationVersion 2 {}\n";
        requests.pop_back();
        std::vector<std::string> tokens;
        std::string answer;
        for (int b = 0; b < 2; ++b) {
            host->send(requests);
            while (tokens.size() < (b + 1) * batch && host->readLine(answer))
                tokens.push_back(jobToken(answer));
            ASSERT_TRUE(waitFor([&] {
                return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
                    return lastLine(token)["status"].asString() == "Complete";
                });
            })) << "the jobs of batch "
                << b << " did not end";
        }
        host->send(requests);
        while (tokens.size() < 2 * batch + batch / 2 && host->readLine(answer))
            tokens.push_back(jobToken(answer));
        host->sendSignal(SIGTERM);
        while (host->readLine(answer)) {
            if (parseJson(answer)["result"].isMember("jobToken"))
                tokens.push_back(jobToken(answer));
        }
        EXPECT_EQ(host->wait().signal, SIGTERM);
        // A job that ran ends "Operation complete." with its result; one the
        // host ended first ends killed. A refusal (code 14) is neither.
        for (const std::string& token : tokens) {
            const Json::Value last = lastLine(token);
            const std::string status = last["status"].asString();
            if (status == "Complete") {
                EXPECT_EQ(last["extendedStr"].asString(), "Operation complete.") << token << ": " << last;
                EXPECT_TRUE(last.isMember("result")) << token << ": " << last;
            } else {
                EXPECT_EQ(status, "Killed") << token << ": " << last;
            }
        }
        // Each line is in the log as it is logged: the signal loses none of
        // the requests answered.
        EXPECT_GE(countOf(root.readLog(), received) - loggedBefore, tokens.size());
    }
}

TEST_F(SignalsTest, StrayCancellationSignalIsHarmless)
{
    // SIGUSR1 sent to the process, not to a job thread, ends nothing.
    EXPECT_NE(host->request("core GetApplicationVersion 1 {}"), "");  // running, handlers in place
    host->sendSignal(SIGUSR1);
    EXPECT_NE(host->request("core GetApplicationVersion 1 {}"), "");
    host->closeInput();
    const ExitStatus status = host->wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
}

}  // namespace
