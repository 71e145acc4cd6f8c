// VANTREL_TEST_TIME_FACTOR reaches the bounds: this program runs itself with
// the variable set and reads what a bound, its text and a deadline say there.
// A value that is no positive number ends the program instead of waiting less.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/time_bound.h"

extern char** environ;

using namespace vantrel_test;

namespace {

// What the child prints: one line each.
TEST(TimeBoundChild, DISABLED_SaysItsBounds)
{
    const Bound second(std::chrono::seconds(1));
    const Deadline hour(Bound(std::chrono::hours(1)));
    std::printf("scaled=%lld\ntext=%s\nhour_left_s=%lld\n", static_cast<long long>(second.scaled().count()),
                second.text().c_str(), static_cast<long long>(hour.left().count() / 1000));
    std::fflush(stdout);
}

struct Child {
    std::string output;  // standard output and error
    int status = -1;     // from waitpid
};

// Runs the child test with the variable set to `factor` (unset for null).
Child runChild(const char* factor)
{
    Child child;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VANTREL_TEST_TIME_FACTOR=", 25) != 0)
            env.push_back(*e);
    }
    if (factor)
        env.push_back(std::string("VANTREL_TEST_TIME_FACTOR=") + factor);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe", filter = "--gtest_filter=TimeBoundChild.DISABLED_SaysItsBounds",
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&program[0], &filter[0], &disabled[0], nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return child;
    }
    const Deadline deadline(std::chrono::seconds(20));
    for (;;) {
        pollfd pfd = {out[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(deadline.left().count()));
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[4096];
        const ssize_t n = ready > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        child.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (!waitFor([&] { return waitpid(pid, &child.status, WNOHANG) == pid; }, std::chrono::seconds(20))) {
        ADD_FAILURE() << "the child did not end; its output: " << child.output;
        kill(pid, SIGKILL);
        waitpid(pid, &child.status, 0);
    }
    return child;
}

// The value after "<name>=" on a line of its own in the output.
std::string value(const std::string& output, const std::string& name)
{
    const std::string lines = "\n" + output;
    const size_t at = lines.find("\n" + name + "=");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + name.size() + 2;
    return lines.substr(start, lines.find('\n', start) - start);
}

TEST(TimeFactor, ScalesEveryBoundAndItsText)
{
    const Child base = runChild("1");
    ASSERT_TRUE(WIFEXITED(base.status) && WEXITSTATUS(base.status) == 0) << base.output;
    const long long plainScaled = std::stoll(value(base.output, "scaled"));

    struct Case {
        const char* factor;  // null: unset
        double times;        // of the bounds with factor 1
        const char* shown;   // in the bound's text
    };
    const Case cases[] = {
        {nullptr, 1, "1"}, {"", 1, "1"}, {"1", 1, "1"}, {"4", 4, "4"}, {"2.5", 2.5, "2.5"}, {"0.5", 0.5, "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor ? std::string("\"") + c.factor + "\"" : std::string("unset"));
        const Child child = runChild(c.factor);
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
        const long long scaled = std::stoll(value(child.output, "scaled"));
        EXPECT_EQ(scaled, static_cast<long long>(plainScaled * c.times)) << child.output;
        const std::string text = value(child.output, "text");
        EXPECT_EQ(text.rfind(std::to_string(scaled) + " ms (plain 1000 ms x factor ", 0), 0u) << text;
        EXPECT_NE(text.find(std::string(", VANTREL_TEST_TIME_FACTOR ") + c.shown + ")"), std::string::npos) << text;
        // A deadline an hour from now lies the scaled hour ahead (a tenth of it
        // left for the time the child took to get there).
        const long long hourScaled = 3600 * scaled / 1000;
        const long long left = std::stoll(value(child.output, "hour_left_s"));
        EXPECT_LE(left, hourScaled) << child.output;
        EXPECT_GT(left, hourScaled * 9 / 10) << child.output;
    }
}

TEST(TimeFactor, AValueThatIsNoPositiveNumberEndsTheProgram)
{
    for (const char* factor : {"0", "-2", "abc", "3x", "inf", "nan", "1e400"}) {
        SCOPED_TRACE(factor);
        const Child child = runChild(factor);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 2) << child.output;
        EXPECT_NE(child.output.find(std::string("VANTREL_TEST_TIME_FACTOR=") + factor + " is not a positive number"),
                  std::string::npos)
            << child.output;
    }
}

}  // namespace
