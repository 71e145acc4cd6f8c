// Every way to stop a device dump, on every transport, end to end: the real host
// and plugin against the emulated adapters of adapters/stop_table.json. Each row
// starts one long job, stops it, and checks that the host ends (or the job
// reports its final line) in time, and that a second process on the emulator's
// shared state then finds every semaphore, lease and the flash lock free.
// One test per transport and work (named <transport>_<work>), so that ctest
// runs them side by side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelk/pelk_ul/icmd.h"
#include "pelk/pelk_ul/pelk_ul.h"
#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/emulator_api.h"
#include "tools_res_mgmt/tools_res_mgmt.h"

using namespace dump_test;
using std::chrono::milliseconds;

namespace {

const char* const kCheckerRole = "VANTREL_STOP_TABLE_CHECKER";
const char* const kHoldRole = "VANTREL_STOP_TABLE_HOLD";  // "<step>:<transport>"

// The transaction of the job at which the adapter holds it: well inside its work
// on every transport, long before its end.
const uint32_t kHeldTransaction = 64;

struct Transport {
    const char* key;
    const char* bdf;     // the emulated function
    const char* devUid;  // the name the dump is asked for
    bool flash;          // the flash dump reaches the flash this way
};

const Transport kTransports[] = {
    {"gateway", "0000:03:00.0", "0000:03:00.0", true},
    // Every access to the flash gateway's page of a mapped window faults into
    // the emulator (about 12 us a fault on a virtual machine), so a 1 MiB piece
    // of a flash dump takes about 12 s there and twice that under load: as long
    // as the stop bound, and the flash dump row stays out.
    {"mapped", "0000:04:00.0", "/sys/bus/pci/devices/0000:04:00.0/resource0", false},
    {"driver", "0000:05:00.0", "0000:05:00.0", true},
    {"inband_lease", "0000:06:00.0", "iblid-0x1a", true},
    {"inband_plain", "0000:07:00.0", "iblid-0x1b", true},
};

// The Arvexa4's flash gateway word; bit 31 is the flash lock.
const u_int32_t kFlashGatewayWord = 0xf0400;

struct Work {
    const char* name;
    const char* key;  // in the test's name
    const char* method;
    const char* more;  // more request members
};

const Work kWorks[] = {
    {"run mode 1", "run_mode_1", kCrDump, ",\"runMode\":1,\"dumpCount\":1000"},
    {"run mode 3", "run_mode_3", kCrDump, ",\"runMode\":3,\"dumpCount\":1000"},
    {"flash dump", "flash_dump", kFlashDump, ""},
};

enum class Stop { Cancel, Term, TwoTerms, TwoInts, EndOfInput };

struct StopKind {
    const char* name;
    Stop stop;
    int signal;   // the host ends by it; 0: it exits with status 0
    int repeats;  // racy rows run several times
};

const StopKind kStops[] = {
    {"cancel", Stop::Cancel, 0, 1},
    {"SIGTERM", Stop::Term, SIGTERM, 1},
    {"two SIGTERMs", Stop::TwoTerms, SIGTERM, 2},
    {"two SIGINTs", Stop::TwoInts, SIGINT, 2},
    {"end of input", Stop::EndOfInput, 0, 1},
};

// Runs this program again, preloaded on the same emulated state, as the checker.
void expectEverythingFree(const std::string& stateVar, const Transport& t)
{
    EXPECT_TRUE(passesAsSecondProcess(stateVar, VANTREL_STOP_ADAPTERS, kCheckerRole, t.key,
                                      "StopTableChecker.EverythingIsFree"))
        << "a semaphore, lease or the flash lock stayed taken";
}

// One step of the adapter's hold, by a second process on the emulated state:
// "arm", "await" (a caller waits at the hold), "release" or "disarm".
bool holdStep(const std::string& stateVar, const Transport& t, const std::string& step)
{
    const std::string value = step + ":" + t.key;
    return passesAsSecondProcess(stateVar, VANTREL_STOP_ADAPTERS, kHoldRole, value.c_str(), "StopTableHold.Step");
}

void stopHost(DumpHost& host, const std::string& token, Stop stop, std::mt19937& rng)
{
    vantrel_test::HostProcess& p = host.process();
    switch (stop) {
        case Stop::Cancel:
            EXPECT_EQ(host.core("SetApplicationTerminateJob", "{\"jobToken\":\"" + token + "\"}")["result"].asString(),
                      "Success");
            break;
        case Stop::Term: p.sendSignal(SIGTERM); break;
        case Stop::TwoTerms:
            p.sendSignal(SIGTERM);
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(rng)));
            p.sendSignal(SIGTERM);
            break;
        case Stop::TwoInts:
            p.sendSignal(SIGINT);
            p.sendSignal(SIGINT);
            break;
        case Stop::EndOfInput: p.closeInput(); break;
    }
}

