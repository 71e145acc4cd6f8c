// A root host runs no library from the directory it is started in. The start
// directory here is sticky and open to all, as /tmp is (the plugin check
// accepts one above a plugin tree), and another user has put there a stand-in
// for every library that the host and the debug plugin load, under its name.
// The host from the build folder answers a core request and a request of the
// plugin that loads libibmad by name, and none of the stand-ins was loaded.
// (A stand-in lacks the library's symbols: one the loader took for a needed
// library ends the host before any constructor runs, one loaded by name
// leaves its mark.) A plugin tree copied into such a directory finds no
// library in the lib/ another user made beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/backend/plugins/dump_host.h"
#include "tests/support/child_wait.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const char* const kVersionAnswer =
    "{\"result\": {\"apiVer\":[\"v1\"],\"major\":1,\"minor\":5,\"release\":102,\"subminor\":0}}";
// What the device layer loads by name at an in-band open (docs/inband.md).
const char* const kLoadedByName[] = {"libibmad.so.5", "libibmad.so.12"};

// The names of the libraries a program or library loads with all it needs:
// every "<name> => <path>" line of ldd.
std::vector<std::string> neededNames(const std::string& file)
{
    std::vector<std::string> out;
    vantrel_test::Program ldd;
    ldd.argv = {"/usr/bin/ldd", file};
    const vantrel_test::ProgramRun run = vantrel_test::runProgram(ldd);
    EXPECT_TRUE(run.end.exitedWith(0)) << "ldd " << file << ": " << run.end.text();
    std::istringstream text(run.output);
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string name, arrow;
        if (words >> name >> arrow && arrow == "=>" && name.find('/') == std::string::npos)
            out.push_back(name);
    }
    return out;
}

// `dir` holds the stand-in under each name, another user's file when the test runs as root.
void plant(const std::string& dir, const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        const std::string copy = dir + "/" + name;
        fs::copy_file(VANTREL_PLANTED_LIBRARY, copy);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0) << copy;
        if (geteuid() == 0) {
            ASSERT_EQ(::chown(copy.c_str(), kOtherUser, kOtherUser), 0) << copy;
        }
    }
}

// The marks the stand-ins leave where they were loaded.
std::vector<std::string> marksIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".loaded") == 0)
            out.push_back(name);
    }
    return out;
}

// The directory `path`, sticky and open to all as /tmp is.
::testing::AssertionResult makeStickyDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 01777) != 0)
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

// Runs `requests` with the host, then ends its input: the host exits with 0.
// A host that ended before (a stand-in it could not run with) is a failure,
// and the marks still tell what it loaded.
void answersAndExits(HostProcess& host, const std::function<void()>& requests)
{
    try {
        requests();
        host.closeInput();
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << host.errorText();
    } catch (const HostEnded& ended) {
        ADD_FAILURE() << ended.what();
    }
}

// A host started in a fresh sticky start directory holding the stand-ins
// `names` answers, and loaded none of them.
void expectNoneLoaded(const char* what, const std::vector<std::string>& names)
{
    SCOPED_TRACE(what);
    HostRoot root;
    root.writeConfig({VANTREL_PLUGIN_DIR});
    const std::string start = root.file("start");
    ASSERT_TRUE(makeStickyDir(start));
    plant(start, names);

    HostOptions options;
    options.workingDir = start;
    HostProcess host(root, options);
    answersAndExits(host, [&] {
        EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), kVersionAnswer) << host.errorText();
        // An in-band name of a local adapter that does not exist: the plugin
        // loads, loads libibmad by name at the open and fails it before any datagram.
        const std::string answer = host.request(
            "kivoDebug DebugGetDeviceCrDump 1 {\"devUid\":\"lid-1,vantrel_no_such_adapter,1\",\"dumpDir\":\"" +
            root.path() + "\"}");
        EXPECT_EQ(parseJson(answer)["error"]["source"].asString(), "kivoDebug") << answer << host.errorText();
    });
    EXPECT_EQ(marksIn(start), std::vector<std::string>{}) << "stand-ins loaded from the start directory";
}

TEST(StartDirectory, HostLoadsNoLibraryPlantedWhereItStarts)
{
    std::vector<std::string> needed = neededNames(hostProgram());
    for (const std::string& name : neededNames(VANTREL_DEBUG_PLUGIN))
        needed.push_back(name);
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    for (const char* expected : {"libvantrelIFC.so", "libjsoncpp.so.25", "libc.so.6", "libexpat.so.1"})
        ASSERT_NE(std::find(needed.begin(), needed.end(), expected), needed.end()) << expected << " not among them";
    // Apart, so that a stand-in the host cannot start with does not hide the others.
    expectNoneLoaded("the libraries the host and the plugin need", needed);
    expectNoneLoaded("the libraries the plugin loads by name",
                     std::vector<std::string>(std::begin(kLoadedByName), std::end(kLoadedByName)));
}

// The debug plugin's tree copied into a sticky start directory, root's copy,
// as scripts/emulated-session.sh lays it out: the folder above it is what the
// plugin's own run path would name. Another user made <start>/lib there with a
// stand-in for every library the plugin needs. The plugin dumps an emulated
// adapter with the copied register lists and runs none of the stand-ins.
TEST(StartDirectory, PluginTreeCopiedThereLoadsNoLibraryBesideIt)
{
    std::vector<std::string> needed = neededNames(VANTREL_DEBUG_PLUGIN);
    for (const char* expected : {"libexpat.so.1", "libboost_regex.so.1.74.0", "libcrypto.so.3", "liblzma.so.5"})
        ASSERT_NE(std::find(needed.begin(), needed.end(), expected), needed.end()) << expected << " not among them";
    HostRoot root;
    const std::string start = root.file("start");
    ASSERT_TRUE(makeStickyDir(start));
    ASSERT_EQ(::mkdir((start + "/plugins").c_str(), 0755), 0);
    fs::copy(fs::path(VANTREL_DEBUG_PLUGIN).parent_path(), start + "/plugins/kivoDebug", fs::copy_options::recursive);
    const std::string lib = start + "/lib";
    ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(lib.c_str(), kOtherUser, kOtherUser), 0);
    }
    plant(lib, needed);
    root.writeConfig({start + "/plugins"});
    const std::string dumps = root.file("dumps");
    ASSERT_EQ(::mkdir(dumps.c_str(), 0700), 0);

    HostOptions options = dump_test::emulatedHostOptions();
    options.workingDir = start;
    HostProcess host(root, options);
    answersAndExits(host, [&] {
        const Json::Value answer = parseJson(host.request(std::string("kivoDebug ") + dump_test::kCrDump + " 1 " +
                                                              dump_test::dumpParams(dumps, dump_test::kAccepted[1].bdf),
                                                          dump_test::dumpRunsBound(1)));
        EXPECT_FALSE(answer["result"]["dumpFilePath"].asString().empty())
            << answer.toStyledString() << host.errorText();
    });
    EXPECT_EQ(marksIn(lib), std::vector<std::string>{}) << "stand-ins loaded from the lib/ beside the plugin tree";
}

}  // namespace
