// How a long device dump ends when the host is told to stop, end to end: the
// real host and plugin against the emulated adapters, whose semaphores a second
// process reads afterwards through the emulator's shared state.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/emulator_api.h"

using namespace dump_test;
using std::chrono::milliseconds;

namespace {

const char* const kRoleVariable = "VANTREL_SEMAPHORE_READER";

// A host whose emulated adapters live in a state file that other processes share.
struct SharedHost {
    TempDir dir;
    std::string stateVar = "VANTREL_EMULATOR_STATE=" + dir.path() + "/state";
    DumpHost host{{stateVar}};

    SharedHost()
    {
        for (const char* name : {"Arvexa4", "Arvexa4LX", "Arvexa5"}) {
            host.writeList(name, longList());
        }
    }
};

// Runs this program again as a second process on the same emulated adapters;
// it checks that no semaphore of the accepted adapters is taken.
void expectSemaphoresFree(const SharedHost& shared)
{
    EXPECT_TRUE(passesAsSecondProcess(shared.stateVar, VANTREL_DUMP_ADAPTERS, kRoleVariable, "1",
                                      "SemaphoreReader.AcceptedAdaptersAreFree"))
        << "a semaphore stayed taken";
}

// Runs enough for hours: a job is at work until the test stops it, however
// long a loaded machine keeps the test from sending the stop.
const int kLongRuns = 1000000;

// Starts a long job and waits until it posts progress.
std::string startLongJob(DumpHost& host, const char* bdf)
{
    const std::string token = host.startJob(host.params(bdf, ",\"dumpCount\":" + std::to_string(kLongRuns)));
    EXPECT_TRUE(host.waitForLines(token, 3));
    return token;
}

size_t runningLines(const std::vector<Json::Value>& lines)
{
    size_t n = 0;
    for (const Json::Value& l : lines) {
        n += l["status"].asString() == "Running";
    }
    return n;
}

// The progress lines one run of the adapter's dump posts, read from the report
// of a one-run job (its archive goes to a directory of its own).
size_t linesPerRun(DumpHost& host, const char* bdf)
{
    const std::string dir = host.root().file("one-run");
    ::mkdir(dir.c_str(), 0755);
    const JobReport r =
        host.waitJob(host.startJob("{\"devUid\":\"" + std::string(bdf) + "\",\"dumpDir\":\"" + dir + "\"}"));
    EXPECT_EQ(r.last()["status"].asString(), "Complete") << r.last().toStyledString();
    const size_t n = runningLines(r.lines);
    EXPECT_GT(n, 0u);
    return n ? n : 1;
}

// Runs a report shows begun: each run posts `perRun` progress lines, the first
// before its file is made.
size_t runsBegun(const std::vector<Json::Value>& lines, size_t perRun)
{
    return (runningLines(lines) + perRun - 1) / perRun;
}

// The report ends with the one "Operation Terminated." line of a killed job.
void expectKilledReport(const Json::Value& lines)
{
    ASSERT_TRUE(lines.isArray() && lines.size() >= 2) << lines.toStyledString();
    const Json::Value& last = lines[lines.size() - 1];
    EXPECT_EQ(last["extendedStr"].asString(), "Operation Terminated.");
    EXPECT_EQ(last["status"].asString(), "Killed");
    EXPECT_EQ(last["progress"].asInt(), -1);
    for (Json::ArrayIndex i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["status"].asString(), "Running") << "line " << i + 1 << " follows the final line";
    }
}

}  // namespace

// Only in the second process of expectSemaphoresFree.
TEST(SemaphoreReader, AcceptedAdaptersAreFree)
{
    if (!std::getenv(kRoleVariable)) {
        GTEST_SKIP() << "runs as the second process of another test";
    }
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    for (const Adapter& a : kAccepted) {
        vantrel_emulator_stats stats;
        ASSERT_EQ(emu->trace_stats(a.bdf, &stats), 0) << a.bdf;
        EXPECT_EQ(stats.semaphore, 0u) << a.bdf << " held by pid " << stats.semaphore_owner_pid;
    }
}

