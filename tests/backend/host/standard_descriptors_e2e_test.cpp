// The real host started without some of its standard descriptors, as a careless
// front end or a shell's `2>&-` starts it: each missing one is /dev/null, the log
// never takes one of their places, and nothing printed lands raw in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"

using namespace vantrel_test;

extern char** environ;

namespace {

const char* const kVersionAnswer =
    "{\"result\": {\"apiVer\":[\"v1\"],\"major\":1,\"minor\":5,\"release\":102,\"subminor\":0}}";

std::string linkOf(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// The open flags of a descriptor of a process (the access mode in O_ACCMODE); -1 when unknown.
int flagsOf(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8));
        }
    }
    return -1;
}

// The descriptors of a process that point at `path`.
std::vector<int> descriptorsOn(pid_t pid, const std::string& path)
{
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        if (linkOf(dir + std::to_string(fd)) == path)
            fds.push_back(fd);
    }
    return fds;
}

// The host with the chosen standard descriptors closed; the others are a pipe
// for requests, a pipe for answers and a file for standard error.
class BareHost {
public:
    BareHost(const HostRoot& root, const bool closed[3]) : _errPath(root.file("host-stderr.txt"))
    {
        std::string program = hostProgram();
        char* argv[] = {&program[0], nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "VANTREL_BACKEND_ROOT_DIR=", 25) != 0)
                env.push_back(*e);
        }
        env.push_back("VANTREL_BACKEND_ROOT_DIR=" + root.path());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);

        int toHost[2], fromHost[2];
        if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(fromHost, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int errFd = open(_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int given[3] = {toHost[0], fromHost[1], errFd};
        // The test's own descriptors are above 2, so a descriptor given never
        // lands on one closed. The host starts with no signal blocked or ignored.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd) {
            if (closed[fd])
                posix_spawn_file_actions_addclose(&actions, fd);
            else
                posix_spawn_file_actions_adddup2(&actions, given[fd], fd);
        }
        posix_spawn_file_actions_addchdir_np(&actions, root.path().c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&_pid, argv[0], &actions, &attr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(rc));
        for (const int fd : given)
            close(fd);
        _in = toHost[1];
        _out = fromHost[0];
        // A host that has gone fails the next write instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
    }

    ~BareHost()
    {
        closeInput();
        if (_out >= 0)
            close(_out);
        if (!_reaped) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    BareHost(const BareHost&) = delete;
    BareHost& operator=(const BareHost&) = delete;

    pid_t pid() const { return _pid; }
    // Where the host's answers come to this test: its descriptor 1 at start.
    std::string answerPipe() const { return linkOf("/proc/self/fd/" + std::to_string(_out)); }

    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        return write(_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next answer line; "" when none came within the bound.
    std::string readLine(Bound bound = std::chrono::seconds(10))
    {
        const Deadline deadline(bound);
        for (;;) {
            const size_t nl = _pending.find('\n');
            if (nl != std::string::npos) {
                const std::string line = _pending.substr(0, nl);
                _pending.erase(0, nl + 1);
                return line;
            }
            struct pollfd p = {_out, POLLIN, 0};
            if (deadline.passed() || poll(&p, 1, static_cast<int>(deadline.left().count())) <= 0)
                return std::string();
            char buf[4096];
            const ssize_t n = read(_out, buf, sizeof buf);
            if (n <= 0)
                return std::string();
            _pending.append(buf, static_cast<size_t>(n));
        }
    }

    void closeInput()
    {
        if (_in >= 0)
            close(_in);
        _in = -1;
    }

    // The exit code, or -1 when the host did not exit on its own within the bound.
    int wait(Bound bound = std::chrono::seconds(20))
    {
        int status = 0;
        const bool ended = waitFor(
            [&] {
                if (!_reaped && waitpid(_pid, &status, WNOHANG) == _pid)
                    _reaped = true;
                return _reaped;
            },
            bound);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errorText() const
    {
        std::ifstream in(_errPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string _errPath;
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    std::string _pending;
    bool _reaped = false;
};

struct Case {
    const char* what;
    bool closed[3];  // standard input, output, error
};

}  // namespace

// Each closed output descriptor is /dev/null, write-only; the log file lands
// above the three (a host without standard input ends at once, and must not
// read its own log as requests). A
// plugin's lines on standard output and standard error reach wherever those
// point, never the log; with no standard output the answers go to /dev/null.
// The host serves its requests and ends with 0 at the end of its input.
TEST(StandardDescriptors, ClosedOnesAreDevNullAndTheLogStaysClean)
{
    const Case cases[] = {
        {"standard error closed", {false, false, true}},
        {"standard output closed", {false, true, false}},
        {"standard output and error closed", {false, true, true}},
        {"standard input closed", {true, false, false}},
        {"all three closed", {true, true, true}},
    };
    const char* const rawLines[] = {"-E- test plugin complaint", "-D- chatter", kVersionAnswer};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRoot root;
        root.writeConfig({testPluginDir()});
        BareHost host(root, c.closed);
        if (!c.closed[0]) {
            // The host is up, past start-up, when its log is open.
            ASSERT_TRUE(waitFor([&] { return !descriptorsOn(host.pid(), root.logFile()).empty(); }));
            for (const int fd : descriptorsOn(host.pid(), root.logFile()))
                EXPECT_GT(fd, 2) << "the log took a standard descriptor's place";
            // Descriptor 1 points where standard error does; the answers have a
            // descriptor of their own, /dev/null when standard output was closed.
            const std::string fdDir = "/proc/" + std::to_string(host.pid()) + "/fd/";
            const std::string errorTarget = c.closed[2] ? "/dev/null" : root.file("host-stderr.txt");
            EXPECT_EQ(linkOf(fdDir + "2"), errorTarget);
            EXPECT_EQ(linkOf(fdDir + "1"), errorTarget);
            // The answers' descriptor is the host's own, above 2 and closed on
            // exec, on what descriptor 1 was at start; one the host was given
            // on the same file is not closed on exec.
            const std::string answerTarget = c.closed[1] ? "/dev/null" : host.answerPipe();
            std::vector<int> answers;
            for (const int fd : descriptorsOn(host.pid(), answerTarget)) {
                const int flags = flagsOf(host.pid(), fd);
                if (fd > 2 && flags >= 0 && (flags & O_CLOEXEC) != 0)
                    answers.push_back(fd);
            }
            EXPECT_EQ(answers.size(), 1u) << "answer descriptors on " << answerTarget;
            for (const int fd : answers)
                EXPECT_EQ(flagsOf(host.pid(), fd) & O_ACCMODE, O_WRONLY) << "the answers' descriptor " << fd;
            for (int fd = 1; fd < 3; ++fd)
                EXPECT_EQ(flagsOf(host.pid(), fd) & O_ACCMODE, O_WRONLY) << "descriptor " << fd;
            for (const char* request : {"testEcho Complain 1 {}", "testEcho Chatter 1 {}", "testEcho Echo 1 {\"a\":1}",
                                        "core GetApplicationVersion 1 {}"})
                ASSERT_TRUE(host.send(request)) << request;
            if (!c.closed[1]) {
                EXPECT_EQ(host.readLine(), "{\"result\": {}}");
                EXPECT_EQ(host.readLine(), "{\"result\": {}}");
                EXPECT_EQ(host.readLine(), "{\"result\": {\"a\":1}}");
                EXPECT_EQ(host.readLine(), kVersionAnswer);
            }
            host.closeInput();
        }
        EXPECT_EQ(host.wait(), 0);
        if (!c.closed[1]) {
            EXPECT_EQ(host.readLine(), "") << "nothing but the answers";
        }
        const std::vector<std::string> log = readLines(root.logFile());
        EXPECT_FALSE(log.empty());
        for (const char* raw : rawLines)
            EXPECT_EQ(std::count(log.begin(), log.end(), raw), 0) << "raw lines in the log: " << raw;
        const std::string errors = host.errorText();
        if (!c.closed[2] && !c.closed[0]) {
            // Standard output points at standard error: both plugin lines land there.
            EXPECT_NE(errors.find("-E- test plugin complaint\n"), std::string::npos);
            EXPECT_NE(errors.find("-D- chatter\n"), std::string::npos);
            EXPECT_EQ(errors.find(kVersionAnswer), std::string::npos);
        }
    }
}
