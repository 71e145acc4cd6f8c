// Jobs whose work directory fills up: a job that cannot write its first report
// line is refused and does not run, no report line is left torn, and a final
// line that does not fit is named by the poll until it can be written (a
// cancelled job's too); the final lines the host keeps meanwhile take bounded
// memory however many jobs wait.
//
// The work directory is a FullDisk (tests/support/full_disk.h): a small tmpfs,
// or a file-size limit on the host where no tmpfs can be mounted.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "tests/support/full_disk.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

// The resident size of the process in KiB (VmRSS), 0 when it cannot be read.
size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    size_t kib = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kib)
            return kib;
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

std::string statusRequest(const std::string& token)
{
    return "core GetApplicationJobStatus 1 {\"jobToken\":\"" + token + "\",\"startIdx\":1}";
}

std::string reportError(const std::string& message)
{
    return "{\"error\":{\"code\":5,\"message\":\"" + message + "\",\"source\":\"coreIFC\"}}";
}

// The answer to a cancellation of a job that has gone or never ran.
std::string jobNotFound(const std::string& token)
{
    return "{\"error\":{\"code\":19,\"message\":\"Failed to find job: " + token +
           ", job is done or does not exist.\",\"source\":\"core\"}}";
}

class DiskFullTest : public FullDiskHostTest {
protected:
    void TearDown() override
    {
        if (!host)
            return;
        writeFile(gate, "");
        FullDiskHostTest::TearDown();
        // A failed write is never taken for output that is no JSON.
        EXPECT_EQ(root.readLog().find("is not JSON"), std::string::npos);
    }

    // A new host, started with `option` added to the variable `name` of its environment.
    void restartHost(const char* name, const std::string& option)
    {
        host->closeInput();
        const ExitStatus status = host->wait();
        ASSERT_TRUE(status.exited && status.code == 0) << "ended by signal " << status.signal;
        const char* was = std::getenv(name);
        const std::string before = was ? was : "";
        setenv(name, (before.empty() ? option : before + ":" + option).c_str(), 1);
        host = std::make_unique<HostProcess>(root);
        if (was)
            setenv(name, before.c_str(), 1);
        else
            unsetenv(name);
        disk->attach(host->pid());
        ASSERT_EQ(parseJson(host->request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    }

    std::string terminate(const std::string& token)
    {
        return host->request("core SetApplicationTerminateJob 1 {\"jobToken\":\"" + token + "\"}");
    }
    std::string reportPath(const std::string& token) const { return root.jobsDir() + "/" + token; }

    const std::string gate = root.file("gate");  // outside the work directory
};

TEST_P(DiskFullTest, JobThatCannotReportIsRefusedAndDoesNotRun)
{
    disk->fill();
    const std::string token = jobToken(host->request("testEcho WaitGate 2 {\"gate\":\"" + gate + "\"}"));
    // The poll says why; the job is not there to be cancelled, and has left no report.
    EXPECT_EQ(host->request(statusRequest(token)),
              reportError("Job refused: its report cannot be written: " + disk->failure() + "."));
    EXPECT_EQ(terminate(token), jobNotFound(token));
    EXPECT_FALSE(fs::exists(reportPath(token)));
    // Told once, like a report read with its final line.
    EXPECT_EQ(host->request(statusRequest(token)), reportError("Job does not exist."));

    // With room again, jobs run and report as ever.
    disk->makeRoom();
    const std::string next = jobToken(host->request("testEcho Echo 2 {\"a\":1}"));
    const Json::Value lines = waitForJobEnd(*host, next);
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[1]["extendedStr"].asString(), "Operation complete.");
    EXPECT_EQ(lines[1]["result"]["a"].asInt(), 1);
}

TEST_P(DiskFullTest, JobWhoseReportCannotBeMadeIsRefused)
{
    if (GetParam() != Fill::Tmpfs)
        GTEST_SKIP() << "a file-size limit still lets files be made";
    disk->useUpFiles();
    const std::string token = jobToken(host->request("testEcho WaitGate 2 {\"gate\":\"" + gate + "\"}"));
    EXPECT_EQ(host->request(statusRequest(token)),
              reportError("Job refused: Failed to open file " + reportPath(token) + ". " + disk->failure()));
    EXPECT_EQ(host->request(statusRequest(token)), reportError("Job does not exist."));
    disk->makeRoom();
    const Json::Value lines = waitForJobEnd(*host, jobToken(host->request("testEcho Echo 2 {\"a\":2}")));
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[1]["result"]["a"].asInt(), 2);
}

