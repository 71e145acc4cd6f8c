// CR dumps of the whole 1 MiB CR space of emulated adapters through the
// configuration gateway, each beside its peer: the same configuration calls,
// recorded from a dump by the emulator, replayed with no product code between.
//
//   LD_PRELOAD=build/lib/libvantrel_emulator.so
//   VANTREL_EMULATOR=bench/adapters/eight_arvexa4.json build/bench/cr_dump_bench [--cold]
// (one command line)
//
// --cold hands every large allocation fresh from the kernel (as in a process's
// first dump) and measures the peak memory of one dump. scripts/bench.sh runs both.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/cr_dump_support.h"

namespace {

using namespace crbench;

const char* const kBdfs[] = {"0000:11:00.0", "0000:12:00.0", "0000:13:00.0", "0000:14:00.0",
                             "0000:15:00.0", "0000:16:00.0", "0000:17:00.0", "0000:18:00.0"};
constexpr unsigned kAdapters = sizeof(kBdfs) / sizeof(kBdfs[0]);

bool g_cold = false;

// The adapters opened once, the register list and one recorded dump.
struct Bench {
    const VantrelEmulatorApi* emu = nullptr;
    std::string listDir;
    mfile* mf[kAdapters] = {};
    int configFd[kAdapters];
    Recording recording;
    uint64_t callsPerDump = 0;
    std::string error;

    Bench()
    {
        std::fill(configFd, configFd + kAdapters, -1);
        emu = vantrel_emulator_api();
        if (!emu || !emu->record_start) {
            error = "run with the emulator preloaded (LD_PRELOAD, VANTREL_EMULATOR)";
            return;
        }
        listDir = writeWholeSpaceList();
        for (unsigned i = 0; i < kAdapters; ++i) {
            mf[i] = mopen(kBdfs[i]);
            configFd[i] = openConfig(kBdfs[i]);
            if (!mf[i] || configFd[i] < 0) {
                error = std::string("cannot open the emulated adapter ") + kBdfs[i] +
                        " (VANTREL_EMULATOR=bench/adapters/eight_arvexa4.json)";
                return;
            }
        }
        if (!record(emu, kBdfs[0], mf[0], listDir, recording)) {
            error = "cannot record a dump's configuration calls";
            return;
        }
        callsPerDump = recording.calls.size();
    }
    ~Bench()
    {
        for (unsigned i = 0; i < kAdapters; ++i) {
            if (mf[i])
                mclose(mf[i]);
            if (configFd[i] >= 0)
                close(configFd[i]);
        }
        if (!listDir.empty())
            removeDir(listDir);
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

bool ready(benchmark::State& state)
{
    if (!bench().error.empty()) {
        state.SkipWithError(bench().error.c_str());
        return false;
    }
    return true;
}

// Configuration calls of one dump, counted by the emulator.
uint64_t countCalls(unsigned adapter)
{
    Bench& b = bench();
    return benchreplay::countCalls(b.emu, kBdfs[adapter], [&] { dumpOnce(b.mf[adapter], b.listDir); });
}

// One dump, timed, beside the replay of its recorded calls, timed alike.
void BM_CrDumpWholeSpace(benchmark::State& state)
{
    if (!ready(state))
        return;
    Bench& b = bench();
    const uint64_t calls = countCalls(0);
    double dumpSeconds = 0, replaySeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        dumpOnce(b.mf[0], b.listDir);
        const double dump = secondsSince(start);
        start = std::chrono::steady_clock::now();
        if (!replay(b.configFd[0], b.recording)) {
            state.SkipWithError("the replay failed");
            return;
        }
        replaySeconds += secondsSince(start);
        dumpSeconds += dump;
        state.SetIterationTime(dump);
    }
    const double n = double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kWords);
    state.counters["config_calls"] = double(calls);
    state.counters["recorded_calls"] = double(b.callsPerDump);
    state.counters["calls_over_3n+8"] = double(calls) - double(kMinimumAccesses);
    state.counters["calls_per_word"] = double(calls) / kWords;
    state.counters["replay_ms"] = replaySeconds / n * 1e3;
    state.counters["dump_over_replay"] = dumpSeconds / replaySeconds;
}

// Runs fn(i) on `threads` threads at once, released together; the wall time
// from the release until the last one ends.
template <typename Fn>
double concurrently(unsigned threads, Fn fn)
{
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return go; });
            }
            fn(i);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> l(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : pool)
        t.join();
    return secondsSince(start);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// N dumps of N adapters on N threads at once, against one dump alone in the
