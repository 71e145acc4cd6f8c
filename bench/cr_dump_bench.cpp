// CR dump of the whole 1 MiB CR space of an emulated adapter through the
// configuration gateway, and the same gateway accesses replayed against the
// emulator alone. Run with the emulator preloaded (see docs/debug-plugin.md).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/gateway_replay.h"
#include "kivo_utils/kivo_signal.h"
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

// The CR-space dumper over the whole-space list on the emulated adapter; a
// benchmark that cannot have it is skipped with the reason.
class WholeSpaceDumper {
public:
    explicit WholeSpaceDumper(benchmark::State& state)
    {
        if (!vantrel_emulator_api()) {
            state.SkipWithError("run with the emulator preloaded (LD_PRELOAD, VANTREL_EMULATOR)");
            return;
        }
        _dir = writeWholeSpaceList();
        _mf = mopen(kBdf);
        if (!_mf) {
            state.SkipWithError("cannot open the emulated adapter");
            return;
        }
        _dumper.reset(new udump::QorvDump(_dir));
        _dumper->init(_mf);
        _dumper->setInputValues(_dumper->getDeviceValidInputs().front());
    }
    ~WholeSpaceDumper()
    {
        _dumper.reset();
        if (_mf) {
            mclose(_mf);
        }
        if (!_dir.empty()) {
            std::system(("rm -rf '" + _dir + "'").c_str());
        }
    }
    udump::QorvDump* get() const { return _dumper.get(); }

private:
    std::string _dir;
    mfile* _mf = nullptr;
    std::unique_ptr<udump::QorvDump> _dumper;
};

uint64_t g_accessesPerDump = 0;

void BM_CrDumpWholeSpace(benchmark::State& state)
{
    WholeSpaceDumper whole(state);
    if (!whole.get()) {
        return;
    }
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    udump::QorvDump& dumper = *whole.get();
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

// Cancelling a job in the middle of whole-space dumps, the way the host does it
// (SIGUSR1 repeated every 2 ms, acting in a cancellation point), beside the
// time of one whole dump: the cancellation acts between two register blocks,
// so the ratio stays far below 1.
void cancelLikeTheHost(int)
{
    int previous = PTHREAD_CANCEL_DEFERRED;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous);
    if (previous == PTHREAD_CANCEL_ASYNCHRONOUS) {
        pthread_cancel(pthread_self());
    }
    pthread_setcanceltype(previous, nullptr);
}

struct DumpJob {
    udump::QorvDump* dumper;
};

void* dumpUntilCancelled(void* arg)
{
    udump::QorvDump* dumper = static_cast<DumpJob*>(arg)->dumper;
    kivo_signal_set_handling(1);
    for (;;) {
        benchmark::DoNotOptimize(dumper->readFromDevice().size());
    }
    return nullptr;
}

void BM_CancellationLatencyInWholeSpaceDumps(benchmark::State& state)
{
    WholeSpaceDumper whole(state);
    if (!whole.get()) {
        return;
    }
    udump::QorvDump& dumper = *whole.get();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point oneStart = Clock::now();
    dumper.readFromDevice();
    const double oneDump = std::chrono::duration<double>(Clock::now() - oneStart).count();
    struct sigaction sa = {};
    sa.sa_handler = cancelLikeTheHost;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    double latency = 0;
    for (auto _ : state) {
        DumpJob job{&dumper};
        pthread_t worker;
        pthread_create(&worker, nullptr, dumpUntilCancelled, &job);
        usleep(static_cast<useconds_t>(oneDump * 1e6 / 2));  // in the middle of a dump
        const Clock::time_point start = Clock::now();
        while (pthread_tryjoin_np(worker, nullptr) != 0) {
            pthread_kill(worker, SIGUSR1);
            usleep(2000);
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        latency += took;
        state.SetIterationTime(took);
    }
    latency /= double(state.iterations());
    state.counters["one_dump_ms"] = oneDump * 1e3;
    state.counters["cancel_ms"] = latency * 1e3;
    state.counters["cancel_vs_one_dump"] = latency / oneDump;
}
BENCHMARK(BM_CancellationLatencyInWholeSpaceDumps)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