TEST_P(DiskFullTest, FinalLineThatDoesNotFitIsNamedUntilWritten)
{
    const std::string pad(8192, 'p');
    const std::string token =
        jobToken(host->request("testEcho EchoAfterGate 2 {\"gate\":\"" + gate + "\",\"pad\":\"" + pad + "\"}"));
    ASSERT_TRUE(waitFor([&] { return readLines(reportPath(token)).size() == 1; }));
    disk->fill(reportPath(token));
    writeFile(gate, "");
    // The job ends; its final line does not fit. The poll says so, not "Running" for ever.
    const std::string failure =
        reportError("The job ended but its final report line cannot be written: " + disk->failure() + ".");
    EXPECT_TRUE(waitFor([&] { return host->request(statusRequest(token)) == failure; }));
    EXPECT_EQ(host->request(statusRequest(token)), failure);
    // The line that did not fit left nothing behind: the report holds its first line, whole.
    const std::string firstLine = readLines(reportPath(token)).at(0);
    EXPECT_EQ(fs::file_size(reportPath(token)), firstLine.size() + 1);
    EXPECT_EQ(parseJson(firstLine)["extendedStr"].asString(), "Job is running.");

    // With room again, the next poll writes the final line and reads it.
    disk->makeRoom();
    const Json::Value lines = waitForJobEnd(*host, token);
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[1]["extendedStr"].asString(), "Operation complete.");
    EXPECT_EQ(lines[1]["status"].asString(), "Complete");
    EXPECT_EQ(lines[1]["msgIdx"].asUInt(), 2u);
    EXPECT_EQ(lines[1]["result"]["pad"].asString(), pad);
    EXPECT_FALSE(fs::exists(reportPath(token)));
}

// A final line kept while it did not fit is written later by the report's
// name: a symbolic link planted at that name before it is written is never
// written through. The poll names the link, and its target is left as it was.
TEST_P(DiskFullTest, AFinalLineKeptIsNotWrittenThroughALinkAtTheReportsName)
{
    const std::string pad(8192, 'p');
    const std::string token =
        jobToken(host->request("testEcho EchoAfterGate 2 {\"gate\":\"" + gate + "\",\"pad\":\"" + pad + "\"}"));
    const std::string report = reportPath(token);
    ASSERT_TRUE(waitFor([&] { return readLines(report).size() == 1; }));
    disk->fill(report);
    writeFile(gate, "");
    const std::string failure =
        reportError("The job ended but its final report line cannot be written: " + disk->failure() + ".");
    ASSERT_TRUE(waitFor([&] { return host->request(statusRequest(token)) == failure; }));

    // Outside the work directory, as any file of root's.
    const std::string target = root.file("target");
    const std::string held = "root's own line\n";
    writeFile(target, held);
    disk->makeRoom();
    std::error_code removed;
    ASSERT_TRUE(fs::remove(report, removed)) << report << ": " << removed.message();
    fs::create_symlink(target, report);
    const std::string refused = reportError("The job ended but its final report line cannot be written: " + report +
                                            " is a symbolic link, which a report is never written through.");
    EXPECT_EQ(host->request(statusRequest(token)), refused);
    // Each poll tries again, and is refused again.
    EXPECT_EQ(host->request(statusRequest(token)), refused);
    EXPECT_EQ(readLines(target), std::vector<std::string>{held.substr(0, held.size() - 1)});
    EXPECT_TRUE(fs::is_symlink(report));
}

TEST_P(DiskFullTest, CancelledJobWhoseLastLineDoesNotFitIsNamedUntilWritten)
{
    if (GetParam() != Fill::FileSizeLimit)
        GTEST_SKIP() << "the short last line of a cancelled job fits in the report's last page of a tmpfs";
    const std::string token = jobToken(host->request("testEcho WaitGate 2 {\"gate\":\"" + gate + "\"}"));
    ASSERT_TRUE(waitFor([&] { return readLines(reportPath(token)).size() == 1; }));
    disk->fill(reportPath(token));
    EXPECT_EQ(terminate(token), "{\"result\": \"Success\"}");
    // The job ends; its "Operation Aborted." does not fit. Once the job is
    // gone (a cancellation finds nothing; the log cannot tell, as the limit
    // holds it too), the poll says so, not "Running" for ever, and the report
    // is closed with the job.
    ASSERT_TRUE(waitFor([&] { return terminate(token) == jobNotFound(token); }));
    const std::string failure =
        reportError("The job ended but its final report line cannot be written: " + disk->failure() + ".");
    ASSERT_EQ(host->request(statusRequest(token)), failure);
    EXPECT_EQ(filesOpenIn(host->pid(), root.jobsDir()), std::vector<std::string>());

    disk->makeRoom();
    const Json::Value lines = waitForJobEnd(*host, token);
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[1]["extendedStr"].asString(), "Operation Aborted.");
    EXPECT_EQ(lines[1]["status"].asString(), "Terminated");
}

