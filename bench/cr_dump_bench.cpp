// CR dump of the whole 1 MiB CR space of an emulated adapter through the
// configuration gateway, and the same gateway accesses replayed against the
// emulator alone. Run with the emulator preloaded (see docs/debug-plugin.md).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/gateway_replay.h"
#include "tests/emulator/emulator_api.h"
#include "udump/qorvdump/qorvdump.h"

namespace {

const char* const kBdf = "0000:03:00.0";  // the Arvexa4 of the debug plugin's adapters
const unsigned kWords = 0x100000 / 4;
const unsigned kRowWords = 256;

// A register list of the whole CR space in rows of kRowWords words.
std::string writeWholeSpaceList()
{
    char tmpl[] = "/tmp/vantrel-cr-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream list(dir + "/Arvexa4.csv");
    for (unsigned addr = 0; addr < kWords * 4; addr += kRowWords * 4) {
        list << "0x" << std::hex << addr << "," << std::dec << kRowWords << "\n";
    }
    return dir + "/";
}

long peakRssKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

uint64_t g_accessesPerDump = 0;

void BM_CrDumpWholeSpace(benchmark::State& state)
{
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    if (!emu) {
        state.SkipWithError("run with the emulator preloaded (LD_PRELOAD, VANTREL_EMULATOR)");
        return;
    }
    const std::string dir = writeWholeSpaceList();
    mfile* mf = mopen(kBdf);
    if (!mf) {
        state.SkipWithError("cannot open the emulated adapter");
        return;
    }
    udump::QorvDump dumper(dir);
    dumper.init(mf);
    dumper.setInputValues(dumper.getDeviceValidInputs().front());
    uint64_t accesses = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        emu->trace_reset(kBdf);
        bytes = dumper.readFromDevice().size();
        vantrel_emulator_stats stats;
        emu->trace_stats(kBdf, &stats);
        accesses += stats.gateway_accesses;
    }
    g_accessesPerDump = accesses / state.iterations();
    state.SetItemsProcessed(state.iterations() * kWords);
    state.counters["accesses_per_word"] = double(accesses) / double(state.iterations() * kWords);
    state.counters["data_bytes"] = double(bytes);
    state.counters["peak_rss_KiB"] = double(peakRssKiB());
    mclose(mf);
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_CrDumpWholeSpace)->Unit(benchmark::kMillisecond);

// As many 4-byte positioned reads of the gateway's data register as one dump
// makes accesses: what the emulator itself costs.
void BM_GatewayReplayEmulatorAlone(benchmark::State& state)
{
    if (!vantrel_emulator_api() || g_accessesPerDump == 0) {
        state.SkipWithError("needs the emulator and BM_CrDumpWholeSpace first");
        return;
    }
    const GatewayReplay replay(kBdf);
    if (!replay.ok()) {
        state.SkipWithError("cannot find the configuration gateway");
        return;
    }
    for (auto _ : state) {
        replay.read(g_accessesPerDump);
    }
    state.SetItemsProcessed(state.iterations() * kWords);
    state.counters["accesses"] = double(g_accessesPerDump);
}
BENCHMARK(BM_GatewayReplayEmulatorAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
