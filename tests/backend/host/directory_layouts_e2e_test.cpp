// The directories a root host is started with as distributions and users lay
// them out: a group of root's may write a directory anywhere, and the log's
// own directory may be writable by the log daemon's group (/var/log as
// root:adm 0775) while the default log /var/log/vantrel.log is used, but not a
// directory above it; a directory others can write is refused as before, and
// a link of another user on the way is named as the directory it stands for. /var/log is a tmpfs of the test's
// own, in a mount namespace of the test program's, which the hosts share.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const gid_t kAdmGroup = 4;
const char* const kVarLog = "/var/log";
const char* const kDefaultLog = "/var/log/vantrel.log";

// Called before the test makes a thread (the hosts' watchdogs).
bool ownMountNamespace()
{
    static const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

// An empty tmpfs over /var/log, root's 0755, for one case.
class PrivateVarLog {
public:
    PrivateVarLog()
    {
        _mounted = ::mount("vantrel-test-log", kVarLog, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
    }
    ~PrivateVarLog()
    {
        if (_mounted)
            ::umount2(kVarLog, MNT_DETACH);
    }
    PrivateVarLog(const PrivateVarLog&) = delete;
    PrivateVarLog& operator=(const PrivateVarLog&) = delete;
    bool mounted() const { return _mounted; }

private:
    bool _mounted = false;
};

void ownerAndMode(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The configuration in `dir`, naming the root's properties and work directory.
void moveConfigTo(const HostRoot& root, const std::string& dir)
{
    fs::create_directory(dir);
    ownerAndMode(dir, 0, 0, 0755);
    fs::rename(root.file("vantrel_core.ini"), dir + "/vantrel_core.ini");
}

struct Layout {
    const char* what;
    // Lays out the directories; gives the directory the configuration is read from.
    std::function<std::string(const HostRoot&)> lay;
    int code;  // 0: the host starts and answers
    const char* source;
    std::function<std::string(const HostRoot&)> refusal;  // the start of the message
    bool logsToDefault = false;                           // properties without `filename`
};

TEST(DirectoryLayouts, GroupsOfRootAndOfTheLogDaemonPassOthersAndTheirLinksDoNot)
{
    if (::geteuid() != 0) {
        std::cout << "skipped without root: the directories are root's and another user's\n";
        return;
    }
    if (!ownMountNamespace())
        GTEST_SKIP() << "no mount namespace of the test's own here";
    const Layout layouts[] = {
        {"a configuration directory root:root 0775",
         [](const HostRoot& r) {
             const std::string conf = r.file("conf");
             moveConfigTo(r, conf);
             ownerAndMode(conf, 0, 0, 0775);
             return conf;
         },
         0, "", nullptr},
        {"the default log in a log directory root:adm 0775",
         [](const HostRoot& r) {
             ownerAndMode(kVarLog, 0, kAdmGroup, 0775);
             return r.path();
         },
         0, "", nullptr, true},
        {"the default log in a log directory of root's 0777, not sticky",
         [](const HostRoot& r) {
             ownerAndMode(kVarLog, 0, 0, 0777);
             return r.path();
         },
         3, "coreIFC",
         [](const HostRoot&) { return std::string("log directory is writable by group or others: ") + kVarLog; }, true},
        {"a log directory root:adm 0775 below one others can write, not sticky",
         [](const HostRoot& r) {
             ownerAndMode(kVarLog, 0, 0, 0777);
             fs::create_directory(std::string(kVarLog) + "/vantrel");
             ownerAndMode(std::string(kVarLog) + "/vantrel", 0, kAdmGroup, 0775);
             writeFile(r.file("vantrel_logging.properties"),
                       "level = DEBUG\nfilename = /var/log/vantrel/vantrel.log\n");
             return r.path();
         },
         3, "coreIFC",
         [](const HostRoot&) { return std::string("log directory is writable by group or others: ") + kVarLog; }},
        {"a log directory of root's 0755 in a log directory root:adm 0775",
         [](const HostRoot& r) {
             ownerAndMode(kVarLog, 0, kAdmGroup, 0775);
             fs::create_directory(std::string(kVarLog) + "/vantrel");
             ownerAndMode(std::string(kVarLog) + "/vantrel", 0, 0, 0755);
             writeFile(r.file("vantrel_logging.properties"),
                       "level = DEBUG\nfilename = /var/log/vantrel/vantrel.log\n");
             return r.path();
         },
         3, "coreIFC",
         [](const HostRoot&) { return std::string("log directory is writable by group or others: ") + kVarLog; }},
        {"a link of another user on the way to the configuration",
         [](const HostRoot& r) {
             moveConfigTo(r, r.file("real"));
             const std::string link = r.file("cfg");
             fs::create_directory_symlink(r.file("real"), link);
             EXPECT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
             return link;
         },
         5, "core",
         [](const HostRoot& r) {
             return "configuration directory is reached through a link of another user: " + r.file("cfg");
         }},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        PrivateVarLog varLog;
        ASSERT_TRUE(varLog.mounted());
        HostRoot root;
        root.writeConfig({testPluginDir()});
        if (l.logsToDefault)
            writeFile(root.file("vantrel_logging.properties"), "level = DEBUG\n");
        HostOptions options;
        options.rootDirEnv = l.lay(root);
        HostProcess host(root, options);
        if (l.code == 0) {
            EXPECT_EQ(host.request("testEcho Echo 1 {\"served\": true}"), "{\"result\": {\"served\": true}}")
                << host.errorText();
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0) << host.errorText();
            if (l.logsToDefault) {
                EXPECT_FALSE(readLines(kDefaultLog).empty()) << "nothing logged to " << kDefaultLog;
            }
            continue;
        }
        std::string line;
        ASSERT_TRUE(host.readLine(line)) << host.errorText();
        const Json::Value answer = parseJson(line);
        EXPECT_EQ(answer["error"]["code"].asInt(), l.code) << line;
        EXPECT_EQ(answer["error"]["source"].asString(), l.source) << line;
        const std::string refusal = l.refusal(root);
        // A refused log is told after the text naming the log.
        EXPECT_NE(answer["error"]["message"].asString().find(refusal), std::string::npos) << line;
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 1) << host.endText();
        EXPECT_FALSE(fs::exists(kDefaultLog));
    }
}

}  // namespace
