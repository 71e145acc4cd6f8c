// Flash dump throughput: a whole flash read in 1 MiB pieces through the flash I/O
// classes, on the CR-space gateway path and through the flash registers (MFBA by
// ICMD), each beside its peer: the configuration calls of one dump, recorded by
// the emulator and replayed with no product code between. Run with the emulator
// preloaded on bench/flash_adapters.json (see docs/debug-plugin.md), or scripts/bench.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/config_replay.h"
#include "vrqafwops/lib/flash_io.h"

namespace {

const u_int32_t kPiece = 1u << 20;
// Dumps (and replays) timed on each side: the ratio compares their medians, so one
// dump slowed by the machine's other work does not make it.
const int kRuns = 9;

// The median of the samples (reordered).
double median(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n == 0 ? 0 : (n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2);
}

struct Path {
    const char* name;
    const char* bdf;
    uint64_t accessesPerDump = 0;  // every configuration call
    u_int32_t bytes = 0;
    benchreplay::Recording recording;
    double productSeconds = 0;  // median of a dump
    double replaySeconds = 0;   // median of its recorded calls replayed
};

Path g_paths[] = {
    {"gateway", "0000:03:00.0", 0, 0, {}, 0, 0},
    {"flash registers", "0000:04:00.0", 0, 0, {}, 0, 0},
};

void BM_FlashDump(benchmark::State& state)
{
    Path& path = g_paths[state.range(0)];
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    if (!emu) {
        state.SkipWithError("run with the emulator preloaded (LD_PRELOAD, VANTREL_EMULATOR)");
        return;
    }
    Flash flash;
    if (!flash.open(path.bdf, false, false, -1, nullptr, 0, true, 0)) {
        state.SkipWithError(flash.err() ? flash.err() : "cannot open the flash");
        return;
    }
    path.bytes = flash.get_size();
    std::vector<u_int8_t> buffer(kPiece);
    bool ok = true;
    auto dump = [&] {
        for (u_int32_t addr = 0; ok && addr < path.bytes; addr += kPiece) {
            const u_int32_t left = path.bytes - addr;
            ok = flash.read(addr, buffer.data(), int(left < kPiece ? left : kPiece), false, "");
        }
    };
    path.accessesPerDump = benchreplay::countCalls(emu, path.bdf, dump);
    if (ok && !benchreplay::record(emu, path.bdf, size_t(path.accessesPerDump) + 1024, dump, path.recording)) {
        state.SkipWithError("cannot record a dump's configuration calls");
        return;
    }
    std::vector<double> samples;
    samples.reserve(kRuns);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        dump();
        samples.push_back(benchreplay::secondsSince(start));
        state.SetIterationTime(samples.back());
    }
    if (!ok) {
        state.SkipWithError(flash.err());
        return;
    }
    path.productSeconds = median(samples);
    state.SetBytesProcessed(int64_t(state.iterations()) * path.bytes);
    state.counters["config_calls"] = double(path.accessesPerDump);
    state.counters["accesses_per_byte"] = double(path.accessesPerDump) / double(path.bytes);
    state.SetLabel(path.name);
}
BENCHMARK(BM_FlashDump)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// The recorded calls of one dump of that path, replayed: what the emulator itself costs.
void BM_ReplayEmulatorAlone(benchmark::State& state)
{
    Path& path = g_paths[state.range(0)];
    if (!vantrel_emulator_api() || path.recording.calls.empty()) {
        state.SkipWithError("needs the emulator and BM_FlashDump of this path first");
        return;
    }
    const int fd = benchreplay::openConfig(path.bdf);
    std::vector<double> samples;
    samples.reserve(kRuns);
    bool ok = fd >= 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ok = ok && benchreplay::replay(fd, path.recording);
        samples.push_back(benchreplay::secondsSince(start));
        state.SetIterationTime(samples.back());
    }
    if (fd >= 0)
        close(fd);
    if (!ok) {
        state.SkipWithError("the replay failed");
        return;
    }
    path.replaySeconds = median(samples);
    state.SetBytesProcessed(int64_t(state.iterations()) * path.bytes);
    state.counters["config_calls"] = double(path.recording.calls.size());
    state.SetLabel(path.name);
}
BENCHMARK(BM_ReplayEmulatorAlone)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const Path& p : g_paths) {
        if (p.productSeconds > 0 && p.replaySeconds > 0) {
            printf(
                "%s path: %.2f configuration calls a byte; median of %d: a dump %.1f ms, its calls replayed %.1f ms: "
                "ratio %.2f\n",
                p.name, double(p.accessesPerDump) / double(p.bytes), kRuns, p.productSeconds * 1e3,
                p.replaySeconds * 1e3, p.productSeconds / p.replaySeconds);
        }
    }
    benchmark::Shutdown();
    return 0;
}
