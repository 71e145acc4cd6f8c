// Jobs of the real program: report lines of every outcome, cancellation, the
// job limit, the end of input with running jobs, the reuse of job threads
// (bursts of job starts: job_bursts_e2e_test.cpp) and the report's mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>

#include <json/writer.h>

#include "tests/support/host_harness.h"
#include "tests/support/other_user.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.writeConfig({testPluginDir()});
        host = std::make_unique<HostProcess>(root);
        gate = root.file("gate");
    }

    void TearDown() override
    {
        writeFile(gate, "");  // lets waiting jobs end
        host->closeInput();
        const ExitStatus status = host->wait();
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, 0);
    }

    std::string startJob(const std::string& moduleMethod, const std::string& params = "{}")
    {
        return jobToken(host->request(moduleMethod + " 2 " + params));
    }
    std::string startGateJob(const char* method = "WaitGate")
    {
        return startJob(std::string("testEcho ") + method, "{\"gate\": \"" + gate + "\"}");
    }
    std::string reportPath(const std::string& token) const { return root.jobsDir() + "/" + token; }
    // Waits until the report file holds at least `count` lines.
    bool waitForLines(const std::string& token, unsigned count)
    {
        return waitFor([&] { return readLines(reportPath(token)).size() >= count; });
    }
    std::string terminate(const std::string& token)
    {
        return host->request("core SetApplicationTerminateJob 1 {\"jobToken\":\"" + token + "\"}");
    }

    HostRoot root;
    std::unique_ptr<HostProcess> host;
    std::string gate;
};

void expectLine(const Json::Value& line, const char* text, const char* status, int progress)
{
    EXPECT_EQ(line["extendedStr"].asString(), text) << line;
    EXPECT_EQ(line["status"].asString(), status) << line;
    EXPECT_EQ(line["progress"].asInt(), progress) << line;
    EXPECT_TRUE(line["extendedObj"].isNull()) << line;
}

TEST_F(JobsTest, ReportOfEachOutcome)
{
    struct Outcome {
        const char* request;
        const char* finalText;
        const char* member;  // "result" or "error"
        const char* value;   // compact JSON of the member
        unsigned lines;
        const char* params = "{\"a\": [1, 2]}";
    };
    const Outcome outcomes[] = {
        {"testEcho Echo", "Operation complete.", "result", "{\"a\":[1,2]}", 2},
        {"testEcho Fail", "Operation complete.", "error", "{\"a\":[1,2]}", 2},
        {"testEcho ThrowFamily", "Operation complete with errors.", "error",
         "{\"code\":42,\"message\":\"family failure\",\"source\":\"testPlugin\"}", 2},
        {"testEcho ThrowStd", "Operation complete with errors.", "error",
         "{\"code\":4095,\"message\":\"std failure\",\"source\":\"core\"}", 2},
        {"testEcho ThrowOther", "Operation complete with errors.", "error",
         "{\"code\":4095,\"message\":\"Unexpected exception\",\"source\":\"core\"}", 2},
        {"testEcho Progress", "Operation complete.", "result", "{\"done\":true}", 4},
        {"core GetApplicationVersion", "Operation complete.", "result",
         "{\"apiVer\":[\"v1\"],\"major\":1,\"minor\":5,\"release\":102,\"subminor\":0}", 2},
        // An output that is no JSON cannot be the final line's result: the job ends with that error.
        {"testEcho Echo", "Operation complete with errors.", "error",
         "{\"code\":4095,\"message\":\"Job output is not valid JSON\",\"source\":\"core\"}", 2, "notjson"},
        {"testEcho Fail", "Operation complete with errors.", "error",
         "{\"code\":4095,\"message\":\"Job output is not valid JSON\",\"source\":\"core\"}", 2, "notjson"},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(std::string(o.request) + " " + o.params);
        const std::string token = startJob(o.request, o.params);
        // The job's own module and method, in that order (the names are plain letters).
        const std::string request(o.request);
        const std::regex tokenForm(request.substr(0, request.find(' ')) + "\\." +
                                   request.substr(request.find(' ') + 1) +
                                   "\\.[1-9][0-9]*\\.[1-9][0-9]*\\.(0|[1-9][0-9]{0,2})");
        EXPECT_TRUE(std::regex_match(token, tokenForm)) << token;
        const Json::Value lines = waitForJobEnd(*host, token);
        ASSERT_EQ(lines.size(), o.lines) << lines;
        expectLine(lines[0], "Job is running.", "Running", 0);
        const Json::Value& last = lines[o.lines - 1];
        expectLine(last, o.finalText, "Complete", 100);
        EXPECT_EQ(last[o.member], parseJson(o.value));
        EXPECT_FALSE(last.isMember(std::string(o.member) == "result" ? "error" : "result"));
        for (unsigned i = 0; i < o.lines; ++i)
            EXPECT_EQ(lines[i]["msgIdx"].asUInt(), i + 1);
        if (o.lines == 4) {
            EXPECT_EQ(lines[1]["progress"].asInt(), 10);
            EXPECT_EQ(lines[2]["progress"].asInt(), 50);
        }
        // Read back once with its final line, the report is gone.
        EXPECT_FALSE(fs::exists(reportPath(token)));
    }
}

