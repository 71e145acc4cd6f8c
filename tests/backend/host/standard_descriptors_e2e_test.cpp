// The real host started without some of its standard descriptors, as a careless
// front end or a shell's `2>&-` starts it: each missing one is /dev/null, the log
// never takes one of their places, and nothing printed lands raw in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"

using namespace vantrel_test;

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
        HostOptions options;
        for (int fd = 0; fd < 3; ++fd) {
            if (c.closed[fd])
                options.closedDescriptors.push_back(fd);
        }
        HostProcess host(root, options);
        auto next = [&host] {
            std::string line;
            return host.readLine(line) ? line : std::string();
        };
        if (!c.closed[0]) {
            // The host is up, past start-up, when its log is open.
            ASSERT_TRUE(waitFor([&] { return !descriptorsOn(host.pid(), root.logFile()).empty(); }));
            for (const int fd : descriptorsOn(host.pid(), root.logFile()))
                EXPECT_GT(fd, 2) << "the log took a standard descriptor's place";
            // Descriptor 1 points where standard error does; the answers have a
            // descriptor of their own, /dev/null when standard output was closed.
            const std::string fdDir = "/proc/" + std::to_string(host.pid()) + "/fd/";
            const std::string errorTarget = c.closed[2] ? "/dev/null" : host.errorPath();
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
                host.send(request);
            if (!c.closed[1]) {
                EXPECT_EQ(next(), "{\"result\": {}}");
                EXPECT_EQ(next(), "{\"result\": {}}");
                EXPECT_EQ(next(), "{\"result\": {\"a\":1}}");
                EXPECT_EQ(next(), kVersionAnswer);
            }
            host.closeInput();
        }
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << host.endText();
        if (!c.closed[1]) {
            EXPECT_EQ(next(), "") << "nothing but the answers";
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