// The sanitizer builds run each row once: they are several times slower, and
// the plain build repeats the racy rows.
int repeatsOf(const StopKind& s)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)s;
    return 1;
#else
    return s.repeats;
#endif
}

bool isFinal(const Json::Value& line)
{
    const std::string s = line["status"].asString();
    return s == "Complete" || s == "Terminated" || s == "Killed";
}

void runRow(const Transport& t, const Work& w, const StopKind& s, std::mt19937& rng)
{
    TempDir dir;
    const std::string stateVar = "VANTREL_EMULATOR_STATE=" + dir.path() + "/state";
    // The adapter holds the job at work until it has been stopped.
    ASSERT_TRUE(holdStep(stateVar, t, "arm"));
    DumpHost host({stateVar, "VANTREL_EMULATOR=" VANTREL_STOP_ADAPTERS});
    host.writeList("Arvexa4", longList(0x20000));  // inside the mapped window's first MiB
    const std::string token = host.startJob(host.params(t.devUid, w.more), w.method);
    ASSERT_FALSE(token.empty());
    const bool held = holdStep(stateVar, t, "await");
    const JobReport before = host.peekJob(token);
    if (!held) {
        holdStep(stateVar, t, "disarm");
    }
    ASSERT_TRUE(held) << "the job never reached its held transaction";
    ASSERT_FALSE(before.lines.empty());
    EXPECT_FALSE(isFinal(before.last())) << "the job ended before the stop: " << before.last().toStyledString();
    // A generous limit only: the figure itself is the benchmark's.
    const vantrel_test::Deadline stopLimit(milliseconds(20000));
    stopHost(host, token, s.stop, rng);
    EXPECT_TRUE(holdStep(stateVar, t, "release"));
    if (s.stop == Stop::Cancel) {
        const JobReport r = host.waitJob(token);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_TRUE(isFinal(r.last())) << r.last().toStyledString();
        host.process().closeInput();
    }
    const vantrel_test::ExitStatus status = host.process().wait(milliseconds(30000));
    EXPECT_FALSE(status.timedOut) << "the host did not end";
    EXPECT_FALSE(stopLimit.passed()) << "the stop took longer than " << stopLimit.bound().text();
    if (s.signal) {
        EXPECT_EQ(status.signal, s.signal);
        host.expectEndBySignal(s.signal);
    } else {
        EXPECT_TRUE(status.exited && status.code == 0);
    }
    expectEverythingFree(stateVar, t);
}

}  // namespace