TEST_F(JobsTest, CancellationEndsTheJobWithAbortedLine)
{
    const std::string token = startGateJob();
    ASSERT_TRUE(waitForLines(token, 1));
    // Only the whole token names the job: the same thread id with another start time does not.
    const std::string otherTime = token.substr(0, token.rfind('.')) + ".999999";
    EXPECT_EQ(terminate(otherTime), "{\"error\":{\"code\":19,\"message\":\"Failed to find job: " + otherTime +
                                        ", job is done or does not exist.\",\"source\":\"core\"}}");
    EXPECT_EQ(terminate(token), "{\"result\": \"Success\"}");
    const Json::Value lines = waitForJobEnd(*host, token);
    ASSERT_EQ(lines.size(), 2u) << lines;
    expectLine(lines[1], "Operation Aborted.", "Terminated", -1);
    EXPECT_FALSE(lines[1].isMember("result"));
    // The entry stays until the thread's cleanup, just after the final line;
    // from then on the token names no job.
    const std::string notFound = "{\"error\":{\"code\":19,\"message\":\"Failed to find job: " + token +
                                 ", job is done or does not exist.\",\"source\":\"core\"}}";
    EXPECT_TRUE(waitFor([&] { return terminate(token) == notFound; }));
    // The loop goes on serving, jobs included.
    EXPECT_EQ(waitForJobEnd(*host, startJob("testEcho Echo")).size(), 2u);
    EXPECT_TRUE(waitFor(
        [&] { return root.readLog().find("deleting command WaitGate on thread terminate.") != std::string::npos; }));
    EXPECT_TRUE(
        waitFor([&] { return root.readLog().find("deleting command Echo on thread cleanup.") != std::string::npos; }));
    EXPECT_EQ(root.readLog().find("deleting command WaitGate on thread cleanup."), std::string::npos);
}

TEST_F(JobsTest, BusyJobsAreCancelledWithoutEndingTheHost)
{
    // The cancellation must not end the thread at an arbitrary instruction.
    for (int round = 0; round < 10; ++round) {
        const std::string token = startGateJob("BusyWaitGate");
        ASSERT_TRUE(waitForLines(token, 1));
        EXPECT_EQ(terminate(token), "{\"result\": \"Success\"}");
        const Json::Value lines = waitForJobEnd(*host, token);
        ASSERT_EQ(lines.size(), 2u) << lines;
        expectLine(lines[1], "Operation Aborted.", "Terminated", -1);
    }
}

TEST_F(JobsTest, JobBeyondTheLimitIsRefusedInItsReport)
{
    std::vector<std::string> running;
    for (int i = 0; i < 32; ++i)
        running.push_back(startGateJob());
    for (const std::string& token : running)
        ASSERT_TRUE(waitForLines(token, 1)) << token;
    const std::string refused = startJob("testEcho Echo");
    ASSERT_TRUE(waitForLines(refused, 1));
    const Json::Value lines = reportFileLines(reportPath(refused));
    ASSERT_EQ(lines.size(), 1u) << lines;
    expectLine(lines[0], "Operation complete with errors.", "Complete", 100);
    EXPECT_EQ(lines[0]["error"],
              parseJson("{\"code\":14,\"message\":\"Too many threads in the system\",\"source\":\"core\"}"));

    writeFile(gate, "");
    for (const std::string& token : running)
        ASSERT_TRUE(waitForLines(token, 2)) << token;
    EXPECT_EQ(waitForJobEnd(*host, startJob("testEcho Echo")).size(), 2u);
}

