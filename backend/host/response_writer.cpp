#include "backend/host/response_writer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

void writeResponseLine(const std::string& line) {
    std::string whole = line;
    whole += '\n';
    flockfile(stdout);
    errno = 0;
    size_t written = fwrite_unlocked(whole.data(), 1, whole.size(), stdout);
    bool failed = written != whole.size();
    if (fflush_unlocked(stdout) != 0)
        failed = true;
    const bool brokenPipe = failed && errno == EPIPE;
    if (failed)
        clearerr_unlocked(stdout);
    funlockfile(stdout);
    // The write raised SIGPIPE on this thread, which keeps it blocked; hand it
    // to the process so that the signal thread ends the process by it.
    if (brokenPipe)
        kill(getpid(), SIGPIPE);
}
