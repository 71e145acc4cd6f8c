// The installed tree end to end: `cmake --install <build> --prefix <dir>` lays out
// the product alone, with the modes of umask 022 whatever the umask, and the
// installed host, started in <dir> with the sample configuration, loads the
// installed library and plugin and dumps an emulated adapter with the
// installed register lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/support/child_wait.h"

using namespace dump_test;

namespace fs = std::filesystem;

namespace {

const uint32_t MiB = 1u << 20;
// Arvexa4LX of the description: a 1 MiB flash of seed 4, the CR words of the
// installed sample list Arvexa4LX.csv.
const Adapter& kDumped = kAccepted[1];
const uint32_t kDumpedFlashBytes = MiB;

// A temporary root holding the install prefix "opt/vantrel", the dump
// directory and the host's standard error; "opt" holds only what the install
// put there, the prefix's parent included.
struct InstalledTree {
    vantrel_test::HostRoot root;
    std::string top = root.file("opt");
    std::string prefix = top + "/vantrel";
    std::string dumpDir = root.file("dumps");
};

// Runs `cmake --install` of this build into the prefix under the umask `mask`.
vantrel_test::ProgramRun runInstall(const InstalledTree& tree, mode_t mask)
{
    vantrel_test::Program cmake;
    cmake.argv = {VANTREL_CMAKE_COMMAND, "--install", VANTREL_BUILD_DIR, "--prefix", tree.prefix};
    cmake.what = "cmake --install";
    cmake.bound = std::chrono::seconds(120);
    // The child takes the umask with it; this test makes no file meanwhile.
    const mode_t saved = ::umask(mask);
    const vantrel_test::ProgramRun run = vantrel_test::runProgram(cmake);
    ::umask(saved);
    return run;
}

// The install succeeds under the umask `mask`: the tree's modes must not come
// from it, neither from the most permissive one (000: a host would refuse a
// plugin that others can write) nor from a strict one (077: others could not
// read the tree). Its output on failure.
::testing::AssertionResult install(const InstalledTree& tree, mode_t mask)
{
    const vantrel_test::ProgramRun run = runInstall(tree, mask);
    if (!run.end.exitedWith(0))
        return ::testing::AssertionFailure() << "cmake --install failed: " << run.end.text() << "\n" << run.output;
    return ::testing::AssertionSuccess();
}

// Every file under `dir` by its path relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& dir)
{
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_directory()) {
            out.push_back(fs::relative(e.path(), dir).string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The permission bits, in octal, of the directory `dir` (as ".") and of
// everything under it, by path relative to it.
std::map<std::string, std::string> modesUnder(const std::string& dir)
{
    std::map<std::string, std::string> out = {{".", octal(static_cast<unsigned>(fs::status(dir).permissions()))}};
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        out[fs::relative(e.path(), dir).string()] = octal(static_cast<unsigned>(e.symlink_status().permissions()));
    }
    return out;
}

// The files a running process has mapped whose names end in `name`.
std::vector<std::string> mappedFiles(pid_t pid, const std::string& name)
{
    std::vector<std::string> out;
    for (const std::string& line : vantrel_test::readLines("/proc/" + std::to_string(pid) + "/maps")) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
            std::find(out.begin(), out.end(), path) == out.end()) {
            out.push_back(path);
        }
    }
    return out;
}

// `path` names a file of the dump directory whose name matches `pattern`.
bool inDumpDir(const InstalledTree& tree, const std::string& path, const std::string& pattern)
{
    const std::string dir = tree.dumpDir + "/";
    return path.compare(0, dir.size(), dir) == 0 && std::regex_match(path.substr(dir.size()), std::regex(pattern));
}

// The final report line of a job of the installed host.
Json::Value jobResult(vantrel_test::HostProcess& host, const std::string& method, const std::string& params)
{
    const std::string token = vantrel_test::jobToken(host.request("kivoDebug " + method + " 2 " + params));
    if (token.empty()) {
        return Json::Value();  // jobToken failed the test; there is no job to wait for
    }
    const Json::Value report = vantrel_test::waitForJobEnd(host, token, kJobStall);
    return report.size() ? report[report.size() - 1] : Json::Value();
}