// A poll right after the token finds the job and its first line, for jobs
// that end at once and for jobs that go on, many of them running together.
TEST_F(JobsTest, PollRightAfterTheTokenFindsTheJob)
{
    std::vector<std::string> waiting;
    for (int i = 0; i < 60; ++i) {
        const bool gated = i % 3 == 0;
        const std::string token = gated ? startGateJob() : startJob("testEcho Progress");
        const Json::Value answer =
            parseJson(host->request("core GetApplicationJobStatus 1 {\"jobToken\":\"" + token + "\"}"));
        ASSERT_TRUE(answer["result"].isArray()) << answer;
        ASSERT_EQ(answer["result"].size(), 1u) << answer;
        if (gated) {
            expectLine(answer["result"][0], "Job is running.", "Running", 0);
            waiting.push_back(token);
        } else {
            // Ended before the next start, so that the gated jobs and these stay
            // below the job limit however slowly a loaded machine ends them (a
            // read of the final line deletes the report, so the poll may be all).
            const Json::Value& first = answer["result"][0];
            if (first["status"].asString() == "Running") {
                EXPECT_EQ(waitForJobEnd(*host, token).size(), 4u) << token;
            }
        }
    }
    writeFile(gate, "");
    for (const std::string& token : waiting)
        EXPECT_EQ(waitForJobEnd(*host, token).size(), 2u) << token;
}

// A cancellation right after the token finds the job, which then ends aborted.
TEST_F(JobsTest, TerminationRightAfterTheTokenFindsTheJob)
{
    for (int i = 0; i < 20; ++i) {
        const std::string token = startGateJob();
        ASSERT_EQ(terminate(token), "{\"result\": \"Success\"}") << token;
        const Json::Value lines = waitForJobEnd(*host, token);
        ASSERT_EQ(lines.size(), 2u) << lines;
        expectLine(lines[0], "Job is running.", "Running", 0);
        expectLine(lines[1], "Operation Aborted.", "Terminated", -1);
    }
}

// Jobs started faster than one a millisecond, each ending at once: each gets
// a token of its own, so no job's report replaces another's.
TEST_F(JobsTest, JobsInQuickSuccessionGetTokensOfTheirOwn)
{
    std::vector<std::string> tokens;
    for (int i = 0; i < 40; ++i)
        tokens.push_back(startJob("testEcho Echo"));
    EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
    for (const std::string& token : tokens)
        EXPECT_EQ(waitForJobEnd(*host, token).size(), 2u) << token;
}

// A cancellation that comes as its job ends does not outlive the job: the
// next jobs on the same threads run undisturbed.
TEST_F(JobsTest, LateCancellationsDoNotReachTheNextJobs)
{
    for (int i = 0; i < 100; ++i) {
        const std::string token = startJob("testEcho Echo");
        const std::string answer = terminate(token);
        if (answer != "{\"result\": \"Success\"}") {
            EXPECT_EQ(parseJson(answer)["error"]["code"].asInt(), 19) << answer;
        }
        // The jobs that follow take the threads the quick job may have run on.
        for (int next = 0; next < 3; ++next) {
            const Json::Value lines = waitForJobEnd(*host, startJob("testEcho Echo"));
            ASSERT_EQ(lines.size(), 2u) << lines;
            expectLine(lines[1], "Operation complete.", "Complete", 100);
        }
    }
}

// The thread id in a job's token: <module>.<method>.<thread id>.<seconds>.<milliseconds>.
std::string threadOf(const std::string& token)
{
    const size_t method = token.find('.');
    const size_t thread = token.find('.', method + 1);
    return token.substr(thread + 1, token.find('.', thread + 1) - thread - 1);
}

// Job threads are reused: many jobs one after another leave the host with no
// more threads than its bound. A thread takes its next job only once it is
// done with the last one, whose report is closed by then: a job whose thread
// has run a later job holds no report open.
TEST_F(JobsTest, FinishedJobThreadsAreReclaimed)
{
    std::vector<std::string> tokens;
    for (int i = 0; i < 100; ++i) {
        tokens.push_back(startJob("testEcho Echo"));
        ASSERT_EQ(waitForJobEnd(*host, tokens.back()).size(), 2u);
    }
    EXPECT_LE(threadCount(host->pid()), kHostThreadBound);
    const std::vector<std::string> open = filesOpenIn(host->pid(), root.jobsDir());
    const std::set<std::string> openFiles(open.begin(), open.end());
    std::set<std::string> laterThreads;
    int done = 0;
    std::vector<std::string> stillOpen;
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
        if (laterThreads.insert(threadOf(*token)).second)
            continue;  // the last job of its thread
        ++done;
        const std::string report = reportPath(*token);
        if (openFiles.count(report) || openFiles.count(report + " (deleted)"))
            stillOpen.push_back(*token);
    }
    EXPECT_GT(done, 0) << "no thread took a second job";
    EXPECT_TRUE(stillOpen.empty()) << stillOpen.size() << " of " << done
                                   << " jobs whose thread took another still hold their report open, as "
                                   << stillOpen.front();
}

