// The dump scripts run a host against the emulated adapters or not at all: a
// host whose emulator the loader did not preload would reach the machine's own
// PCI devices.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/child_wait.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kSources = VANTREL_SOURCE_DIR;
const std::string kBuild = VANTREL_BUILD_DIR;
const char* const kDescription = "tests/backend/plugins/adapters/debug_plugin.json";

// Runs `<sources>/scripts/<script> <build>` with VANTREL_DUMPS_TO=<dumps>; the
// script and the host it starts are one process group, killed when the script
// outlives its bound.
vantrel_test::ProgramRun runScript(const std::string& sources, const std::string& script, const std::string& build,
                                   const std::string& dumps)
{
    vantrel_test::Program program;
    program.argv = {"/bin/bash", sources + "/scripts/" + script, build};
    program.env = {"VANTREL_DUMPS_TO=" + dumps};
    program.what = script;
    program.separateErrors = true;
    program.ownGroup = true;
    return vantrel_test::runProgram(program);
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
            const vantrel_test::ProgramRun run = runScript(tree.sources, script, tree.build, tree.dumps);
            ASSERT_TRUE(run.end.ended) << run.end.text() << "\n" << run.output << run.errors;
            EXPECT_TRUE(WIFEXITED(run.end.status) && WEXITSTATUS(run.end.status) != 0) << run.end.text();
            EXPECT_NE(run.errors.find("-E- "), std::string::npos) << run.errors;
            EXPECT_NE(run.errors.find(c.stderrHolds), std::string::npos) << run.errors;
            EXPECT_NE(run.errors.find("stopped: a host without the emulated adapters"), std::string::npos)
                << run.errors;
            // No device request reached a host.
            EXPECT_EQ(run.output.find(">>> kivoDebug"), std::string::npos) << run.output;
        }
    }
}

// The refusal holds no good host back: with its emulator the dump runs and its
// file stays where VANTREL_DUMPS_TO says.
TEST(DumpScripts, RunTheDumpWithTheEmulatorLoaded)
{
    FakeTree tree;
    const vantrel_test::ProgramRun run = runScript(tree.sources, "device-dump.sh", tree.build, tree.dumps);
    ASSERT_TRUE(run.end.ended) << run.end.text() << "\n" << run.output << run.errors;
    EXPECT_TRUE(run.end.exitedWith(0)) << run.end.text() << "\n" << run.output << run.errors;
    size_t archives = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(tree.dumps)) {
        archives += e.path().extension() == ".tgz";
    }
    EXPECT_EQ(archives, 1u) << run.output;
}
