// The dump scripts run a host against the emulated adapters or not at all: a
// host whose emulator the loader did not preload would reach the machine's own
// PCI devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kSources = VANTREL_SOURCE_DIR;
const std::string kBuild = VANTREL_BUILD_DIR;
const char* const kDescription = "tests/backend/plugins/adapters/debug_plugin.json";

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptRun {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

// Runs `<sources>/scripts/<script> <build>` with VANTREL_DUMPS_TO=<dumps>, its
// output in files of `dir`; the script and the host it starts are one process
// group, killed when the script outlives its bound.
ScriptRun runScript(const std::string& sources, const std::string& script, const std::string& build,
                    const std::string& dumps, const std::string& dir)
{
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    std::string bash = "/bin/bash", path = sources + "/scripts/" + script, buildArg = build;
    char* argv[] = {&bash[0], &path[0], &buildArg[0], nullptr};
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) {
            _exit(126);
        }
        dup2(in, STDIN_FILENO);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        setenv("VANTREL_DUMPS_TO", dumps.c_str(), 1);
        execv(argv[0], argv);
        _exit(127);
    }
    ScriptRun run;
    if (child < 0) {
        return run;
    }
    int status = 0;
    run.ended =
        vantrel_test::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
    if (!run.ended) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
    }
    run.status = status;
    run.out = readWhole(out);
    run.err = readWhole(err);
    return run;
}

// A build folder that links to this build's host and plugin, and a sources
// folder that holds this tree's scripts and sample configuration; each case
// then breaks one of them.
struct FakeTree {
    vantrel_test::HostRoot root;
    std::string build = root.file("build");
    std::string sources = root.file("src");
    std::string dumps = root.file("dumps");

    FakeTree()
    {
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/plugins");
        fs::create_directories(build + "/lib");
        fs::create_symlink(kBuild + "/bin/vantrel-backend", build + "/bin/vantrel-backend");
        fs::create_symlink(kBuild + "/plugins/kivoDebug", build + "/plugins/kivoDebug");
        fs::create_symlink(kBuild + "/lib/libvantrel_emulator.so", build + "/lib/libvantrel_emulator.so");
        fs::create_directories(sources + "/tests/backend/plugins/adapters");
        fs::create_symlink(kSources + "/scripts", sources + "/scripts");
        fs::create_symlink(kSources + "/config", sources + "/config");
        fs::create_symlink(kSources + "/" + kDescription, sources + "/" + kDescription);
    }
};

struct RefusalCase {
    const char* what;
    std::function<void(FakeTree&)> breakIt;
    const char* stderrHolds;
};

}  // namespace

TEST(DumpScripts, RefuseAHostWithoutItsEmulator)
{
    const RefusalCase cases[] = {
        {"no emulator library", [](FakeTree& t) { fs::remove(t.build + "/lib/libvantrel_emulator.so"); }, "no "},
        // The loader says "cannot be preloaded ... ignored" and starts the host all the same.
        {"a library the loader cannot preload",
         [](FakeTree& t) {
             fs::remove(t.build + "/lib/libvantrel_emulator.so");
             std::ofstream(t.build + "/lib/libvantrel_emulator.so");
         },
         "is not loaded in the host"},
        {"no description of the adapters", [](FakeTree& t) { fs::remove(t.sources + "/" + kDescription); }, "no "},
    };
    for (const RefusalCase& c : cases) {
        for (const char* script : {"device-dump.sh", "flash-dump.sh"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + script);
            FakeTree tree;
            c.breakIt(tree);
            const ScriptRun run = runScript(tree.sources, script, tree.build, tree.dumps, tree.root.path());
            ASSERT_TRUE(run.ended);
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.status;
            EXPECT_NE(run.err.find("-E- "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.stderrHolds), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("stopped: a host without the emulated adapters"), std::string::npos) << run.err;
            // No device request reached a host.
            EXPECT_EQ(run.out.find(">>> kivoDebug"), std::string::npos) << run.out;
        }
    }
}

// The refusal holds no good host back: with its emulator the dump runs and its
// file stays where VANTREL_DUMPS_TO says.
TEST(DumpScripts, RunTheDumpWithTheEmulatorLoaded)
{
    FakeTree tree;
    const ScriptRun run = runScript(tree.sources, "device-dump.sh", tree.build, tree.dumps, tree.root.path());
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out << run.err;
    size_t archives = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(tree.dumps)) {
        archives += e.path().extension() == ".tgz";
    }
    EXPECT_EQ(archives, 1u) << run.out;
}