// Under each umask: the product and nothing else, every mode as under umask 022.
void expectLayout(mode_t mask)
{
    SCOPED_TRACE("umask " + octal(mask));
    InstalledTree tree;
    ASSERT_TRUE(install(tree, mask));
    const std::string sources = VANTREL_SOURCE_DIR;
    std::vector<std::string> expected = {"bin/vantrel-backend", "lib/libvantrelIFC.so",
                                         "plugins/kivoDebug/kivoDebug.so", "vantrel_core.ini",
                                         "vantrel_logging.properties"};
    const std::string lists = sources + "/backend/plugins/kivoDebug/database";
    for (const std::string& csv : filesUnder(lists)) {
        expected.push_back("plugins/kivoDebug/database/" + csv);
        EXPECT_EQ(readFile(tree.prefix + "/plugins/kivoDebug/database/" + csv), readFile(lists + "/" + csv)) << csv;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder(tree.prefix), expected);
    // Directories (the prefix and its parent, which the install made too),
    // programs and libraries 0755, other files 0644.
    std::map<std::string, std::string> expectedModes;
    for (const auto& entry : modesUnder(tree.top)) {
        const bool directory = fs::is_directory(fs::symlink_status(tree.top + "/" + entry.first));
        expectedModes[entry.first] = directory ? "0755" : "0644";
    }
    for (const char* program : {"bin/vantrel-backend", "lib/libvantrelIFC.so", "plugins/kivoDebug/kivoDebug.so"}) {
        expectedModes[std::string("vantrel/") + program] = "0755";
    }
    EXPECT_EQ(modesUnder(tree.top), expectedModes);
    // The sample configuration as it is in the sources.
    for (const char* name : {"vantrel_core.ini", "vantrel_logging.properties"}) {
        EXPECT_EQ(readFile(tree.prefix + "/" + name), readFile(sources + "/config/" + name)) << name;
    }
    EXPECT_EQ(::access((tree.prefix + "/bin/vantrel-backend").c_str(), X_OK), 0);

    // A second install keeps the configuration the machine made its own.
    const std::string ini = tree.prefix + "/vantrel_core.ini";
    writeFile(ini, "[path]\ntmp_files = /var/tmp/vantrel\n");
    ASSERT_TRUE(install(tree, mask));
    EXPECT_EQ(readFile(ini), "[path]\ntmp_files = /var/tmp/vantrel\n");
    EXPECT_EQ(filesUnder(tree.prefix), expected);
    EXPECT_EQ(modesUnder(tree.top), expectedModes);
}

}  // namespace

TEST(InstalledTreeEndToEnd, LaysOutTheProductAndNothingElse)
{
    expectLayout(0);
    expectLayout(077);
}

