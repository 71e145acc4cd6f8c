#include "backend/host/response_writer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

void writeResponseLine(const std::string& line)
{
    flockfile(stdout);
    errno = 0;
    // The stream's buffer joins the line and its line feed into one write.
    bool failed =
        fwrite_unlocked(line.data(), 1, line.size(), stdout) != line.size() || fputc_unlocked('\n', stdout) == EOF;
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
