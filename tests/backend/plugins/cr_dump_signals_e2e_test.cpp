// How a long device dump ends when the host is told to stop, end to end: the
// real host and plugin against the emulated adapters, whose semaphores a second
// process reads afterwards through the emulator's shared state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/backend/plugins/gated_tar.h"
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

// The progress lines the dump posted: the running lines after the job's first,
// "Job is running.", which is the host's.
size_t progressPosts(const std::vector<Json::Value>& lines)
{
    size_t n = 0;
    for (const Json::Value& l : lines) {
        n += l["status"].asString() == "Running" && l["extendedStr"].asString() != "Job is running.";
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
    const size_t n = progressPosts(r.lines);
    EXPECT_GT(n, 0u);
    return n ? n : 1;
}

// Runs a report shows begun: each run posts `perRun` progress lines, the first
// before its file is made.
size_t runsBegun(const std::vector<Json::Value>& lines, size_t perRun)
{
    return (progressPosts(lines) + perRun - 1) / perRun;
}

// The XML files in `files` of the adapter at `bdf`.
size_t filesOf(const std::vector<std::string>& files, const char* bdf)
{
    std::string uid = bdf;
    std::replace(uid.begin(), uid.end(), ':', '-');
    return static_cast<size_t>(std::count_if(files.begin(), files.end(), [&](const std::string& f) {
        return f.find("_" + uid + "_") != std::string::npos;
    }));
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
        // The reports before the files: every run a report shows begun, but the
        // last, has its file by the time the files are counted, so a file made
        // after the count is of that last run or of a run begun after the report
        // was read, which the final report shows.
        const size_t runsAtStop[] = {runsBegun(host.peekJob(tokens[0]).lines, perRun[0]),
                                     runsBegun(host.peekJob(tokens[1]).lines, perRun[1])};
        const std::vector<std::string> filesAtStop = listDir(host.dumpDir());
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
        // Per job, the files made after the count: the run it was in, and the
        // runs its report shows begun while the stop was on its way (a loaded
        // machine delivers it later); never the rest of the runs.
        const std::vector<std::string> left = listDir(host.dumpDir());
        for (size_t j = 0; j < 2; ++j) {
            const Json::Value report = vantrel_test::reportFileLines(host.root().jobsDir() + "/" + tokens[j]);
            expectKilledReport(report);
            const size_t runs = runsBegun(std::vector<Json::Value>(report.begin(), report.end()), perRun[j]);
            EXPECT_LT(runs, size_t(kLongRuns)) << "the job ran to its end";
            EXPECT_GE(runs, runsAtStop[j]);
            EXPECT_LE(filesOf(left, bdfs[j]),
                      filesOf(filesAtStop, bdfs[j]) + 1 + (runs > runsAtStop[j] ? runs - runsAtStop[j] : 0))
                << bdfs[j] << ": " << runsAtStop[j] << " runs begun at the stop, " << runs << " at the end";
        }
        EXPECT_EQ(filesOf(left, bdfs[0]) + filesOf(left, bdfs[1]), left.size());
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

// A stop that comes while tar packs the runs takes effect once the archive is
// whole and named and the XML files are gone: nothing is lost, and the job's
// report, ended by the stop, names no archive.
TEST(CrDumpSignals, StopWhileTarRunsLeavesTheWholeArchive)
{
    const struct Case {
        const char* name;
        std::function<void(DumpHost&, const std::string&)> stop;
        const char* status;
        const char* text;
        int signal;  // 0: the host goes on (a cancel) or exits with status 0
        bool hostEnds;
    } cases[] = {
        {"cancel",
         [](DumpHost& h, const std::string& token) {
             const Json::Value answer = h.core("SetApplicationTerminateJob", "{\"jobToken\":\"" + token + "\"}");
             EXPECT_EQ(answer["result"].asString(), "Success") << answer.toStyledString();
         },
         "Terminated", "Operation Aborted.", 0, false},
        {"SIGTERM", [](DumpHost& h, const std::string&) { h.process().sendSignal(SIGTERM); }, "Killed",
         "Operation Terminated.", SIGTERM, true},
        {"end of input", [](DumpHost& h, const std::string&) { h.process().closeInput(); }, "Killed",
         "Operation Terminated.", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GatedTar tar;
        std::unique_ptr<DumpHost> host = hostWithTarIn(tar.binDir());
        const std::string token = host->startJob(host->params(kAccepted[0].bdf, ",\"dumpCount\":2"));
        ASSERT_TRUE(tar.waitAtGate());
        c.stop(*host, token);
        const std::string reportPath = host->root().jobsDir() + "/" + token;
        const auto lastLine = [&] {
            const Json::Value lines = vantrel_test::reportFileLines(reportPath);
            return lines.isArray() && lines.size() > 0 ? lines[lines.size() - 1] : Json::Value();
        };
        if (c.hostEnds) {
            // The host marks its jobs killed, then asks each to end.
            EXPECT_TRUE(vantrel_test::waitFor([&] { return lastLine()["extendedStr"].asString() == c.text; }));
        }
        ASSERT_TRUE(tar.open("go"));
        if (c.hostEnds) {
            const vantrel_test::ExitStatus status = host->process().wait(milliseconds(60000));
            EXPECT_FALSE(status.timedOut);
            if (c.signal) {
                EXPECT_EQ(status.signal, c.signal);
                host->expectEndBySignal(c.signal);
            } else {
                EXPECT_TRUE(status.exited && status.code == 0);
            }
        } else {
            EXPECT_TRUE(
                vantrel_test::waitFor([&] { return lastLine()["status"].asString() != "Running"; }, dumpRunsBound(2)));
        }
        const Json::Value report = vantrel_test::reportFileLines(reportPath);
        ASSERT_TRUE(report.isArray() && report.size() >= 2) << report.toStyledString();
        const Json::Value& last = report[report.size() - 1];
        EXPECT_EQ(last["status"].asString(), c.status);
        EXPECT_EQ(last["extendedStr"].asString(), c.text);
        for (const Json::Value& l : report) {
            EXPECT_FALSE(l["result"].isMember("dumpFilePath")) << l.toStyledString();
        }

        const std::vector<std::string> left = listDir(host->dumpDir());
        ASSERT_EQ(left.size(), 1u) << "the XML files and no archive, or another file stayed";
        ASSERT_EQ(left[0].substr(left[0].size() - 4), ".tgz") << left[0];
        const std::string archive = host->dumpDir() + "/" + left[0];
        EXPECT_TRUE(archiveIsWhole(archive));
        const std::vector<std::string> members = archiveMembers(archive);
        ASSERT_EQ(members.size(), 2u);
        for (const std::string& m : members) {
            EXPECT_EQ(m.substr(m.size() - 4), ".xml") << m;
            EXPECT_NE(archiveMember(archive, m).find("<VrqaDump device=\"Arvexa4\""), std::string::npos) << m;
        }
    }
}

// A host killed while tar packs the runs (SIGKILL, as a crash or a power cut
// would end it) leaves the archive cut under its partial name, never under the
// name of a whole one, and the XML files it was packing.
TEST(CrDumpSignals, KilledWhileTarRunsLeavesNoArchiveUnderItsName)
{
    GatedTar tar;
    std::unique_ptr<DumpHost> host = hostWithTarIn(tar.binDir());
    host->startJob(host->params(kAccepted[0].bdf, ",\"dumpCount\":2"));
    ASSERT_TRUE(tar.waitAtGate());
    host->process().sendSignal(SIGKILL);
    const vantrel_test::ExitStatus status = host->process().wait(milliseconds(60000));
    EXPECT_EQ(status.signal, SIGKILL);
    host->expectEndBySignal(SIGKILL);

    size_t xml = 0, partial = 0;
    for (const std::string& f : listDir(host->dumpDir())) {
        if (f.size() > 4 && f.substr(f.size() - 4) == ".xml") {
            ++xml;
        } else if (f.size() > 12 && f.substr(f.size() - 12) == ".tgz.partial") {
            ++partial;
            EXPECT_FALSE(archiveIsWhole(host->dumpDir() + "/" + f)) << f;
        } else {
            ADD_FAILURE() << "left in the dump directory: " << f;
        }
    }
    EXPECT_EQ(xml, 2u);
    EXPECT_EQ(partial, 1u);
    // The stand-in outlived the host; it ends without writing more.
    EXPECT_TRUE(tar.open(""));
}