// An existing directory of the prefix that another user could change (and so
// swap the library or plugin a root host loads) is refused before the install
// writes anything, naming it: the prefix itself, a directory the install
// writes into or one on the way there, and what a link there leads to.
TEST(InstalledTreeEndToEnd, RefusesADirectoryAnotherUserCouldChange)
{
    const uid_t otherUser = 65534;
    struct Case {
        const char* what;
        const char* dir;  // made below the prefix, "" for the prefix itself
        mode_t mode;
        bool otherUsers;
        bool linkToIt;  // `dir` is a link of root's to such a directory elsewhere
        std::string reason;
        gid_t group = 0;  // the directory's group, root's unless `otherUsers`
    } cases[] = {
        {"lib/ of another user", "lib", 0755, true, false, "it is owned by another user (uid 65534)"},
        {"the prefix writable by a group not root's", "", 0775, false, false, "group or others can write it",
         otherUser},
        {"database/ open to all, sticky", "plugins/kivoDebug/database", 01777, false, false,
         "group or others can write it"},
        {"plugins/ of another user", "plugins", 0755, true, false, "it is owned by another user (uid 65534)"},
        {"bin/ a link to another user's directory", "bin", 0755, true, true, "it is owned by another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledTree tree;
        ASSERT_EQ(::mkdir(tree.top.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(tree.prefix.c_str(), 0755), 0);
        std::string refused = tree.prefix;
        for (std::string made = tree.prefix, rest = c.dir; !rest.empty();) {
            const size_t slash = rest.find('/');
            made += "/" + rest.substr(0, slash);
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
            refused = made;
            ASSERT_EQ(rest.empty() && c.linkToIt ? 0 : ::mkdir(made.c_str(), 0755), 0) << made;
        }
        const std::string theirs = c.linkToIt ? tree.root.file("theirs") : refused;
        if (c.linkToIt) {
            ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
            ASSERT_EQ(::symlink(theirs.c_str(), refused.c_str()), 0);
            refused += " (which leads to " + fs::canonical(theirs).string() + ")";
        }
        ASSERT_EQ(::chmod(theirs.c_str(), c.mode), 0);
        if (c.otherUsers) {
            ASSERT_EQ(::chown(theirs.c_str(), otherUser, otherUser), 0);
        } else {
            ASSERT_EQ(::chown(theirs.c_str(), 0, c.group), 0);
        }
        const std::map<std::string, std::string> before = modesUnder(tree.top);

        const vantrel_test::ProgramRun run = runInstall(tree, 022);
        EXPECT_FALSE(run.end.exitedWith(0)) << run.end.text();
        // CMake breaks a long message into indented lines.
        const std::string output = std::regex_replace(run.output, std::regex("\\s+"), " ");
        const std::string message = "refusing to install into " + refused + ": " + c.reason;
        EXPECT_NE(output.find(message), std::string::npos) << message << "\n" << run.output;
        EXPECT_EQ(modesUnder(tree.top), before) << "the install wrote into the tree";
        if (c.linkToIt) {
            EXPECT_TRUE(fs::is_empty(theirs));
        }
    }
}

// A prefix only root and root's group may write (root:root 0775) is root's to
// fill: the install goes on.
TEST(InstalledTreeEndToEnd, TakesAPrefixOnlyRootsGroupCanWrite)
{
    InstalledTree tree;
    ASSERT_EQ(::mkdir(tree.top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.prefix.c_str(), 0755), 0);
    ASSERT_EQ(::chown(tree.prefix.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(tree.prefix.c_str(), 0775), 0);
    EXPECT_TRUE(install(tree, 022));
    EXPECT_EQ(::access((tree.prefix + "/bin/vantrel-backend").c_str(), X_OK), 0);
}

// Started in the prefix, without VANTREL_BACKEND_ROOT_DIR, as the README tells:
// the sample configuration's relative paths resolve there.
TEST(InstalledTreeEndToEnd, HostStartedInThePrefixDumpsAnEmulatedAdapter)
{
    InstalledTree tree;
    ASSERT_TRUE(install(tree, 077));
    ASSERT_TRUE(fs::create_directory(tree.dumpDir));
    vantrel_test::HostOptions options = emulatedHostOptions();
    options.program = tree.prefix + "/bin/vantrel-backend";
    options.workingDir = tree.prefix;
    options.setRootDirEnv = false;
    vantrel_test::HostProcess host(tree.root, options);

    // A device dump of two runs: the archive holds both XML files, each with the
    // words of the installed register list (basic rows only), and nothing else stays.
    const Json::Value crDump =
        jobResult(host, kCrDump, dumpParams(tree.dumpDir, kDumped.bdf, ",\"runMode\":1,\"dumpCount\":2"));
    ASSERT_EQ(crDump["status"].asString(), "Complete") << crDump.toStyledString() << host.errorText();
    ASSERT_EQ(crDump["extendedStr"].asString(), "Operation complete.") << crDump.toStyledString();
    const std::string archive = crDump["result"]["dumpFilePath"].asString();
    const std::string stamp = "_[0-9]{8}-[0-9]{6}\\.[0-9]{3}(_[0-9]+)?\\.";
    EXPECT_TRUE(inDumpDir(tree, archive, "DebugGetDeviceCrDump_0000-04-00\\.0" + stamp + "tgz")) << archive;
    const std::vector<std::string> members = archiveMembers(archive);
    ASSERT_EQ(members.size(), 2u);
    for (const std::string& member : members) {
        EXPECT_TRUE(std::regex_match(member, std::regex("DebugGetDeviceCrDump_0000-04-00\\.0" + stamp + "xml")))
            << member;
        const std::vector<std::pair<unsigned, unsigned>> words = crWords(archiveMember(archive, member));
        // Arvexa4LX.csv: 0xf0000,32 / 0xf0014,1 / 0x0,16 / 0x1f000,8 and one extended row.
        EXPECT_EQ(words.size(), 32u + 1 + 16 + 8) << member;
        for (unsigned address : {0xf0000u, 0xf007cu, 0x4u, 0x3cu, 0x1f000u, 0x1f01cu}) {
            EXPECT_NE(
                std::find(words.begin(), words.end(), std::make_pair(address, emulatedWord(kDumped.bus, address))),
                words.end())
                << member << ": no word 0x" << std::hex << address;
        }
    }
    EXPECT_EQ(listDir(tree.dumpDir), std::vector<std::string>{archive.substr(tree.dumpDir.size() + 1)});

    // A flash dump: the whole image under its final name, and nothing partial.
    const Json::Value flashDump = jobResult(host, kFlashDump, dumpParams(tree.dumpDir, kDumped.bdf));
    ASSERT_EQ(flashDump["status"].asString(), "Complete") << flashDump.toStyledString() << host.errorText();
    const std::string imagePath = flashDump["result"]["dumpFilePath"].asString();
    EXPECT_TRUE(inDumpDir(tree, imagePath, "DebugGetDeviceFlashDump_0000-04-00\\.0" + stamp + "dump")) << imagePath;
    const std::string image = readFile(imagePath);
    const std::string expectedImage = flashImage(kDumped.bus, kDumpedFlashBytes);
    EXPECT_TRUE(sameBytes(image, expectedImage)) << "the image differs from the emulated flash";
    EXPECT_EQ(listDir(tree.dumpDir).size(), 2u);

    // The installed library and plugin, through their install run paths.
    const std::string prefix = fs::canonical(tree.prefix).string();
    EXPECT_EQ(mappedFiles(host.pid(), "/libvantrelIFC.so"), std::vector<std::string>{prefix + "/lib/libvantrelIFC.so"});
    EXPECT_EQ(mappedFiles(host.pid(), "/kivoDebug.so"),
              std::vector<std::string>{prefix + "/plugins/kivoDebug/kivoDebug.so"});

    host.closeInput();
    const vantrel_test::ExitStatus status = host.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << host.errorText();
    // The sample configuration's log file and work directory, in the start directory.
    const std::string log = readFile(tree.prefix + "/vantrel.log");
    EXPECT_NE(log.find("Received request : module kivoDebug, method DebugGetDeviceFlashDump"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(tree.prefix + "/work/jobs"));
}
