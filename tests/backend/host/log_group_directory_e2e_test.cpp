// A log directory that a group other than root's may write, through the real
// host as root: taken as the log's own directory, where every name its members
// make is refused or made anew, but refused above it, where a member could
// swap the log's directory with one of theirs while root makes and writes its
// log. In a /tmp and /run of the test's own.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_harness.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/own_tmp.h"
#include "tests/support/remove_until_gone.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kMember = 65534;  // nobody, given the group below as a supplementary one
const gid_t kLogGroup = 4;    // adm, as distributions give /var/log
const int kStarts = 150;

void ownerAndMode(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The names in the directory open on `dirFd`, wherever it was renamed to.
std::vector<std::string> namesIn(int dirFd)
{
    std::vector<std::string> names;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        ADD_FAILURE() << "the member's directory cannot be listed";
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// A member of kLogGroup (not root) in a child process, exchanging the
// directories `a` and `b` (renameat2 RENAME_EXCHANGE) again and again until
// the object goes.
class Swapper {
public:
    Swapper(const std::string& a, const std::string& b)
    {
        int go[2];
        if (::pipe2(go, O_CLOEXEC) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0) {
            ::close(go[1]);
            const gid_t groups[] = {kLogGroup};
            if (::setgroups(1, groups) != 0 || ::setgid(kMember) != 0 || ::setuid(kMember) != 0)
                ::_exit(2);
            ::fcntl(go[0], F_SETFL, O_NONBLOCK);
            long swaps = 0;
            char byte;
            // Until the test closes its end of the pipe (or ends).
            while (::read(go[0], &byte, 1) < 0 && errno == EAGAIN) {
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                else if (errno != EBUSY)
                    ::_exit(3);
            }
            // An exchange back when an odd number were made: root's at `a` again.
            if (swaps % 2 != 0 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
                ::_exit(4);
            ::_exit(swaps > 0 ? 0 : 5);
        }
        ::close(go[0]);
        _go = go[1];
    }
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    bool started() const { return _pid > 0; }
    // The child's status: 0 when it swapped and put everything back.
    int stop()
    {
        if (_go >= 0) {
            ::close(_go);
            _go = -1;
        }
        int status = -1;
        if (_pid > 0 && ::waitpid(_pid, &status, 0) == _pid)
            _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t _pid = -1;
    int _go = -1;
};

class LogGroupDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the directories are root's, of a group and of another user";
        // Before any thread: the hosts' watchdogs.
        ASSERT_TRUE(ownMeetingPlace());
        ASSERT_TRUE(tmp.ok());
        root.reset(new HostRoot());
        root->writeConfig({testPluginDir()});
        // The member reaches `g` through the root's directory.
        ASSERT_EQ(::chmod(root->path().c_str(), 0755), 0);
    }

    void logTo(const std::string& log) const
    {
        writeFile(root->file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + log + "\n");
    }

    OwnTmp tmp;
    std::unique_ptr<HostRoot> root;
};

// `g` root:<group> 0775, as /var/log of a log daemon's group. As the log's
// own directory it is taken: the host answers and logs there. Above the log's
// own directory it is refused, naming `g`, and the refusal says to put the log
// directly in `g` (or to close `g` when no daemon writes it), not to close a
// daemon's directory first; a directory above that others can write too is
// refused with the advice of any refusal, the log directly in it being
// refused as well.
TEST_F(LogGroupDirectoryTest, AGroupsDirectoryPassesAsTheLogsOwnOnly)
{
    const std::string g = root->file("g");
    const std::string log = "Failed to create and open logger file ";
    const std::string refused = ". The host's trust rule refuses it (log directory is writable by group or others: ";
    const std::string directlyInG =
        "), as a group may write the directory the log is directly in but none above it: set filename in the logger "
        "properties to a log directly in " +
        g + ", or in a directory that only root or this user can change; or, when no log daemon's group writes " + g +
        ", chmod g-w " + g + ".";
    const std::string anyRefusal =
        "): mend the path named, as docs/host.md says for that refusal, or set filename in the logger properties to "
        "a log in a directory that only root or this user can change.";
    struct Case {
        const char* what;
        mode_t mode;          // of `g`
        std::string below;    // directories made in `g`, each root's 0755
        std::string logName;  // below `g`
        std::string refusal;  // "" when the host starts
    };
    const Case cases[] = {
        {"as the log's own directory", 0775, "", "/vantrel.log", ""},
        {"above the log's own directory", 0775, "/logs", "/logs/vantrel.log",
         log + g + "/logs/vantrel.log" + refused + g + directlyInG},
        {"two above the log's own directory", 0775, "/a/logs", "/a/logs/vantrel.log",
         log + g + "/a/logs/vantrel.log" + refused + g + directlyInG},
        {"above the log's own directory, open to others too", 0777, "/logs", "/logs/vantrel.log",
         log + g + "/logs/vantrel.log" + refused + g + anyRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(removeUntilGone(g));
        ASSERT_EQ(::mkdir(g.c_str(), 0700), 0);
        ownerAndMode(g, 0, kLogGroup, c.mode);
        if (!c.below.empty())
            fs::create_directories(g + c.below);
        for (std::string dir = g + c.below; dir != g; dir = fs::path(dir).parent_path().string())
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
        logTo(g + c.logName);
        HostProcess host(*root);
        if (c.refusal.empty()) {
            EXPECT_EQ(host.request("testEcho Echo 1 {\"served\": true}"), "{\"result\": {\"served\": true}}")
                << host.errorText();
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0) << host.errorText();
            bool logged = false;
            for (const std::string& l : readLines(g + c.logName))
                logged = logged || l.find("\"served\": true") != std::string::npos;
            EXPECT_TRUE(logged) << "the request is logged in " << g;
            continue;
        }
        host.closeInput();  // a host that starts serves nothing and ends
        std::string line;
        ASSERT_TRUE(host.readLine(line)) << "the host started: " << host.errorText();
        const Json::Value answer = parseJson(line);
        EXPECT_EQ(answer["error"]["code"].asInt(), 3) << line;
        EXPECT_EQ(answer["error"]["message"].asString(), c.refusal) << line;
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 1) << host.endText();
        EXPECT_NE(host.errorText().find("-E- some errors occurred while initializing logging, no logging services are "
                                        "available. " +
                                        c.refusal + "\n"),
                  std::string::npos)
            << host.errorText();
        EXPECT_FALSE(fs::exists(g + c.logName));
    }
}

// A member of the group of `g` (root:<group> 0775) swaps root's `g/logs`, the
// log's own directory, with a directory of theirs while root hosts start
// again and again: no start makes or writes a file of root's in the member's
// directory (each is refused, naming `g`).
TEST_F(LogGroupDirectoryTest, AMemberSwappingTheLogsDirectoryGetsNoFileOfRoots)
{
    const std::string g = root->file("g");
    const std::string logs = g + "/logs";
    const std::string mine = g + "/mine";
    ASSERT_EQ(::mkdir(g.c_str(), 0700), 0);
    ownerAndMode(g, 0, kLogGroup, 0775);
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ownerAndMode(mine, kMember, kMember, 0755);
    logTo(logs + "/vantrel.log");
    const int memberDir = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(memberDir, 0);
    {
        Swapper member(logs, mine);
        ASSERT_TRUE(member.started());
        int answered = 0;
        for (int start = 0; start < kStarts && namesIn(memberDir).empty(); ++start) {
            HostProcess host(*root);
            host.closeInput();
            std::string line;
            if (!host.readLine(line))
                ++answered;  // started and served its (empty) input
            host.wait();
        }
        EXPECT_EQ(member.stop(), 0) << "the member swapped, and swapped back at the end";
        const std::vector<std::string> theirs = namesIn(memberDir);
        EXPECT_TRUE(theirs.empty()) << "root made " << theirs.front() << " in the member's directory; " << answered
                                    << " starts were served";
    }
    ::close(memberDir);
}

}  // namespace
