// Request round trips of the host over pipes, each beside its peer on the same
// kind of pipes, measured in turns within one run:
// - core GetApplicationVersion, beside a bare program that answers each line
//   with the host's own answer (bench/echo_lines.cpp), at log level WARN and INFO;
// - the start of a job (core GetApplicationVersion in mode 2: request to
//   token), beside the bare program starting a thread per line before it
//   answers with a token line of the host's;
// - bursts of job starts pipelined as a front end would (a batch of lines
//   written at once, then its answers read), beside the same bare program,
//   with the host's peak thread count and the round trip of a status poll
//   right after a burst, beside the bare program's answer to a line after its
//   own burst.
// Where the processes run is fixed, the same for host and peer, so that the
// scheduler's placement (which on a virtual machine costs tens of microseconds
// a wake-up) is not what a ratio measures: a round trip is work on one thread,
// so the benchmark, host and peer share one CPU; a job start spreads over
// threads, so the benchmark runs on a CPU of its own and host and peer on the
// others, and every request and answer crosses CPUs for both. The turns go in
// both orders, so that neither gains from the other's leftover work; in every
// other turn a program's request follows its own last answer at once, and the
// medians of those turns are printed as well (the host's last job may still be
// making its report and running then).
// Ratios are of medians. Run: build/bench/host_roundtrip_bench (or scripts/bench.sh).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A child with its standard input and output on pipes.
class PipedChild {
public:
    PipedChild(const std::vector<std::string>& argvText, const std::vector<std::string>& env, const std::string& cwd)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> envText(env);
        for (char** e = environ; *e; ++e)
            envText.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> args(argvText);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        _to = in[1];
        _from = fdopen(out[0], "r");
    }
    ~PipedChild()
    {
        if (_to >= 0)
            close(_to);
        if (_from)
            fclose(_from);
        if (_pid > 0)
            waitpid(_pid, nullptr, 0);
    }
    bool ok() const { return _pid > 0 && _from; }
    // The wall time of one request and its answer, in ns; negative on failure.
    // The answer without its line feed goes to `answer` when given.
    double roundTrip(const std::string& line, std::string* answer = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        if (write(_to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return -1;
        char buf[8192];
        if (!fgets(buf, sizeof(buf), _from))
            return -1;
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (answer) {
            *answer = buf;
            if (!answer->empty() && answer->back() == '\n')
                answer->pop_back();
        }
        return ns;
    }

    // Writes `lines` at once and reads `count` answers; the wall time in ns,
    // negative on failure. The last answer without its line feed goes to `last`.
    double batch(const std::string& lines, int count, std::string& last)
    {
        const auto start = std::chrono::steady_clock::now();
        size_t done = 0;
        while (done < lines.size()) {
            const ssize_t n = write(_to, lines.data() + done, lines.size() - done);
            if (n <= 0)
                return -1;
            done += static_cast<size_t>(n);
        }
        char buf[8192];
        for (int i = 0; i < count; ++i)
            if (!fgets(buf, sizeof(buf), _from))
                return -1;
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        last = buf;
        if (!last.empty() && last.back() == '\n')
            last.pop_back();
        return ns;
    }
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    int _to = -1;
    FILE* _from = nullptr;
};

// A host root directory with its configuration and logging at `level`.
class HostRoot {
public:
    explicit HostRoot(const char* level)
    {
        char tmpl[] = "/tmp/vantrel-rt-bench-XXXXXX";
        _dir = mkdtemp(tmpl);
        std::ofstream(_dir + "/vantrel_core.ini") << "[path]\ntmp_files = work\nlogging_properties = log.properties\n"
                                                     "[plugin]\nsearch_path = \""
                                                  << _dir << "\"\n";
        std::ofstream(_dir + "/log.properties") << "level = " << level << "\nfilename = " << _dir
                                                << "/vantrel.log\nmaxFileSize = 200000000\nmaxBackupIndex = 1\n";
    }
    ~HostRoot() { std::system(("rm -rf '" + _dir + "'").c_str()); }
    const std::string& dir() const { return _dir; }

private:
    std::string _dir;
};

// Places this process and the children it starts for a scope: `shared` puts
// all on the CPU it runs on; otherwise it keeps that CPU for itself and its
// children get the others.
class Placement {
public:
    explicit Placement(bool shared)
    {
        sched_getaffinity(0, sizeof _saved, &_saved);
        const int mine = sched_getcpu();
        cpu_set_t children = _saved;
        if (shared) {
            CPU_ZERO(&children);
            CPU_SET(mine, &children);
        } else if (CPU_COUNT(&_saved) > 1) {
            CPU_CLR(mine, &children);
        }
        sched_setaffinity(0, sizeof children, &children);
        CPU_ZERO(&_own);
        CPU_SET(mine, &_own);
    }
    ~Placement() { sched_setaffinity(0, sizeof _saved, &_saved); }
    // Once the children are started: this process on its CPU alone.
    void keepOwnCpu() { sched_setaffinity(0, sizeof _own, &_own); }

private:
    cpu_set_t _saved;
    cpu_set_t _own;
};

double median(std::vector<double>& v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

const char* const kLevels[] = {"WARN", "INFO"};

// Host and peer in turns, one round trip each per iteration.
void pairedRoundTrips(benchmark::State& state, const std::string& request, const char* peerFlag)
{
    const char* level = kLevels[state.range(0)];
    HostRoot root(level);
    Placement placement(peerFlag == nullptr);
    PipedChild host({VANTREL_HOST_PROGRAM}, {"VANTREL_BACKEND_ROOT_DIR=" + root.dir()}, root.dir());
    std::string answer;
    if (!host.ok() || host.roundTrip(request, &answer) < 0) {
        state.SkipWithError("the host did not answer");
        return;
    }
    std::vector<std::string> peerArgs = {VANTREL_ECHO_PROGRAM};
    if (peerFlag)
        peerArgs.push_back(peerFlag);
    peerArgs.push_back(answer);
    PipedChild peer(peerArgs, {}, "/");
    placement.keepOwnCpu();
    if (!peer.ok() || peer.roundTrip(request) < 0) {
        state.SkipWithError("the peer did not answer");
        return;
    }
    std::vector<double> hostNs, peerNs, hostBackToBackNs, peerBackToBackNs;
    bool hostFirst = true;  // taking turns in both orders, so that neither gains from going first
    for (auto _ : state) {
        double h, p;
        if (hostFirst) {
            h = host.roundTrip(request);
            p = peer.roundTrip(request);
        } else {
            p = peer.roundTrip(request);
            h = host.roundTrip(request);
        }
        if (h < 0 || p < 0) {
            state.SkipWithError("the host or its peer stopped answering");
            return;
        }
        // After the first turn, whoever goes first went last in the turn before.
        if (!hostNs.empty()) {
            if (hostFirst)
                hostBackToBackNs.push_back(h);
            else
                peerBackToBackNs.push_back(p);
        }
        hostFirst = !hostFirst;
        hostNs.push_back(h);
        peerNs.push_back(p);
        state.SetIterationTime(h * 1e-9);
    }
    const double hm = median(hostNs), pm = median(peerNs);
    state.SetLabel(std::string("log level ") + level);
    state.counters["host_median_us"] = hm / 1e3;
    state.counters["peer_median_us"] = pm / 1e3;
    state.counters["host_back_to_back_median_us"] = median(hostBackToBackNs) / 1e3;
    state.counters["peer_back_to_back_median_us"] = median(peerBackToBackNs) / 1e3;
    state.counters[peerFlag ? "host_over_peer" : "peer_over_host"] = peerFlag ? hm / pm : pm / hm;
}

void BM_CoreRoundTrip(benchmark::State& state)
{
    pairedRoundTrips(state, "core GetApplicationVersion 1 {}\n", nullptr);
}
BENCHMARK(BM_CoreRoundTrip)->Arg(0)->Arg(1)->UseManualTime()->MinTime(2.0);

// Every job leaves its report file: the iterations are bounded.
void BM_JobStart(benchmark::State& state)
{
    pairedRoundTrips(state, "core GetApplicationVersion 2 {}\n", "--thread");
}
BENCHMARK(BM_JobStart)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5000);

// The number of threads of a process, 0 when unknown.
size_t threadCount(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    return 0;
}

// The job token of an answer {"result": {"jobToken":"..."}}, empty when none.
std::string tokenOf(const std::string& answer)
{
    const std::string key = "\"jobToken\":\"";
    const size_t at = answer.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    const size_t end = answer.find('"', from);
    return end == std::string::npos ? std::string() : answer.substr(from, end - from);
}

// One iteration: a batch of 50 job starts to the host and to its peer, in
// turns of both orders; every 5th iteration also polls the host's last job
// right after its batch, and sends its peer a line right after the peer's.
void BM_JobBurst(benchmark::State& state)
{
    constexpr int kBatch = 50;
    const std::string request = "core GetApplicationVersion 2 {}\n";
    std::string lines;
    for (int i = 0; i < kBatch; ++i)
        lines += request;
    HostRoot root("INFO");
    Placement placement(false);
    PipedChild host({VANTREL_HOST_PROGRAM}, {"VANTREL_BACKEND_ROOT_DIR=" + root.dir()}, root.dir());
    std::string answer;
    if (!host.ok() || host.roundTrip(request, &answer) < 0) {
        state.SkipWithError("the host did not answer");
        return;
    }
    PipedChild peer({VANTREL_ECHO_PROGRAM, "--thread", answer}, {}, "/");
    placement.keepOwnCpu();
    if (!peer.ok() || peer.roundTrip(request) < 0) {
        state.SkipWithError("the peer did not answer");
        return;
    }
    std::vector<double> hostNs, peerNs, hostPollNs, peerPollNs;
    size_t peakThreads = 0;
    bool hostFirst = true;
    for (auto _ : state) {
        const bool poll = hostNs.size() % 5 == 4;
        double h = 0, p = 0, hp = 0, pp = 0;
        std::string hostLast, peerLast;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == hostFirst) {
                h = host.batch(lines, kBatch, hostLast);
                peakThreads = std::max(peakThreads, threadCount(host.pid()));
                if (poll && h >= 0)
                    hp =
                        host.roundTrip("core GetApplicationJobStatus 1 {\"jobToken\":\"" + tokenOf(hostLast) + "\"}\n");
            } else {
                p = peer.batch(lines, kBatch, peerLast);
                if (poll && p >= 0)
                    pp = peer.roundTrip(request);
            }
        }
        if (h < 0 || p < 0 || hp < 0 || pp < 0) {
            state.SkipWithError("the host or its peer stopped answering");
            return;
        }
        hostFirst = !hostFirst;
        hostNs.push_back(h / kBatch);
        peerNs.push_back(p / kBatch);
        if (poll) {
            hostPollNs.push_back(hp);
            peerPollNs.push_back(pp);
        }
        state.SetIterationTime(h * 1e-9);
    }
    const double hm = median(hostNs), pm = median(peerNs);
    const double hpm = median(hostPollNs), ppm = median(peerPollNs);
    state.SetLabel("batches of 50 job starts, log level INFO");
    state.counters["host_us_per_job"] = hm / 1e3;
    state.counters["peer_us_per_job"] = pm / 1e3;
    state.counters["host_over_peer"] = hm / pm;
    state.counters["host_threads_peak"] = static_cast<double>(peakThreads);
    state.counters["poll_after_burst_us"] = hpm / 1e3;
    state.counters["peer_line_after_burst_us"] = ppm / 1e3;
    state.counters["poll_over_peer"] = hpm / ppm;
}
// 40 batches: 2,000 jobs, whose reports stay in the work directory.
BENCHMARK(BM_JobBurst)->UseManualTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
