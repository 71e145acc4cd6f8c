// Runs a test scenario in a forked child, for process-wide state that can be
// set only once (logging, the report manager). The child's standard output is
// handed back; the child is killed when it outlives its bound (plain, scaled by
// the run's time factor).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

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
    char buf[4096];
    for (;;) {
        const std::chrono::milliseconds left = deadline.left();
        if (left.count() <= 0) {
            result.timedOut = true;
            result.output += "\n[the child did not end within " + bound.text() + " and was killed]";
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0)
            continue;
        if (ready == 0)
            continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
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