TEST_F(JobsTest, JobWhoseReportCannotBeMadeLeavesTheHostServing)
{
    // A regular file where the report directory should be: no report opens.
    EXPECT_NE(host->request("core GetApplicationVersion 1 {}"), "");  // start-up is over
    fs::remove_all(root.jobsDir());
    writeFile(root.jobsDir(), "");
    startJob("testEcho Echo");
    EXPECT_TRUE(waitFor([&] { return root.readLog().find("cleanup for thread") != std::string::npos; }));
    EXPECT_EQ(host->request("testEcho Echo 1 {}"), "{\"result\": {}}");
    EXPECT_NE(root.readLog().find("Failed to open file"), std::string::npos);
    fs::remove(root.jobsDir());
    fs::create_directories(root.jobsDir());
}

TEST(JobsEndOfInput, RunningJobsAreKilledAndJoined)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    const std::string gate = root.file("gate");
    const std::string params = "{\"gate\": \"" + gate + "\"}";
    const std::string done = jobToken(host.request("testEcho Echo 2 {}"));
    const std::string first = jobToken(host.request("testEcho WaitGate 2 " + params));
    const std::string second = jobToken(host.request("testEcho WaitGate 2 " + params));
    const std::string doneReport = root.jobsDir() + "/" + done;
    ASSERT_TRUE(waitFor([&] { return readLines(doneReport).size() == 2; }));
    for (const std::string& token : {first, second})
        ASSERT_TRUE(waitFor([&] { return !readLines(root.jobsDir() + "/" + token).empty(); }));
    host.closeInput();
    const ExitStatus status = host.wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    for (const std::string& token : {first, second}) {
        const Json::Value lines = reportFileLines(root.jobsDir() + "/" + token);
        ASSERT_EQ(lines.size(), 2u) << lines;
        expectLine(lines[1], "Operation Terminated.", "Killed", -1);
    }
    EXPECT_EQ(reportFileLines(doneReport).size(), 2u);  // nothing added to a finished job
}

TEST(JobsWithoutWorkDirectory, JobRequestsAreRefused)
{
    HostRoot root;
    root.writeLoggerProperties();
    root.writeIni("[path]\nlogging_properties = " + root.file("vantrel_logging.properties") + "\n");
    HostProcess host(root);
    EXPECT_EQ(host.request("core GetApplicationVersion 2 {}"),
              "{\"error\":{\"code\":5,\"message\":\"Report manager not initialized.\",\"source\":\"coreIFC\"}}");
    EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

}  // namespace

// A host started under umask 000 makes a job's report 0644 from its first
// line on: another user who can reach it can read it but not write a line
// into it (a final line of theirs would be what a poll answers), and the job
// directory takes no name of theirs. Under umask 077 the report is narrowed
// as anything else, to 0600.
TEST(JobReportModes, ARunningJobsReportIsClosedToOthersWhateverTheUmask)
{
    struct Mask {
        const char* name;
        int umask;
        mode_t report;
    };
    for (const Mask& m : {Mask{"umask 000", 0, 0644}, Mask{"umask 077", 077, 0600}}) {
        SCOPED_TRACE(m.name);
        HostRoot root;
        root.writeConfig({testPluginDir()});
        // Others may walk to the report: only its own mode keeps them out.
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        HostOptions options;
        options.umask = m.umask;
        HostProcess host(root, options);
        const std::string gate = root.file("gate");
        const std::string token = jobToken(host.request("testEcho WaitGate 2 {\"gate\": \"" + gate + "\"}"));
        const std::string report = root.jobsDir() + "/" + token;
        ASSERT_TRUE(waitFor([&] { return !readLines(report).empty(); }));

        struct stat st;
        ASSERT_EQ(::stat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m.report) << std::oct << (st.st_mode & 07777);
        if (m.umask == 0) {
            EXPECT_EQ(openErrorAsNobody(report, O_RDONLY), 0)
                << "nobody cannot reach the report: the test shows nothing";
            EXPECT_EQ(openErrorAsNobody(report, O_WRONLY | O_APPEND), EACCES);
            EXPECT_EQ(openErrorAsNobody(root.jobsDir() + "/planted", O_WRONLY | O_CREAT | O_EXCL), EACCES);
        }

        writeFile(gate, "");
        const Json::Value lines = waitForJobEnd(host, token);
        ASSERT_EQ(lines.size(), 2u) << lines;
        expectLine(lines[1], "Operation complete.", "Complete", 100);
        EXPECT_EQ(lines[1]["result"], parseJson("{\"gate\":\"open\"}"));
        host.closeInput();
        EXPECT_EQ(host.wait().code, 0);
    }
}
