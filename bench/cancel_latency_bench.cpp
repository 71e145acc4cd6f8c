// Cancelling a job in the middle of whole-space CR dumps of an emulated adapter,
// the way the host does it, beside the time of one whole dump.
//
//   LD_PRELOAD=build/lib/libvantrel_emulator.so
//   VANTREL_EMULATOR=tests/backend/plugins/adapters/debug_plugin.json build/bench/cancel_latency_bench
// (one command line)
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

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
