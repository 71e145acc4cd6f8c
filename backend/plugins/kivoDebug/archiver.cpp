#include "backend/plugins/kivoDebug/archiver.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend/common/src/whole_append.h"

extern char** environ;

namespace archiver {

namespace {

const size_t kMaxDiagnostic = 512;

// The first line of what tar (or gzip under it) says on its standard error that
// holds more than blanks, up to a bound: gzip's complaint about a full disk comes
// after an empty line.
std::string drain(int fd)
{
    std::string text;
    bool lineDone = false;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Read on to the end all the same: tar must never block on a full pipe.
        for (ssize_t i = 0; i < n && !lineDone; ++i) {
            const char c = buf[i];
            if (c == '\n' || c == '\r') {
                lineDone = text.find_first_not_of(" \t") != std::string::npos;
                if (!lineDone) {
                    text.clear();
                }
            } else if (text.size() < kMaxDiagnostic) {
                text += c;
            }
        }
    }
    if (text.find_first_not_of(" \t") == std::string::npos) {
        text.clear();
    }
    return text;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

class ScopedFd {
public:
    explicit ScopedFd(int fd) : _fd(fd) {}
    ~ScopedFd()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

// The member list in an anonymous file, read from its start: tar reads it while we
// drain its standard error, so neither side can block the other.
int writeList(const std::string& list, std::string& reason)
{
    int fd = memfd_create("tar-members", MFD_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot start tar: ") + strerror(errno);
        return -1;
    }
    if (const int error = vantrel_ifc::writeWhole(fd, list)) {
        reason = std::string("cannot start tar: ") + strerror(error);
        ::close(fd);
        return -1;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        reason = std::string("cannot start tar: ") + strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool packTgz(int archiveFd, const std::string& dir, const std::vector<std::string>& names, std::string& reason)
{
    // The names reach tar through a NUL-separated list on its standard input, never
    // on its command line: a dump of many runs would pass the system's argument
    // limit. Names are taken verbatim: no option, no unquoting, no line splitting.
    std::string list;
    for (const std::string& name : names) {
        if (name.find('\0') != std::string::npos) {
            reason = "cannot archive a file name holding a NUL character";
            return false;
        }
        list += name;
        list += '\0';
    }
    std::vector<std::string> args = {"tar",          "--create",           "--gzip", "--force-local",
                                     "--file=-",     "--directory=" + dir, "--null", "--verbatim-files-from",
                                     "--no-unquote", "--files-from=-"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    const ScopedFd listFd(writeList(list, reason));
    if (listFd.get() < 0) {
        return false;
    }
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        reason = std::string("cannot start tar: ") + strerror(errno);
        return false;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, listFd.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, archiveFd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // The child starts with no blocked signals and default dispositions, whatever
    // the host and the signal deferral have installed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "tar", &setup.actions, &setup.attr, argv.data(), environ);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(errPipe[0]);
        reason = std::string("cannot start tar: ") + strerror(rc);
        return false;
    }
    const std::string diagnostic = drain(errPipe[0]);
    ::close(errPipe[0]);

    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        reason = std::string("cannot wait for tar: ") + strerror(errno);
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    if (WIFEXITED(status)) {
        // exec failure inside the child shows as 127
        reason = "tar exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        reason = "tar ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        reason = "tar ended abnormally";
    }
    if (!diagnostic.empty()) {
        reason += ": " + diagnostic;
    }
    return false;
}

}  // namespace archiver