// Many jobs whose final lines of 64 KiB cannot be written, and nobody polls:
// past what the host keeps of them, its resident size stays where it was.
TEST_P(DiskFullTest, FinalLinesThatCannotBeWrittenTakeBoundedMemory)
{
    if (GetParam() != Fill::FileSizeLimit)
        GTEST_SKIP() << "a small tmpfs holds too few reports";
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "a thousand jobs of 64 KiB take minutes under the thread sanitizer; the plain and the "
                    "address-sanitizer builds measure the memory, and no threads meet here that others do not";
#endif
    // AddressSanitizer holds freed memory back for a while: a host that it
    // watches hands it back at once here, so that what grows is what is kept.
    restartHost("ASAN_OPTIONS", "quarantine_size_mb=0");
    // Room for each report's first line, never for its final one.
    disk->limitFiles(16 * 1024);
    const std::string pad(64 * 1024, 'p');
    const int kBatch = 30;  // jobs that run at once, under the host's limit
    std::vector<std::string> tokens;
    // Each batch waits at its own gate until all of it runs, then ends: the
    // batch has ended once no report is open any more.
    auto runBatch = [&](int number) {
        const std::string batchGate = root.file("gate" + std::to_string(number));
        for (int i = 0; i < kBatch; ++i)
            tokens.push_back(jobToken(
                host->request("testEcho EchoAfterGate 2 {\"gate\":\"" + batchGate + "\",\"pad\":\"" + pad + "\"}")));
        ASSERT_TRUE(
            waitFor([&] { return filesOpenIn(host->pid(), root.jobsDir()).size() == static_cast<size_t>(kBatch); }));
        writeFile(batchGate, "");
        ASSERT_TRUE(waitFor([&] { return filesOpenIn(host->pid(), root.jobsDir()).empty(); }));
    };
    // Past the total kept, and every job thread has run such a job.
    const int kWarmUp = 6;
    for (int b = 0; b < kWarmUp; ++b)
        ASSERT_NO_FATAL_FAILURE(runBatch(b));
    // The resident size goes up and down with the batch in flight: the
    // highest seen after each batch is compared, of the first batches after
    // the warm-up and of all of them.
    const int kFirst = 10, kMore = 20;  // then 600 lines of 64 KiB: about 40 MiB, were they all kept
    size_t firstPeak = 0, peak = 0;
    for (int b = kWarmUp; b < kWarmUp + kFirst + kMore; ++b) {
        ASSERT_NO_FATAL_FAILURE(runBatch(b));
        peak = std::max(peak, residentKiB(host->pid()));
        if (b < kWarmUp + kFirst)
            firstPeak = peak;
    }
    ASSERT_GT(firstPeak, 0u);
    EXPECT_LT(peak, firstPeak + 12 * 1024)
        << "highest resident KiB of the first batches " << firstPeak << ", of all " << peak;

    // The first job's line was kept: named while it cannot be written. The
    // last one's was not: its status and why, once.
    const std::string kept = tokens.front();
    const std::string dropped = tokens.back();
    EXPECT_EQ(host->request(statusRequest(kept)),
              reportError("The job ended but its final report line cannot be written: " + disk->failure() + "."));
    EXPECT_EQ(host->request(statusRequest(dropped)),
              reportError("The job ended with status Complete but its final report line cannot be written (" +
                          disk->failure() + ") nor kept: unwritten final lines are kept up to " +
                          std::to_string(4 * 1024 * 1024) + " bytes."));
    EXPECT_EQ(host->request(statusRequest(dropped)), reportError("Job does not exist."));
    disk->makeRoom();
    const Json::Value lines = waitForJobEnd(*host, kept);
    ASSERT_EQ(lines.size(), 2u) << lines;
    EXPECT_EQ(lines[1]["status"].asString(), "Complete");
    EXPECT_EQ(lines[1]["result"]["pad"].asString(), pad);
}

INSTANTIATE_TEST_SUITE_P(Fills, DiskFullTest, bothFills(), fillName);

}  // namespace
