/*
 * Runs programs and waits for child processes under a deadline, so that a hung child becomes a
 * reported failure instead of a hung test. awaitEnd watches a child without reaping it and kills
 * it when the deadline passes; reap then collects the status. runProgram joins the steps in a
 * fixed order: fork, drain the pipes, await the end, kill what is left of the group, reap. The pid
 * has to stay unreaped until that last step, because the kills address it by number. reapChild and
 * runProgram record a failed wait as a test failure, while awaitEnd and readToEnd only return it.
 */
#include "tests/support/child_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantrel_test {

namespace {

// WNOWAIT leaves an ended child as a zombie, so its pid is not reused and a later waitpid still
// gets the status. A wait that cannot succeed, such as ECHILD, also returns true, with error set.
bool hasEnded(pid_t pid, int& error)
{
    siginfo_t info;
    // With WNOHANG, waitid succeeds even when the child still runs; the zeroed si_pid then differs
    // from pid.
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        error = errno;
        return error != EINTR;
    }
    return info.si_pid == pid;
}

void killChild(pid_t pid, KillScope scope)
{
    // The group may not exist yet if the child has not reached its setpgid, so the child is also
    // killed by its own pid.
    if (scope == KillScope::Group)
        kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

std::string name(pid_t pid, const std::string& what)
{
    return what + " (pid " + std::to_string(pid) + ")";
}

// The environment of a Program: the inherited one with its changes.
std::vector<std::string> environmentOf(const Program& program)
{
    // An entry without '=' is its own name. With changes {"A=1", "B"}, inherited A and B are both
    // dropped and only "A=1" is added back, so a bare name unsets a variable.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const bool changed = std::any_of(program.env.begin(), program.env.end(),
                                         [&](const std::string& c) { return nameOf(c) == nameOf(entry); });
        if (!changed)
            env.push_back(entry);
    }
    for (const std::string& c : program.env) {
        if (c.find('=') != std::string::npos)
            env.push_back(c);
    }
    return env;
}

