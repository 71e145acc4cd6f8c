// The bounded waits for child processes: a child that outlives its bound is
// killed and the one failure says what was waited for; a program's process
// group goes with it, so nothing it started outlives the test.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/child_wait.h"

using namespace vantrel_test;

namespace {

const Bound kShort = milliseconds(1000);

// The failures `call` adds, each one's message.
std::vector<std::string> failuresOf(const std::function<void()>& call)
{
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        call();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < failures.size(); ++i)
        messages.push_back(failures.GetTestPartResult(i).message());
    return messages;
}

// True once the process is gone or a zombie: it runs no more.
bool runsNoMore(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return !stat || close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

TEST(ChildWait, AChildThatOutlivesItsBoundIsKilledAndNamed)
{
    struct Case {
        const char* name;
        std::function<ChildEnd()> wait;  // starts the child (its pid in `pid`) and waits
        std::string named;               // what the failure names, before " (pid "
    };
    pid_t pid = -1;
    const Case cases[] = {
        {"a forked child",
         [&] {
             pid = fork();
             if (pid == 0) {
                 pause();
                 _exit(0);
             }
             return reapChild(pid, "the paused child", kShort);
         },
         "the paused child"},
        {"a program",
         [&] {
             Program sleeper;
             sleeper.argv = {"/bin/sh", "-c", "echo $$; exec sleep 1000"};
             sleeper.bound = kShort;
             const ProgramRun run = runProgram(sleeper);
             pid = run.output.empty() ? -1 : std::stoi(run.output);
             return run.end;
         },
         "the program /bin/sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildEnd end;
        const std::vector<std::string> failures = failuresOf([&] { end = c.wait(); });
        ASSERT_EQ(failures.size(), 1u);
        const std::string said =
            c.named + " (pid " + std::to_string(pid) + ") did not end within " + kShort.text() + " and was killed";
        EXPECT_NE(failures[0].find(said), std::string::npos) << failures[0];
        EXPECT_FALSE(end.ended);
        EXPECT_TRUE(end.endedBy(SIGKILL)) << end.text();
        EXPECT_EQ(end.text(), said + ", ended by signal 9 (Killed)");
    }
}

// A script that ends while a program it started holds its output: the run
// ends with the script, and the program goes with the script's group.
TEST(ChildWait, WhatAProgramLeavesInItsGroupGoesWithIt)
{
    Program script;
    script.argv = {"/bin/sh", "-c", "sleep 1000 & echo $!"};
    script.ownGroup = true;
    const ProgramRun run = runProgram(script);
    EXPECT_TRUE(run.end.exitedWith(0)) << run.end.text();
    ASSERT_FALSE(run.output.empty());
    const pid_t left = std::stoi(run.output);
    EXPECT_TRUE(waitFor([&] { return runsNoMore(left); })) << "the script's sleep " << left << " still runs";
}

TEST(ChildWait, AProgramGetsItsOutputErrorsAndEnvironment)
{
    Program program;
    program.argv = {"/bin/sh", "-c", "echo \"out $CHILD_WAIT_SET ${CHILD_WAIT_GONE-unset}\"; echo err >&2; exit 3"};
    program.env = {"CHILD_WAIT_SET=given", "CHILD_WAIT_GONE"};
    setenv("CHILD_WAIT_GONE", "inherited", 1);
    program.separateErrors = true;
    const ProgramRun apart = runProgram(program);
    program.separateErrors = false;
    const ProgramRun together = runProgram(program);
    unsetenv("CHILD_WAIT_GONE");
    EXPECT_TRUE(apart.end.exitedWith(3)) << apart.end.text();
    EXPECT_EQ(apart.output, "out given unset\n");
    EXPECT_EQ(apart.errors, "err\n");
    EXPECT_EQ(together.output, "out given unset\nerr\n");
    EXPECT_EQ(together.errors, "");
}

}  // namespace
