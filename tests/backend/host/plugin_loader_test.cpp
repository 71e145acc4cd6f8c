// The plugin loader over test plugins arranged in temporary plugin directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "backend/common/src/plugin_ifc.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/plugin_loader.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using vantrel_test::HostRoot;

namespace {

// Gives the path of a built test plugin. The module name appears twice, as directory and as file
// stem, so "testEcho" gives <dir>/testEcho/testEcho.so, the same layout that install recreates in
// a search directory.
std::string builtPlugin(const std::string& module)
{
    return vantrel_test::testPluginDir() + "/" + module + "/" + module + ".so";
}

// Each test gets a new fixture, and so its own root, trace file and two empty search directories.
// Tests fill these with install and then build their own loader over them, because the constructor
// already checks the directories it is given.
class PluginLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace = root.file("trace.txt");
        // The plugins are loaded into this test process, so its own environment is what reaches
        // them. The final 1 overwrites the value an earlier test left, which would otherwise send
        // the lines to that test's file.
        setenv("VANTREL_TEST_PLUGIN_TRACE", trace.c_str(), 1);
        first = makeDir("first");
        second = makeDir("second");
    }

    std::string makeDir(const std::string& name)
    {
        const std::string dir = root.file(name);
        fs::create_directories(dir);
        return dir;
    }

    // Installs the built plugin `built` as module `module` of `dir`.
    static std::string install(const std::string& dir, const std::string& module, const std::string& built)
    {
        fs::create_directories(dir + "/" + module);
        const std::string path = dir + "/" + module + "/" + module + ".so";
        // The copy is named after the module, not after the plugin it came from, so a module can
        // hold another plugin's code. copy_file throws when the target exists, so a module can be
        // installed only once per directory.
        fs::copy_file(builtPlugin(built), path);
        return path;
    }

    // Lines stand in the order the plugins wrote them, such as "open testEcho" and then "close
    // testEcho". An empty result is how tests show that no plugin was opened.
    std::vector<std::string> traceLines() const { return vantrel_test::readLines(trace); }

    // The error object of what `load` throws.
    static std::string errorOf(MPluginLoader& loader, const std::string& module)
    {
        try {
            loader.loadPlugIn(module);
        } catch (const MCoreBaseException& e) {
            return e.toJson();
        }
        // No expected error object equals this text, so a load that wrongly succeeds fails the
        // comparison. Exceptions of other types are not caught here and fail the test themselves.
        return "no exception";
    }

    HostRoot root;
    std::string trace, first, second;
};

TEST_F(PluginLoaderTest, CoreIsBuiltInEvenWhenADirectoryHoldsOne)
{
    // The file in module core is really testEcho, so loading it would show up both in the plugin
    // name and in the trace.
    install(first, "core", "testEcho");
    MPluginLoader loader({first}, "");
    AbsPraviaPlugInIFC* core = loader.loadPlugIn("core");
    EXPECT_EQ(core->getPluginName(), "core");
    EXPECT_EQ(core->getPluginDescription(), "vantrel backend core plugin");
    EXPECT_EQ(core->getPluginVersion(), plugin_ver_t(1, 0));
    EXPECT_TRUE(traceLines().empty());
    // The list does not merge duplicates: one entry is the built-in module, the other the
    // directory's.
    EXPECT_EQ(loader.getPluginList(), (std::vector<std::string>{"core", "core"}));
}

TEST_F(PluginLoaderTest, LoadsOnceUnloadsAndLoadsAgain)
{
    install(first, "testEcho", "testEcho");
    MPluginLoader loader({first}, "ignored");
    AbsPraviaPlugInIFC* plugin = loader.loadPlugIn("testEcho");
    EXPECT_EQ(plugin->getPluginName(), "testEcho");
    // A repeated load returns the same object, and the trace still holds a single open line.
    EXPECT_EQ(loader.loadPlugIn("testEcho"), plugin);
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"open testEcho"}));
    // Unloading a module that was never loaded neither throws nor touches the loaded one: the
    // trace below gains only testEcho's close line.
    loader.unloadPlugIn("notLoaded");
    loader.unloadPlugIn("testEcho");
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"open testEcho", "close testEcho"}));
    loader.loadPlugIn("testEcho");
    // The third line comes from opening the plugin anew after its unload.
    EXPECT_EQ(traceLines().size(), 3u);
}

// What the request tests of a method name holding a NUL rest on: the test
// plugin reads EchoCName as C text, so that name followed by a NUL and more
// makes the command too, as a name cut at its NUL would.
TEST_F(PluginLoaderTest, TestPluginReadsEchoCNameUpToItsNul)
{
    install(first, "testEcho", "testEcho");
    MPluginLoader loader({first}, "");
    AbsPraviaPlugInIFC* plugin = loader.loadPlugIn("testEcho");
    // The length is given because construction from a plain literal would stop at the NUL: 9
    // characters, the NUL and 4 more make 14.
    for (const std::string& name : {std::string("EchoCName"), std::string("EchoCName\0junk", 14)}) {
        // The caller owns the created command. It is destroyed at the end of each pass, before the
        // loader.
        std::unique_ptr<AbsPraviaCommandIFC> command(plugin->createCommand(name));
        ASSERT_NE(command, nullptr) << name.size() << " bytes";
        EXPECT_EQ(command->getCommandName(), "EchoCName");
    }
}

TEST_F(PluginLoaderTest, ClosesPluginsWhenDestroyed)
{
    install(first, "testEcho", "testEcho");
    {
        // The inner scope ends the loader's life before the trace is read. Loading core adds no
        // line to it.
        MPluginLoader loader({first}, "");
        loader.loadPlugIn("testEcho");
        loader.loadPlugIn("core");
    }
    EXPECT_EQ(traceLines(), (std::vector<std::string>{"open testEcho", "close testEcho"}));
}