// Only as the second process of expectEverythingFree: the gateway semaphore,
// the flash lock, the ICMD semaphore (in band with leases: its lease) and the
// ICMD and flash-programming resource locks are free.
TEST(StopTableChecker, EverythingIsFree)
{
    const char* key = std::getenv(kCheckerRole);
    if (!key) {
        GTEST_SKIP() << "runs as the second process of the stop table";
    }
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    for (const Transport& t : kTransports) {
        if (std::strcmp(t.key, key) != 0) {
            continue;
        }
        vantrel_emulator_stats stats;
        ASSERT_EQ(emu->trace_stats(t.bdf, &stats), 0);
        EXPECT_EQ(stats.semaphore, 0u) << "gateway semaphore held by pid " << stats.semaphore_owner_pid;
        u_int32_t flash = 0;
        ASSERT_EQ(emu->peek(t.bdf, 2, kFlashGatewayWord, &flash), 0);
        EXPECT_EQ(flash >> 31, 0u) << "flash lock";
        // The ICMD semaphore (or its lease) and the resource locks, taken as any
        // other tool would take them.
        mfile* mf = mopen(t.devUid);
        ASSERT_NE(mf, nullptr);
        EXPECT_EQ(icmd_take_semaphore(mf), ME_OK) << "ICMD semaphore";
        EXPECT_EQ(icmd_clear_semaphore(mf), ME_OK);
        trm_ctx trm = nullptr;
        ASSERT_EQ(trm_create(&trm, mf), TRM_STS_OK);
        for (trm_resourse res : {TRM_RES_ICMD, TRM_RES_FLASH_PROGRAMING}) {
            const trm_sts rc = trm_lock(trm, res, 3);
            EXPECT_TRUE(rc == TRM_STS_OK || rc == TRM_STS_RES_NOT_SUPPORTED)
                << "resource " << res << ": " << trm_sts2str(rc);
            if (rc == TRM_STS_OK) {
                EXPECT_EQ(trm_unlock(trm, res), TRM_STS_OK);
            }
        }
        trm_destroy(trm);
        mclose(mf);
    }
}

// Only as a second process of holdStep.
TEST(StopTableHold, Step)
{
    const char* value = std::getenv(kHoldRole);
    if (!value) {
        GTEST_SKIP() << "runs as a second process of the stop table";
    }
    const std::string step(value, std::strcspn(value, ":"));
    const char* key = std::strchr(value, ':') ? std::strchr(value, ':') + 1 : "";
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    ASSERT_NE(emu, nullptr);
    for (const Transport& t : kTransports) {
        if (std::strcmp(t.key, key) != 0) {
            continue;
        }
        if (step == "arm") {
            EXPECT_EQ(emu->hold_arm(t.bdf, kHeldTransaction), 0);
        } else if (step == "await") {
            EXPECT_TRUE(vantrel_test::waitFor([&] { return emu->hold_waiting(t.bdf) == 1; }));
        } else if (step == "disarm") {
            EXPECT_EQ(emu->hold_arm(t.bdf, 0), 0);
        } else {
            EXPECT_EQ(emu->hold_release(t.bdf), 0);
        }
        return;
    }
    ADD_FAILURE() << "no transport " << key;
}

struct Row {
    const Transport* transport;
    const Work* work;
};

std::vector<Row> everyRow()
{
    std::vector<Row> rows;
    for (const Transport& t : kTransports) {
        for (const Work& w : kWorks) {
            if (w.method != kFlashDump || t.flash) {
                rows.push_back(Row{&t, &w});
            }
        }
    }
    return rows;
}

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.transport->key << " / " << row.work->name;
}

class StopTable : public testing::TestWithParam<Row> {};

// Every stop of one transport and work.
TEST_P(StopTable, EveryStopLeavesEverythingFree)
{
    const Transport& t = *GetParam().transport;
    const Work& w = *GetParam().work;
    std::mt19937 rng(std::random_device{}());
    for (const StopKind& s : kStops) {
        for (int round = 0; round < repeatsOf(s); ++round) {
            SCOPED_TRACE(std::string(t.key) + " / " + w.name + " / " + s.name + " / round " + std::to_string(round));
            runRow(t, w, s, rng);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StopTable, testing::ValuesIn(everyRow()), [](const testing::TestParamInfo<Row>& info) {
    return std::string(info.param.transport->key) + "_" + info.param.work->key;
});