// The pointers lead into the strings' own buffers: the vector must outlive them and stay
// unchanged. The closing null is what execve needs to find the end.
std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string endText(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

WaitResult awaitEnd(pid_t pid, const std::string& what, const Deadline& deadline, KillScope scope)
{
    int error = 0;
    // The child is looked at before the clock, so one that has already ended counts as met even
    // after the deadline.
    while (!hasEnded(pid, error)) {
        if (deadline.passed()) {
            killChild(pid, scope);
            siginfo_t info;
            // Without WNOHANG this blocks until the killed child is a zombie, still leaving it to
            // be reaped.
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            return WaitResult::ranOut(name(pid, what) + " did not end within " + deadline.bound().text() +
                                      " and was killed");
        }
        pauseBetweenLooks();
    }
    if (error != 0)
        return WaitResult::ranOut("cannot wait for " + name(pid, what) + ": " + std::strerror(error));
    return WaitResult::met();
}

bool ChildEnd::exitedWith(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildEnd::endedBy(int signal) const
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::string ChildEnd::text() const
{
    return ended ? endText(status) : ended.text() + ", " + endText(status);
}

ChildEnd reapChild(pid_t pid, const std::string& what, Bound bound, KillScope scope)
{
    return reapChild(pid, what, Deadline(bound), scope);
}

namespace {

ChildEnd reap(pid_t pid, const std::string& what, const Deadline& deadline, KillScope scope)
{
    ChildEnd end;
    end.ended = awaitEnd(pid, what, deadline, scope);
    while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace

ChildEnd reapChild(pid_t pid, const std::string& what, const Deadline& deadline, KillScope scope)
{
    const ChildEnd end = reap(pid, what, deadline, scope);
    if (!end.ended)
        ADD_FAILURE() << end.text();
    return end;
}

namespace {

// Reads every descriptor to its end into its text, within the deadline (as readToEnd).
WaitResult drain(const std::vector<std::pair<int, std::string*>>& sources, const Deadline& deadline,
                 const std::string& what, pid_t child)
{
    // open and texts run in parallel: index i in both is the same source, so they are erased
    // together.
    std::vector<pollfd> open;
    std::vector<std::string*> texts;
    for (const auto& source : sources) {
        open.push_back({source.first, POLLIN, 0});
        texts.push_back(source.second);
    }
    while (!open.empty()) {
        const milliseconds left = deadline.left();
        if (left.count() <= 0)
            return WaitResult::ranOut("the output of " + what + " did not end within " + deadline.bound().text());
        int error = 0;
        // Looked up before the poll: once the child has ended, all it wrote is already in the
        // pipes, and an empty poll means nothing of it is lost. Asked afterwards, output written
        // in between could be missed. The 100 ms cap lets the end be noticed while a descendant
        // silently holds a pipe open; 250 ms left gives waits of 100, 100 and 50.
        const bool ended = child > 0 && hasEnded(child, error);
        const int ready =
            poll(open.data(), open.size(), ended ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (ready == 0 && ended)
            break;
        if (ready < 0 && errno != EINTR)
            return WaitResult::ranOut("cannot read the output of " + what + ": " + std::strerror(errno));
        // Backwards, so that erasing entry i does not shift those still to be visited.
        for (size_t i = open.size(); ready > 0 && i-- > 0;) {
            // Any event leads to a read, since a hangup may come without POLLIN and the read then
            // returns 0 for the end.
            if (open[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(open[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return WaitResult::met();
}

}  // namespace

// With a writer of 0 or less, only end of file, a failure or the deadline stops the reading.
WaitResult readToEnd(int fd, std::string& text, const Deadline& deadline, const std::string& what, pid_t writer)
{
    return drain({{fd, &text}}, deadline, what, writer);
}

ProgramRun runProgram(const Program& program)
{
    ProgramRun run;
    const std::string what = program.what.empty() ? "the program " + program.argv.at(0) : program.what;
    // Everything the child uses is made before the fork: a child of a threaded
    // program may not allocate before its exec.
    std::vector<std::string> env = environmentOf(program), argv = program.argv;
    const std::vector<char*> envp = pointersTo(env), args = pointersTo(argv);
    int out[2], err[2] = {-1, -1};
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Close-on-exec keeps the original descriptors out of the program; the copies dup2 makes on 0,
    // 1 and 2 lack the flag and survive.
    if (in < 0 || pipe2(out, O_CLOEXEC) != 0 || (program.separateErrors && pipe2(err, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "cannot start " << what << ": " << std::strerror(errno);
        // The wait status of an exit with 127, the same code the child gives when execve fails.
        run.end.status = 127 << 8;
        return run;
    }
    const Deadline deadline(program.bound);
    const pid_t pid = fork();
    if (pid == 0) {
        if (program.ownGroup)
            setpgid(0, 0);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(program.separateErrors ? err[1] : out[1], 2);
        execve(args[0], args.data(), envp.data());
        // _exit, not exit: the child must not flush stdio buffers or run exit handlers copied from
        // the parent.
        _exit(127);
    }
    if (pid > 0 && program.ownGroup)
        setpgid(pid, pid);  // as the child does: a kill of the group may come before the child's own call
    close(in);
    // While the parent holds a write end, the pipes never reach end of file.
    close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << what << ": " << std::strerror(errno);
        run.end.status = 127 << 8;
    } else {
        std::vector<std::pair<int, std::string*>> sources = {{out[0], &run.output}};
        if (err[0] >= 0)
            sources.push_back({err[0], &run.errors});
        // Ends with the program, or when the deadline passes: then the
        // program is killed.
        const WaitResult read = drain(sources, deadline, what, pid);
        const KillScope scope = program.ownGroup ? KillScope::Group : KillScope::Process;
        // If the drain used up the deadline, this kills a program that still runs at once.
        const WaitResult ended = awaitEnd(pid, what, deadline, scope);
        // What the program left behind in its group goes with it; the
        // unreaped leader still holds the group's number.
        if (program.ownGroup)
            kill(-pid, SIGKILL);
        run.end = reap(pid, what, deadline, scope);
        // A program that did not end outranks incomplete output; if it ended, the result of the
        // reading is reported.
        run.end.ended = ended ? read : ended;
        if (!run.end.ended)
            ADD_FAILURE() << run.end.text();
    }
    close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    return run;
}

}  // namespace vantrel_test
