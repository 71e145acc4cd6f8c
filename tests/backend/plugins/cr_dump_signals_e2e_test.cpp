// How a long device dump ends when the host is told to stop, end to end: the
// real host and plugin against the emulated adapters, whose semaphores a second
// process reads afterwards through the emulator's shared state.
#include <gtest/gtest.h>

#include <signal.h>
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
using std::chrono::steady_clock;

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

// Starts a long job and waits until it posts progress (a bound that a heavily
// loaded machine does not reach).
std::string startLongJob(DumpHost& host, const char* bdf)
{
    const std::string token = host.startJob(host.params(bdf, ",\"dumpCount\":1000"));
    EXPECT_TRUE(vantrel_test::waitFor([&] { return host.peekJob(token).lines.size() >= 3; },
                                      vantrel_test::scaledBound(milliseconds(30000))));
    return token;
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
        // Two jobs: the first to stop leaves the other one still at work.
        const std::string tokens[] = {startLongJob(host, kAccepted[0].bdf), startLongJob(host, kAccepted[2].bdf)};
        const size_t filesAtStop = listDir(host.dumpDir()).size();
        const auto start = steady_clock::now();
        c.stop(host.process());
        const vantrel_test::ExitStatus status = host.process().wait(vantrel_test::scaledBound(milliseconds(60000)));
        // A generous limit only: the figure itself is the benchmark's.
        EXPECT_LT(steady_clock::now() - start, vantrel_test::scaledBound(milliseconds(30000)));
        EXPECT_FALSE(status.timedOut);
        if (c.signal) {
            EXPECT_EQ(status.signal, c.signal);
            host.expectEndBySignal(c.signal);
        } else {
            EXPECT_TRUE(status.exited && status.code == 0);
        }
        for (const std::string& token : tokens) {
            expectKilledReport(vantrel_test::reportFileLines(host.root().jobsDir() + "/" + token));
        }
        // Per job: a run that ended while the stop was on its way, and one that
        // was being saved when it arrived; never the rest of the 1000 runs. A
        // sanitizer build on a loaded machine delivers the stop more slowly
        // while runs still end, so the allowance grows with the time bounds.
        const size_t allowance = 4 * size_t(vantrel_test::scaledBound(milliseconds(1000)).count() / 1000);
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
        host.process().send("kivoDebug DebugGetDeviceCrDump 1 " + host.params(kAccepted[1].bdf, ",\"dumpCount\":1000"));
        usleep(20000 + 7000 * round);
        host.process().sendSignal(SIGTERM);
        host.process().sendSignal(SIGTERM);
        const vantrel_test::ExitStatus status = host.process().wait(vantrel_test::scaledBound(milliseconds(60000)));
        EXPECT_FALSE(status.timedOut);
        EXPECT_EQ(status.signal, SIGTERM);
        host.expectEndBySignal(SIGTERM);
        expectSemaphoresFree(shared);
    }
}
