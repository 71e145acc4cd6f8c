// Bounded waits for child processes. A child that has not ended within its
// bound is killed (SIGKILL) and the wait says what it waited for, so a hang
// fails the test that started the child instead of holding the suite until
// ctest's limit. Every bound is plain (tests/support/time_bound.h).
//
//   const vantrel_test::ChildEnd end = vantrel_test::reapChild(pid, "the writer", std::chrono::seconds(10));
//   EXPECT_TRUE(end.exitedWith(0)) << end.text();
//
//   vantrel_test::Program tar;
//   tar.argv = {"/bin/tar", "--list", "--file=" + path};
//   const vantrel_test::ProgramRun run = vantrel_test::runProgram(tar);  // run.output, run.end
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/time_bound.h"

namespace vantrel_test {

// How a child ended, from its waitpid status: "exited with status 3",
// "ended by signal 9 (Killed)".
std::string endText(int status);

// Whom a child that ran out of time is killed with: itself, or the process
// group it leads (a script and the programs it started).
enum class KillScope { Process, Group };

// Waits until the child `pid` has ended, without reaping it: the pid stays the
// caller's, so a kill another thread sends cannot reach a stranger. A child
// still running when the deadline passes is killed and waited for; the result
// then says "<what> (pid N) did not end within <bound> and was killed".
WaitResult awaitEnd(pid_t pid, const std::string& what, const Deadline& deadline, KillScope scope = KillScope::Process);

struct ChildEnd {
    WaitResult ended = WaitResult::met();  // ran out: the child was killed
    int status = 0;                        // waitpid's
    bool exitedWith(int code) const;
    bool endedBy(int signal) const;
    // endText(status), after what ran out when the child was killed.
    std::string text() const;
};

// awaitEnd, then reaps the child; a child that had to be killed fails the test
// with what ran out.
ChildEnd reapChild(pid_t pid, const std::string& what, Bound bound, KillScope scope = KillScope::Process);
ChildEnd reapChild(pid_t pid, const std::string& what, const Deadline& deadline, KillScope scope = KillScope::Process);

// Reads `fd` to its end, appending to `text`; runs out when the deadline
// passes first ("the output of <what> did not end within <bound>"). Given the
// child that writes it, also stops once that child has ended and nothing more
// is there: a process it left behind may hold the descriptor open.
WaitResult readToEnd(int fd, std::string& text, const Deadline& deadline, const std::string& what, pid_t writer = -1);

// A program to run to its end: its standard input is /dev/null, its standard
// output (and error) are collected.
struct Program {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // "NAME=value" in place of an inherited NAME; a bare "NAME" removes it.
    std::vector<std::string> env;
    std::string what;  // in the failures: "the program <argv[0]>" unless set
    Bound bound = std::chrono::seconds(60);
    bool separateErrors = false;  // standard error in `errors` instead of `output`
    bool ownGroup = false;        // leads a process group, killed whole when it runs out
};

struct ProgramRun {
    ChildEnd end;  // a program that could not be started exited with 127
    std::string output;
    std::string errors;
};

// Runs the program to its end within its bound; one that runs out is killed,
// which fails the test.
ProgramRun runProgram(const Program& program);

}  // namespace vantrel_test
