// The host loads a plugin only when no other user can change or swap its code:
// each case loosens one file or directory of a small tree and asks the real
// host for the test plugin, once directly and once through the module list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const gid_t kOtherGroup = 65534;

// <start>/plugins/testEcho/testEcho.so, a copy of the built test plugin, and a
// second module directory <start>/elsewhere/testEcho for links to lead to. The
// host starts in <start>, a directory of its own below the root that holds the
// configuration, so that loosening it tests the plugin's chain alone. Every
// mode is set here, whatever the umask.
struct PluginTree {
    HostRoot root;
    // The start directory as the host resolves it (the temporary directory may be reached by a link).
    std::string real = fs::canonical(root.path()).string() + "/start";
    std::string plugins = real + "/plugins";
    std::string module = plugins + "/testEcho";
    std::string file = module + "/testEcho.so";
    std::string elsewhere = real + "/elsewhere/testEcho";
    std::string elsewhereFile = elsewhere + "/testEcho.so";
    std::string loadTrace = root.file("load-trace.txt");

    PluginTree()
    {
        for (const std::string& dir : {real, plugins, module, real + "/elsewhere", elsewhere})
            makeDir(dir);
        fs::copy_file(testPluginDir() + "/testEcho/testEcho.so", file);
        fs::copy_file(file, elsewhereFile);
        for (const std::string& f : {file, elsewhereFile})
            mode(f, 0755);
    }

    static void makeDir(const std::string& dir)
    {
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
        mode(dir, 0755);
    }
    static void mode(const std::string& path, mode_t m) { ASSERT_EQ(::chmod(path.c_str(), m), 0) << path; }
    static void owner(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kOtherUser, -1), 0) << path; }
    static void group(const std::string& path, gid_t gid) { ASSERT_EQ(::chown(path.c_str(), -1, gid), 0) << path; }
    void moduleLinkTo(const std::string& target) const
    {
        fs::remove_all(module);
        fs::create_directory_symlink(target, module);
    }
};

std::string errorLine(const std::string& message)
{
    return "{\"error\":{\"code\":4,\"message\":\"" + message + "\",\"source\":\"core\"}}";
}

std::string writable(const std::string& path)
{
    return "plugin directory is writable by group or others: " + path;
}

struct TrustCase {
    std::string what;
    std::function<void(PluginTree&)> setup;
    // The message of the refusal for this tree; none when the plugin loads.
    std::function<std::string(const PluginTree&)> refusal;
    bool relativeSearchPath = false;  // search_path "plugins", from the start directory
    bool changesOwner = false;        // needs root
    // The file dlopen is given when the plugin loads: the one the check resolved.
    std::string PluginTree::*loadedFrom = &PluginTree::file;
};

