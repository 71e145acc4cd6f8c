// Runs a test scenario in a forked child, for process-wide state that can be
// set only once (logging, the report manager). The child's standard output is
// handed back; the child is killed when it outlives its bound (plain, scaled by
// the run's time factor).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

struct ChildResult {
    bool exitedNormally = false;
    int exitCode = -1;
    bool timedOut = false;
    int termSignal = 0;  // the signal that ended the child, if one did
    std::string output;
};

inline ChildResult runInChild(const std::function<void()>& body, vantrel_test::Bound bound = std::chrono::seconds(60))
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        try {
            body();
        } catch (const std::exception& e) {
            std::printf("uncaught exception: %s\n", e.what());
            std::fflush(stdout);
            _exit(3);
        }
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    const vantrel_test::Deadline deadline(bound);
    vantrel_test::readToEnd(fds[0], result.output, deadline, "the child", pid);
    close(fds[0]);
    const vantrel_test::ChildEnd end = vantrel_test::reapChild(pid, "the child", deadline);
    if (!end.ended) {
        result.timedOut = true;
        result.output += "\n[" + end.ended.text() + "]";
    }
    const int status = end.status;
    result.exitedNormally = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Asserts that the child ended on its own with exit code 0 and returns its output.
#define EXPECT_CHILD_OK(result)                                                                              \
    do {                                                                                                     \
        EXPECT_FALSE((result).timedOut) << "child timed out: " << (result).output;                           \
        EXPECT_TRUE((result).exitedNormally) << "signal " << (result).termSignal << ": " << (result).output; \
        EXPECT_EQ((result).exitCode, 0) << (result).output;                                                  \
    } while (0)
