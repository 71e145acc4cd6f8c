/*
 * Tries the open in a forked child that drops to nobody, so the test process keeps its own ids;
 * the errno comes back as the exit status.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/child_wait.h"

namespace vantrel_test {

int openErrorAsNobody(const std::string& path, int flags)
{
    const char* const name = path.c_str();
    const pid_t pid = fork();
    // Groups go first: after setuid the child could no longer change them.
    if (pid == 0) {
        // Only async-signal-safe calls: the test may have threads.
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0)
            _exit(255);
        // O_NONBLOCK keeps a FIFO without a peer from holding the open up.
        const int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, 0600);
        // EACCES, 13, exits as 13; 255 stays reserved for a failed change of user.
        _exit(fd >= 0 ? 0 : (errno > 0 && errno < 255 ? errno : 254));
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    const ChildEnd end = reapChild(pid, "the open as nobody of " + path, std::chrono::seconds(10));
    if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) == 255) {
        ADD_FAILURE() << "the open as nobody of " << path << ": " << end.text();
        return -1;
    }
    return WEXITSTATUS(end.status);
}

}  // namespace vantrel_test