// SIGTERM and end of input end a long multi-run dump within the run it is in:
// the killed job's report ends with its final line, no archive is made, and
// every semaphore is free.
TEST(CrDumpSignals, TerminationAndEndOfInputEndALongDumpWithinItsRun)
{
    struct Case {
        const char* name;
        std::function<void(vantrel_test::HostProcess&)> stop;
        int signal;  // 0: the host exits with status 0
    } cases[] = {
        {"SIGTERM", [](vantrel_test::HostProcess& p) { p.sendSignal(SIGTERM); }, SIGTERM},
        {"SIGINT", [](vantrel_test::HostProcess& p) { p.sendSignal(SIGINT); }, SIGINT},
        {"end of input", [](vantrel_test::HostProcess& p) { p.closeInput(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedHost shared;
        DumpHost& host = shared.host;
        const char* const bdfs[] = {kAccepted[0].bdf, kAccepted[2].bdf};
        const size_t perRun[] = {linesPerRun(host, bdfs[0]), linesPerRun(host, bdfs[1])};
        // Two jobs: the first to stop leaves the other one still at work.
        const std::string tokens[] = {startLongJob(host, bdfs[0]), startLongJob(host, bdfs[1])};
        const size_t filesAtStop = listDir(host.dumpDir()).size();
        // Read after the files: a file there is of a run these reports show.
        const size_t runsAtStop[] = {runsBegun(host.peekJob(tokens[0]).lines, perRun[0]),
                                     runsBegun(host.peekJob(tokens[1]).lines, perRun[1])};
        // A generous limit only: the figure itself is the benchmark's.
        const vantrel_test::Deadline stopLimit(milliseconds(30000));
        c.stop(host.process());
        const vantrel_test::ExitStatus status = host.process().wait(milliseconds(60000));
        EXPECT_FALSE(stopLimit.passed()) << "the stop took longer than " << stopLimit.bound().text();
        EXPECT_FALSE(status.timedOut);
        if (c.signal) {
            EXPECT_EQ(status.signal, c.signal);
            host.expectEndBySignal(c.signal);
        } else {
            EXPECT_TRUE(status.exited && status.code == 0);
        }
        // Per job: the run it was in when the stop was sent, and the runs its
        // report shows begun while the stop was on its way (a loaded machine
        // delivers it later); never the rest of the runs.
        size_t allowance = 0;
        for (size_t j = 0; j < 2; ++j) {
            const Json::Value report = vantrel_test::reportFileLines(host.root().jobsDir() + "/" + tokens[j]);
            expectKilledReport(report);
            const size_t runs = runsBegun(std::vector<Json::Value>(report.begin(), report.end()), perRun[j]);
            EXPECT_LT(runs, size_t(kLongRuns)) << "the job ran to its end";
            allowance += 1 + (runs > runsAtStop[j] ? runs - runsAtStop[j] : 0);
        }
        const std::vector<std::string> left = listDir(host.dumpDir());
        EXPECT_LE(left.size(), filesAtStop + allowance);
        for (const std::string& f : left) {
            EXPECT_EQ(f.substr(f.size() - 4), ".xml") << f;
        }
        expectSemaphoresFree(shared);
    }
}

// A second SIGTERM ends the process at once, but never while one of its threads
// holds a device semaphore: two jobs and a synchronous dump work on three
// adapters when the two signals arrive.
TEST(CrDumpSignals, SecondTerminationLeavesEverySemaphoreFree)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SharedHost shared;
        DumpHost& host = shared.host;
        startLongJob(host, kAccepted[0].bdf);
        startLongJob(host, kAccepted[2].bdf);
        host.process().send("kivoDebug DebugGetDeviceCrDump 1 " +
                            host.params(kAccepted[1].bdf, ",\"dumpCount\":" + std::to_string(kLongRuns)));
        usleep(20000 + 7000 * round);
        host.process().sendSignal(SIGTERM);
        host.process().sendSignal(SIGTERM);
        const vantrel_test::ExitStatus status = host.process().wait(milliseconds(60000));
        EXPECT_FALSE(status.timedOut);
        EXPECT_EQ(status.signal, SIGTERM);
        host.expectEndBySignal(SIGTERM);
        expectSemaphoresFree(shared);
    }
}
