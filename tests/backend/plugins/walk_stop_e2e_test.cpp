// A stop reaches inside the device walks of one dumper, end to end: the real host
// and plugin against emulated adapters whose PHY microcontroller walk and steering
// entry walk are long. This test is preloaded with the same emulated state, so it
// reads the firmware's command log: once the stop is sent, the walk may finish the
// command it is in, not go on to its end.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/emulator_api.h"

using namespace dump_test;

namespace {

const char* const kLongPhyBdf = "0000:16:00.0";       // 4096-line section and debug areas
const char* const kLongSteeringBdf = "0000:17:00.0";  // 65,536 steering entries

std::string stateEnv()
{
    return std::string("VANTREL_EMULATOR_STATE=") + getenv("VANTREL_EMULATOR_STATE");
}

class StateFileRemoval : public ::testing::Environment {
public:
    void TearDown() override { std::remove(getenv("VANTREL_EMULATOR_STATE")); }
};
const ::testing::Environment* const kStateFileRemoval = ::testing::AddGlobalTestEnvironment(new StateFileRemoval);

// Commands of the firmware's log since its last reset with one of these opcodes.
size_t commandsSeen(const char* bdf, std::vector<uint32_t> opcodes)
{
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    std::vector<vantrel_emulator_icmd_entry> e(api->icmd_log(bdf, nullptr, 0));
    e.resize(api->icmd_log(bdf, e.data(), e.size()));
    size_t n = 0;
    for (const auto& x : e) {
        for (uint32_t op : opcodes) {
            n += x.opcode == op;
        }
    }
    return n;
}

// What the adapter sees of the dump's work: firmware commands, gateway and
// configuration-space accesses. While it grows the dump is at work.
uint64_t activity(const char* bdf)
{
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    vantrel_emulator_stats stats{};
    api->trace_stats(bdf, &stats);
    return api->icmd_log(bdf, nullptr, 0) + stats.gateway_accesses + stats.config_accesses;
}

// The longest the job may show no activity at all.
const vantrel_test::Bound kStall = std::chrono::seconds(30);
// Commands of the walk after the stop that show it ran on.
const size_t kRanOn = 100;

}  // namespace

// Each walk, each stop: the walk is well under way when the stop is sent, and
// afterwards the firmware sees the commands sent while the stop is on its way and
// none past the next checkpoint, far fewer than the rest of the walk.
TEST(WalkStop, CancelAndTerminationTakeEffectWithinOneCommandOfAWalk)
{
    ASSERT_TRUE(vantrel_emulator_api());
    struct Walk {
        const char* name;
        const char* bdf;
        std::vector<uint32_t> opcodes;  // the walk's commands
    };
    const Walk walks[] = {
        {"PHY microcontroller", kLongPhyBdf, {0x6004}},
        {"steering entries", kLongSteeringBdf, {0x8308}},
    };
    struct Stop {
        const char* name;
        std::function<void(DumpHost&, const std::string& token)> send;
        int signal;  // how the host ends; 0: it goes on and exits at end of input
    };
    const Stop stops[] = {
        {"cancel",
         [](DumpHost& host, const std::string& token) {
             const Json::Value answer = host.core("SetApplicationTerminateJob", "{\"jobToken\":\"" + token + "\"}");
             EXPECT_EQ(answer["result"].asString(), "Success") << answer.toStyledString();
         },
         0},
        {"SIGTERM", [](DumpHost& host, const std::string&) { host.process().sendSignal(SIGTERM); }, SIGTERM},
    };
    for (const Walk& w : walks) {
        for (const Stop& s : stops) {
            SCOPED_TRACE(std::string(w.name) + ", " + s.name);
            DumpHost host({stateEnv()});
            vantrel_emulator_api()->icmd_log_reset(w.bdf);
            const std::string token = host.startJob(host.params(w.bdf, ",\"runMode\":3"));
            const auto atWork = [&] { return activity(w.bdf); };
            ASSERT_TRUE(
                vantrel_test::waitWithProgress([&] { return commandsSeen(w.bdf, w.opcodes) >= 10; }, atWork, kStall))
                << "the walk never started: " << host.peekJob(token).last().toStyledString() << " log "
                << vantrel_emulator_api()->icmd_log(w.bdf, nullptr, 0) << " 0x6005: " << commandsSeen(w.bdf, {0x6005})
                << " 0x8308: " << commandsSeen(w.bdf, {0x8308});
            vantrel_emulator_api()->icmd_log_reset(w.bdf);
            s.send(host, token);
            // Until the stop takes effect, or the walk shows it runs on: then the
            // wait ends at once (the walk's rest would take minutes).
            const auto ranOn = [&] { return commandsSeen(w.bdf, w.opcodes) >= kRanOn; };
            JobReport report;
            EXPECT_TRUE(vantrel_test::waitWithProgress(
                [&] {
                    if (s.signal) {
                        return host.process().hasEnded() || ranOn();
                    }
                    report = host.peekJob(token);
                    return (!report.lines.empty() && report.lines.back()["status"].asString() != "Running") || ranOn();
                },
                atWork, kStall));
            if (ranOn()) {
                host.process().sendSignal(SIGKILL);
                host.expectEndBySignal(SIGKILL);
            } else if (s.signal) {
                const vantrel_test::ExitStatus status = host.process().wait();
                EXPECT_FALSE(status.timedOut);
                EXPECT_EQ(status.signal, s.signal);
                host.expectEndBySignal(s.signal);
            }
            if (!s.signal) {
                EXPECT_EQ(report.last()["status"].asString(), "Terminated") << report.last().toStyledString();
            }
            // Without a checkpoint between commands the walk runs on to its end: the
            // rest of a 273-command PHY walk, or as many steering-entry reads as the log
            // holds (4096). The bound leaves the stop some time to arrive on a loaded
            // machine.
            const size_t after = commandsSeen(w.bdf, w.opcodes);
            EXPECT_LT(after, kRanOn) << after << " commands of the walk after the stop";
            EXPECT_TRUE(listDir(host.dumpDir()).empty()) << "a stopped first run leaves no file";
            if (after >= kRanOn) {
                // The killed host leaves the adapter held: the cases after it cannot run.
                return;
            }
        }
    }
}