// same iteration; the replay of the same calls on N threads beside it, against
// one replay alone. Ratios of medians.
void BM_ParallelDumps(benchmark::State& state)
{
    if (!ready(state))
        return;
    Bench& b = bench();
    const unsigned threads = unsigned(state.range(0));
    std::vector<double> single, parallel, replaySingle, replayParallel;
    bool ok = true;
    for (auto _ : state) {
        single.push_back(concurrently(1, [&](unsigned) { dumpOnce(b.mf[0], b.listDir); }));
        parallel.push_back(concurrently(threads, [&](unsigned i) { dumpOnce(b.mf[i], b.listDir); }));
        state.SetIterationTime(parallel.back());
        replaySingle.push_back(concurrently(1, [&](unsigned) { ok &= replay(b.configFd[0], b.recording); }));
        replayParallel.push_back(concurrently(threads, [&](unsigned i) { ok &= replay(b.configFd[i], b.recording); }));
    }
    if (!ok)
        state.SkipWithError("the replay failed");
    state.counters["one_dump_ms"] = median(single) * 1e3;
    state.counters["over_one_dump"] = median(parallel) / median(single);
    state.counters["one_replay_ms"] = median(replaySingle) * 1e3;
    state.counters["replay_over_one"] = median(replayParallel) / median(replaySingle);
    // What the product adds to whatever the machine's load costs both.
    state.counters["dump_scaling_over_replay_scaling"] =
        (median(parallel) / median(single)) / (median(replayParallel) / median(replaySingle));
    state.counters["config_calls"] = double(b.callsPerDump) * threads;
}

long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
}

constexpr int kColdThreshold = 128 * 1024;
constexpr int kDefaultMmapMax = 65536;  // glibc's

// Every buffer of a dump mapped fresh and returned at once, so each dump pays
// the first-touch cost of a new process.
void coldAllocation()
{
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    mallopt(M_MMAP_THRESHOLD, kColdThreshold);
    mallopt(M_TRIM_THRESHOLD, kColdThreshold);
}

// Peak resident memory of work() above the process before it, to the page.
// The kernel's own mark (VmHWM) is taken from its per-CPU page counters when
// memory is unmapped, and can miss up to their batch per CPU (32 pages here:
// a whole-space dump read 100 to 300 KiB low, below its own data). So memory
// the allocator kept goes back to the kernel first, and during the work the
// allocator gives nothing back: resident memory only grows, and its summed
// value after the work is its peak. Every page the work touches counts once;
// an allocator that returns memory sooner can only need less at once.
double peakAboveKiB(const std::function<void()>& work)
{
    malloc_trim(0);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    const long before = statusKiB("VmRSS:");
    work();
    const long after = statusKiB("VmRSS:");
    coldAllocation();
    malloc_trim(0);
    return double(after - before);
}

// The kernel's mark of the same under the cold allocation, for comparison.
double kernelMarkAboveKiB(const std::function<void()>& work)
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the mark starts again from now
    const long before = statusKiB("VmRSS:");
    work();
    return double(statusKiB("VmHWM:") - before);
}

// Peak resident memory of one dump written to a file, above the process before
// it, the highest of the iterations; the replay of the dump's calls beside it
// shows what the emulated adapter itself adds (nothing, when it allocates none).
void BM_CrDumpPeakMemory(benchmark::State& state)
{
    if (!ready(state))
        return;
    Bench& b = bench();
    const double dataKiB = 8.0 * kWords / 1024;  // address and value, 4 bytes each, a word
    const auto dump = [&] { dumpOnce(b.mf[0], b.listDir); };
    double above = 0, replayAbove = 0, kernelMark = 0;
    bool ok = true;
    for (auto _ : state) {
        above = std::max(above, peakAboveKiB(dump));
        kernelMark = std::max(kernelMark, kernelMarkAboveKiB(dump));
        replayAbove = std::max(replayAbove, peakAboveKiB([&] { ok &= replay(b.configFd[0], b.recording); }));
    }
    if (!ok)
        state.SkipWithError("the replay failed");
    state.counters["peak_above_KiB"] = above;
    state.counters["vmhwm_above_KiB"] = kernelMark;
    state.counters["replay_peak_above_KiB"] = replayAbove;
    state.counters["data_KiB"] = dataKiB;
    state.counters["peak_over_data"] = above / dataKiB;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0) {
            g_cold = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (g_cold) {
        coldAllocation();
        benchmark::AddCustomContext("allocation", "cold: every large buffer fresh from the kernel");
    } else {
        benchmark::AddCustomContext("allocation", "warm: buffers recycled by the allocator");
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (!g_cold) {
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("BM_CrDumpWholeSpace", BM_CrDumpWholeSpace)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_ParallelDumps", BM_ParallelDumps)
            ->Arg(2)
            ->Arg(8)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    } else {
        benchmark::ClearRegisteredBenchmarks();
        benchmark::RegisterBenchmark("BM_CrDumpWholeSpaceCold", BM_CrDumpWholeSpace)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark("BM_CrDumpPeakMemory", BM_CrDumpPeakMemory)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
