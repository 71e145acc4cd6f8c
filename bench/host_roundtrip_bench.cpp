// Request round trips of the host over pipes (core GetApplicationVersion),
// beside a bare program that answers lines over the same kind of pipes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A child with its standard input and output on pipes.
class PipedChild {
public:
    PipedChild(const std::string& program, const std::vector<std::string>& env, const std::string& cwd)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<std::string> envText(env);
        for (char** e = environ; *e; ++e) envText.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string prog = program;
        char* argv[] = {&prog[0], nullptr};
        if (posix_spawn(&_pid, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        _to = in[1];
        _from = fdopen(out[0], "r");
    }
    ~PipedChild()
    {
        if (_to >= 0) close(_to);
        if (_from) fclose(_from);
        if (_pid > 0) waitpid(_pid, nullptr, 0);
    }
    bool ok() const { return _pid > 0 && _from; }
    bool roundTrip(const std::string& line)
    {
        if (write(_to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        char buf[8192];
        return fgets(buf, sizeof(buf), _from) != nullptr;
    }

private:
    pid_t _pid = -1;
    int _to = -1;
    FILE* _from = nullptr;
};

const std::string kRequest = "core GetApplicationVersion 1 {}\n";

void BM_HostGetApplicationVersion(benchmark::State& state)
{
    char tmpl[] = "/tmp/vantrel-rt-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    std::ofstream(root + "/vantrel_core.ini") << "[path]\ntmp_files = work\nlogging_properties = log.properties\n"
                                                 "[plugin]\nsearch_path = \"" << root << "\"\n";
    // Warnings only, so the log file does not grow with every request.
    std::ofstream(root + "/log.properties") << "level = WARN\nfilename = " << root << "/vantrel.log\n"
                                               "maxFileSize = 20000000\nmaxBackupIndex = 1\n";
    {
        PipedChild host(VANTREL_HOST_PROGRAM, {"VANTREL_BACKEND_ROOT_DIR=" + root}, root);
        if (!host.ok() || !host.roundTrip(kRequest)) {
            state.SkipWithError("the host did not answer");
        } else {
            for (auto _ : state) {
                if (!host.roundTrip(kRequest)) {
                    state.SkipWithError("the host stopped answering");
                    break;
                }
            }
            state.SetItemsProcessed(state.iterations());
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
}
BENCHMARK(BM_HostGetApplicationVersion)->UseRealTime();

void BM_BareEchoOverPipes(benchmark::State& state)
{
    PipedChild echo(VANTREL_ECHO_PROGRAM, {}, "/");
    for (auto _ : state) {
        if (!echo.roundTrip(kRequest)) {
            state.SkipWithError("the echo program stopped answering");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEchoOverPipes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