TEST_F(PluginLoaderTest, FirstDirectoryHoldingTheModuleWins)
{
    // The first directory's copy fails to open; the good one behind it is not tried.
    const std::string failing = install(first, "testEcho", "testOpenFail");
    install(second, "testEcho", "testEcho");
    MPluginLoader loader({first, second}, "");
    EXPECT_EQ(errorOf(loader, "testEcho"), "{\"code\":4,\"message\":\"failed to call openPlugin(), rc=0xb on plugin: " +
                                               failing + "\",\"source\":\"core\"}");
    std::vector<std::string> list = loader.getPluginList();
    // Listing reports both copies, although a load tries only the first.
    EXPECT_EQ(list, (std::vector<std::string>{"core", "testEcho", "testEcho"}));
}

TEST_F(PluginLoaderTest, LoadFailures)
{
    // A directory stands where the library file should be, so the module is found but cannot be
    // used: code 4 below, not the -32601 of a module that is not located.
    fs::create_directories(first + "/dirPlugin/dirPlugin.so");
    const std::string noClose = install(first, "testNoClose", "testNoClose");
    fs::create_directories(first + "/garbage");
    vantrel_test::writeFile(first + "/garbage/garbage.so", "not a library");
    MPluginLoader loader({first}, "");

    // Names with separators or dots are refused like a missing module, even when, as with the last
    // one, they lead to a directory that exists.
    for (const char* name : {"missing", "a/b", "", ".", "..", "../first/testNoClose"}) {
        EXPECT_EQ(errorOf(loader, name), std::string("{\"code\":-32601,\"message\":\"Failed to locate plugin: ") +
                                             name + "\",\"source\":\"core\"}");
    }
    // Cut at its NUL, a name would reach a library outside the layout, a
    // module's directory, the built-in module: none is a module, and the
    // message shows the whole name (NUL as \u0000, JSON-escaped here).
    fs::copy_file(builtPlugin("testEcho"), first + "/stray.so");
    // The explicit lengths count the NUL: "stray.so" has 8 characters, so 9 keeps it. The plain C
    // strings of the loop above could not carry such names.
    const std::pair<std::string, const char*> nulNames[] = {
        {std::string("stray.so\0", 9), R"(stray.so\\u0000)"},
        {std::string("testNoClose\0x", 13), R"(testNoClose\\u0000x)"},
        {std::string("core\0", 5), R"(core\\u0000)"},
    };
    for (const auto& n : nulNames) {
        EXPECT_EQ(errorOf(loader, n.first), std::string("{\"code\":-32601,\"message\":\"Failed to locate plugin: ") +
                                                n.second + "\",\"source\":\"core\"}");
    }
    EXPECT_EQ(errorOf(loader, "dirPlugin"), "{\"code\":4,\"message\":\"plugin is not a file: " + first +
                                                "/dirPlugin/dirPlugin.so\",\"source\":\"core\"}");
    // Not cached: every request tries again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string error = errorOf(loader, "testNoClose");
        // Only the fixed start of the message and the missing symbol's name are checked, not the
        // text between them.
        EXPECT_NE(error.find("\"code\":4,\"message\":\"failed to symlink plugin methods: "), std::string::npos)
            << error;
        EXPECT_NE(error.find("closePlugin"), std::string::npos) << error;
    }
    EXPECT_TRUE(traceLines().empty());  // refused before openPlugin
    const std::string garbage = errorOf(loader, "garbage");
    // rfind with position 0 matches only at the start, so this is a prefix test. The reason after
    // the comma is left open.
    EXPECT_EQ(garbage.rfind("{\"code\":4,\"message\":\"failed to load plugin: " + first + "/garbage/garbage.so, ", 0),
              0u)
        << garbage;
}

TEST_F(PluginLoaderTest, SearchDirectoriesMustExist)
{
    const std::string file = root.file("plain");
    vantrel_test::writeFile(file, "");
    // An empty path, a missing one and a regular file. Each follows a valid directory, so one bad
    // entry is enough to refuse the whole list.
    for (const std::string& dir : {std::string(), root.file("none"), file}) {
        try {
            MPluginLoader loader({first, dir}, "");
            ADD_FAILURE() << "accepted " << dir;
        } catch (const MPluginCtxException& e) {
            EXPECT_EQ(e.toJson(), "{\"code\":4,\"message\":\"given search path is not a directory: " + dir +
                                      "\",\"source\":\"core\"}");
        }
    }
}

TEST_F(PluginLoaderTest, NoDirectoriesLeaveOnlyCore)
{
    MPluginLoader loader({}, "");
    EXPECT_EQ(loader.getPluginList(), std::vector<std::string>{"core"});
    EXPECT_EQ(errorOf(loader, "testEcho"),
              "{\"code\":-32601,\"message\":\"Failed to locate plugin: testEcho\",\"source\":\"core\"}");
}

// Needs a process in which nothing has initialised the shared instance yet, so it uses no fixture
// and builds no loader.
TEST(PluginLoaderSingleton, RefusedBeforeInitialisation)
{
    try {
        MPluginLoader::getInstance();
        ADD_FAILURE() << "no exception";
    } catch (const MPluginLoaderException& e) {
        EXPECT_EQ(e.toJson(),
                  "{\"code\":3,\"message\":\"PluginLoader was not initialized in the program.\",\"source\":\"core\"}");
    }
}

}  // namespace
