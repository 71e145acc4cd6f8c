#include "backend/host/response_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "backend/common/src/whole_append.h"

namespace {

int g_responseFd = STDOUT_FILENO;
std::mutex g_responseMutex;

}  // namespace

void keepResponseChannel()
{
    const int responses = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (responses < 0)
        return;  // no standard output: there is nothing to keep
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // No standard error either: what is printed goes nowhere.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            if (null >= 0)
                close(null);
            close(responses);
            return;
        }
        close(null);
    }
    g_responseFd = responses;
}

void writeResponseLine(const std::string& line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(g_responseMutex);
        error = vantrel_ifc::writeWhole(g_responseFd, text);
    }
    // The write raised SIGPIPE on this thread, which keeps it blocked; hand it
    // to the process so that the signal thread ends the process by it.
    if (error == EPIPE)
        kill(getpid(), SIGPIPE);
}
