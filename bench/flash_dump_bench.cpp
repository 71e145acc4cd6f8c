// Flash dump throughput: a whole flash read in 1 MiB pieces through the flash I/O
// classes, on the CR-space gateway path and through the flash registers (MFBA by
// ICMD), each beside the same number of configuration-gateway accesses replayed
// against the emulator alone. Run with the emulator preloaded on
// bench/flash_adapters.json (see docs/debug-plugin.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/gateway_replay.h"
#include "tests/emulator/emulator_api.h"
#include "vrqafwops/lib/flash_io.h"

namespace {

const u_int32_t kPiece = 1u << 20;

struct Path {
    const char* name;
    const char* bdf;
    uint64_t accessesPerDump = 0;
    u_int32_t bytes = 0;
    double productSeconds = 0;  // per dump
    double replaySeconds = 0;   // the same accesses against the emulator alone
};

Path g_paths[] = {
    {"gateway", "0000:03:00.0"},
    {"flash registers", "0000:04:00.0"},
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
    uint64_t accesses = 0;
    double seconds = 0;
    for (auto _ : state) {
        emu->trace_reset(path.bdf);
        const auto start = std::chrono::steady_clock::now();
        for (u_int32_t addr = 0; addr < path.bytes; addr += kPiece) {
            const u_int32_t left = path.bytes - addr;
            if (!flash.read(addr, buffer.data(), int(left < kPiece ? left : kPiece), false, "")) {
                state.SkipWithError(flash.err());
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        vantrel_emulator_stats stats;
        emu->trace_stats(path.bdf, &stats);
        accesses += stats.gateway_accesses;
    }
    path.accessesPerDump = accesses / state.iterations();
    path.productSeconds = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * path.bytes);
    state.counters["accesses_per_byte"] = double(path.accessesPerDump) / double(path.bytes);
    state.SetLabel(path.name);
}
BENCHMARK(BM_FlashDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As many 4-byte positioned reads of the gateway's data register as one dump of
// that path makes accesses: what the emulator itself costs.
void BM_GatewayReplayEmulatorAlone(benchmark::State& state)
{
    Path& path = g_paths[state.range(0)];
    if (!vantrel_emulator_api() || path.accessesPerDump == 0) {
        state.SkipWithError("needs the emulator and BM_FlashDump of this path first");
        return;
    }
    const GatewayReplay replay(path.bdf);
    if (!replay.ok()) {
        state.SkipWithError("cannot find the configuration gateway");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay.read(path.accessesPerDump);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    path.replaySeconds = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * path.bytes);
    state.counters["accesses"] = double(path.accessesPerDump);
    state.SetLabel(path.name);
}
BENCHMARK(BM_GatewayReplayEmulatorAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
            printf("%s path: %.2f accesses a byte; a dump %.1f ms, the emulator alone %.1f ms: ratio %.2f\n", p.name,
                   double(p.accessesPerDump) / double(p.bytes), p.productSeconds * 1e3, p.replaySeconds * 1e3,
                   p.productSeconds / p.replaySeconds);
        }
    }
    benchmark::Shutdown();
    return 0;
}