// Starts a host on the tree the case made and asks for the test plugin: it
// loads from the file the check resolved, or both the request and the module
// list are refused with the case's message before dlopen reaches the library.
void expectOutcome(const TrustCase& c)
{
    SCOPED_TRACE(c.what);
    if (c.changesOwner && geteuid() != 0) {
        std::cout << "skipped without root: " << c.what << '\n';
        return;
    }
    PluginTree tree;
    c.setup(tree);
    tree.root.writeConfig({c.relativeSearchPath ? std::string("plugins") : tree.plugins});
    HostOptions options;
    options.workingDir = tree.real;
    options.extraEnv.push_back("VANTREL_TEST_PLUGIN_LOAD_TRACE=" + tree.loadTrace);
    HostProcess host(tree.root, options);
    if (!c.refusal) {
        EXPECT_EQ(host.request("testEcho Echo 1 {\"loaded\": true}"), "{\"result\": {\"loaded\": true}}");
        EXPECT_EQ(readLines(tree.loadTrace), std::vector<std::string>{"load testEcho from " + tree.*c.loadedFrom});
    } else {
        const std::string refused = errorLine(c.refusal(tree));
        EXPECT_EQ(host.request("testEcho Echo 1 {}"), refused);
        EXPECT_EQ(host.request("core GetApplicationSupportedModules 1 {}"), refused);
        EXPECT_TRUE(readLines(tree.loadTrace).empty()) << "dlopen reached the refused plugin";
    }
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

TEST(PluginTrust, AModeThatLetsOthersWriteIsRefused)
{
    expectOutcome({"a tree only its owner writes", [](PluginTree&) {}, nullptr});
    struct Target {
        const char* what;
        std::string PluginTree::*path;
        const char* message;
    };
    const Target targets[] = {
        {"search directory", &PluginTree::plugins, "plugin directory is writable by group or others: "},
        {"module directory", &PluginTree::module, "plugin directory is writable by group or others: "},
        {"plugin file", &PluginTree::file, "plugin is writable by group or others: "},
    };
    // Open to all, to a group other than root's, to others only; a sticky
    // directory's entries still belong to whoever made them. A plugin file
    // is open to its group whatever the group.
    for (const Target& t : targets) {
        for (mode_t m : {0777, 0775, 0757, 01777}) {
            if (m == 01777 && t.path == &PluginTree::file)
                continue;
            const bool otherGroup = m == 0775 && t.path != &PluginTree::file;
            char what[80];
            std::snprintf(what, sizeof what, "%s %04o%s", t.what, static_cast<unsigned>(m),
                          otherGroup ? " of another group" : "");
            expectOutcome({what,
                           [&](PluginTree& tree) {
                               tree.mode(tree.*t.path, m);
                               if (otherGroup)
                                   tree.group(tree.*t.path, kOtherGroup);
                           },
                           [&](const PluginTree& tree) { return t.message + tree.*t.path; }, false, otherGroup});
        }
    }
    // Only root decides who is in root's group.
    for (const Target& t : {targets[0], targets[1]}) {
        expectOutcome({std::string(t.what) + " 0775 of root's group",
                       [&](PluginTree& tree) {
                           tree.mode(tree.*t.path, 0775);
                           tree.group(tree.*t.path, 0);
                       },
                       nullptr, false, true});
    }
}

TEST(PluginTrust, LinksOwnersAndTheDirectoriesAbove)
{
    const TrustCase cases[] = {
        {"start directory 0777 above search_path \"plugins\"", [](PluginTree& t) { t.mode(t.real, 0777); },
         [](const PluginTree& t) { return writable(t.real); }, true},
        {"start directory sticky above search_path \"plugins\"", [](PluginTree& t) { t.mode(t.real, 01777); }, nullptr,
         true},
        {"module directory linked to a private one", [](PluginTree& t) { t.moduleLinkTo(t.elsewhere); }, nullptr, false,
         false, &PluginTree::elsewhereFile},
        {"plugin file linked to a private one",
         [](PluginTree& t) {
             fs::remove(t.file);
             fs::create_symlink(t.elsewhereFile, t.file);
         },
         nullptr, false, false, &PluginTree::elsewhereFile},
        {"module directory linked to a world-writable one",
         [](PluginTree& t) {
             t.moduleLinkTo(t.elsewhere);
             t.mode(t.elsewhere, 0777);
         },
         [](const PluginTree& t) { return writable(t.elsewhere); }},
        {"plugin file linked into a world-writable directory",
         [](PluginTree& t) {
             fs::remove(t.file);
             fs::create_symlink(t.elsewhereFile, t.file);
             t.mode(t.elsewhere, 0777);
         },
         [](const PluginTree& t) { return writable(t.elsewhere); }},
        {"module directory a link another user made",
         [](PluginTree& t) {
             t.moduleLinkTo(t.elsewhere);
             ASSERT_EQ(::lchown(t.module.c_str(), kOtherUser, -1), 0) << t.module;
         },
         [](const PluginTree& t) { return "plugin directory is reached through a link of another user: " + t.module; },
         false, true},
        {"plugin file a link another user made",
         [](PluginTree& t) {
             fs::remove(t.file);
             fs::create_symlink(t.elsewhereFile, t.file);
             ASSERT_EQ(::lchown(t.file.c_str(), kOtherUser, -1), 0) << t.file;
         },
         [](const PluginTree& t) { return "plugin is reached through a link of another user: " + t.file; }, false,
         true},
        {"plugin file of another user", [](PluginTree& t) { t.owner(t.file); },
         [](const PluginTree& t) { return "plugin is owned by another user: " + t.file; }, false, true},
        {"module directory of another user", [](PluginTree& t) { t.owner(t.module); },
         [](const PluginTree& t) { return "plugin directory is owned by another user: " + t.module; }, false, true},
        {"start directory of another user", [](PluginTree& t) { t.owner(t.real); },
         [](const PluginTree& t) { return "plugin directory is owned by another user: " + t.real; }, false, true},
    };
    for (const TrustCase& c : cases)
        expectOutcome(c);
}

// The checked file's path, its links followed, is what dlopen is given: a
// path longer than the check hands back whole must be refused, not cut to a
// name that leads elsewhere. Here the cut name holds a plugin of its own.
TEST(PluginTrust, APluginPathLongerThanTheCheckTakesLoadsNothing)
{
    PluginTree tree;
    const std::string tail = "/testEcho/testEcho.so";
    const size_t length = 1201;  // two bytes past what the check hands back
    std::string search = tree.real;
    while (length - tail.size() - search.size() > 250) {
        search += "/" + std::string(200, 'd');
        tree.makeDir(search);
    }
    search += "/" + std::string(length - tail.size() - search.size() - 1, 'e');
    tree.makeDir(search);
    tree.makeDir(search + "/testEcho");
    const std::string file = search + tail;
    ASSERT_EQ(file.size(), length);
    fs::copy_file(tree.file, file);
    const std::string cut = file.substr(0, 1199);
    fs::copy_file(tree.file, cut);
    for (const std::string& f : {file, cut})
        tree.mode(f, 0755);

    // Named through a link of root's: a configuration line holds no such path.
    const std::string link = tree.real + "/deep";
    fs::create_directory_symlink(search, link);
    tree.root.writeConfig({link});
    HostOptions options;
    options.workingDir = tree.real;
    options.extraEnv.push_back("VANTREL_TEST_PLUGIN_LOAD_TRACE=" + tree.loadTrace);
    HostProcess host(tree.root, options);
    const std::string refusal =
        "plugin path is too long (1201 bytes once its links are followed, at most 1199: move it to a shorter path): ";
    for (const char* request : {"testEcho Echo 1 {}", "core GetApplicationSupportedModules 1 {}"}) {
        SCOPED_TRACE(request);
        const Json::Value answer = parseJson(host.request(request));
        EXPECT_EQ(answer["error"]["code"].asInt(), 4);
        const std::string message = answer["error"]["message"].asString();
        EXPECT_EQ(message.substr(0, refusal.size()), refusal);
        EXPECT_EQ((refusal + file).compare(0, message.size() - 3, message, 0, message.size() - 3), 0) << message;
    }
    EXPECT_EQ(readLines(tree.loadTrace), std::vector<std::string>{}) << "a plugin was loaded";
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

}  // namespace
