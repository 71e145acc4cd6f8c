// End-to-end harness: drives the real vantrel-backend over pipes.
//
//   vantrel_test::HostRoot root;                       // temporary root
//   root.writeConfig({vantrel_test::testPluginDir()}); // ini, logger properties, work dir
//   vantrel_test::HostProcess host(root);              // started in the root
//   Json::Value answer = vantrel_test::parseJson(host.request("core GetApplicationVersion 1 {}"));
//   host.closeInput();
//   vantrel_test::ExitStatus status = host.wait();     // status.exited, status.code, status.signal
//
// Every wait for the host is bounded: a request it does not take or answer in
// time kills it (SIGKILL) and throws HostEnded naming the request, and a host
// that does not end in time when waited for is killed, so a hang fails the
// test instead of blocking the suite. A watchdog kills a host that outlives its
// time limit besides. Every bound here is plain: the waits scale it
// (tests/support/time_bound.h).
//
// A request to a host that has ended throws HostEnded, which ends the test at
// once with one failure that says how the host ended; the waits for a job
// stop with it, instead of asking a dead host again until their bounds run out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "backend/host/thread_manager.h"
#include "tests/support/time_bound.h"

namespace vantrel_test {

using std::chrono::milliseconds;

// build/bin/vantrel-backend of this build tree.
std::string hostProgram();
// Plugin directory of the test plugins built in the tree: <dir>/<m>/<m>.so.
std::string testPluginDir();

// A temporary directory, removed with everything in it on destruction:
// vantrel_core.ini, vantrel_logging.properties, the log file "vantrel.log"
// and the work directory "work" (reports under "work/jobs").
class HostRoot {
public:
    HostRoot();
    ~HostRoot();
    HostRoot(const HostRoot&) = delete;
    HostRoot& operator=(const HostRoot&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    std::string workDir() const { return file("work"); }
    std::string jobsDir() const { return file("work/jobs"); }
    std::string logFile() const { return file("vantrel.log"); }

    // A complete configuration: tmp_files, logging_properties (level DEBUG)
    // and the plugin directories as one quoted ';'-separated search_path.
    void writeConfig(const std::vector<std::string>& pluginDirs);
    // vantrel_core.ini with exactly this text.
    void writeIni(const std::string& text) const;
    // The logger properties file the full configuration names.
    void writeLoggerProperties() const;
    std::string readLog() const;

private:
    std::string _path;
};

struct ExitStatus {
    bool exited = false;  // ended by exit(): `code` holds the status
    int code = -1;
    int signal = 0;         // ended by this signal
    bool timedOut = false;  // did not end in time and was killed
};

// Thrown by send(), readLine() and request() the first time they find the host
// ended, or end it because it did not take or answer a request in time; gtest
// reports it as the test's failure. Later calls to that host do nothing.
class HostEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HostOptions {
    // The program started: hostProgram() unless set (an installed host).
    std::string program;
    // VANTREL_BACKEND_ROOT_DIR: the root's path unless set here.
    bool setRootDirEnv = true;
    std::string rootDirEnv;  // used when not empty
    // Working directory: the root unless set.
    std::string workingDir;
    std::vector<std::string> extraEnv;  // "NAME=value", in place of an inherited NAME
    // Standard descriptors (0, 1, 2) the host starts without, as a shell's
    // `2>&-` starts it. Without 1 the host's answers are not read: readLine()
    // gives none.
    std::vector<int> closedDescriptors;
    // The host's umask (0 to 0777): the test's own when -1.
    int umask = -1;
    Bound watchdog = milliseconds(60000);
};

class HostProcess {
public:
    explicit HostProcess(const HostRoot& root, const HostOptions& options = HostOptions());
    ~HostProcess();  // kills the host when it still runs
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return _pid; }

    // Writes the line and a line feed to the host's standard input; throws
    // HostEnded when the host has ended, and kills the host and throws
    // HostEnded when it does not take the line within the bound.
    void send(const std::string& line, Bound bound = milliseconds(10000));
    // The next line of the host's standard output; false when the output ended
    // or the host ended (lines it wrote before it ended are still read). When
    // no line comes within the bound the host is killed and HostEnded names the
    // oldest request sent and not yet answered.
    bool readLine(std::string& line, Bound bound = milliseconds(10000));
    // send() then readLine(); throws HostEnded when the host has ended or did
    // not answer in time; an answer missing because the host closed its output
    // fails the test (naming the request) and gives "".
    std::string request(const std::string& line, Bound bound = milliseconds(10000));
    // End of input for the host.
    void closeInput();
    // Closes our end of the host's standard output (its next write gets SIGPIPE).
    void closeOutput();
    void sendSignal(int sig);
    // True once the host has ended (it stays to be reaped by wait()).
    bool hasEnded();
    // Waits for the host to end; kills it when it does not end in time, which
    // fails the test (naming the host and the bound).
    ExitStatus wait(Bound bound = milliseconds(20000));
    // What the host wrote on standard error so far, and the file it goes to.
    std::string errorText() const;
    const std::string& errorPath() const { return _stderrPath; }
    // The pipe the host's answers come through, as /proc names it
    // ("pipe:[1234]"); empty once our end is closed.
    std::string answerPipe() const;
    // How the host ended: "exited with status 3", "ended by signal 9 (Killed)";
    // empty while it runs.
    std::string endText();
    // True once HostEnded was thrown: later calls to this host do nothing.
    bool endReported() const { return _endReported; }

private:
    void watchdogLoop(Bound limit);
    // Throws HostEnded once, when the host has ended or ends within `grace`
    // (its output or input may close a moment before it can be waited for).
    void throwIfEnded(Bound grace);
    // Kills the host that did not take or answer a request in time and throws
    // HostEnded with `why`.
    [[noreturn]] void giveUp(const std::string& why);
    // HostEnded's text: `why`, the end of the host's standard error after it.
    std::string endedText(std::string why);

    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    std::string _stderrPath;
    std::string _pending;
    // The requests sent whose answers are not read yet, oldest first.
    std::deque<std::string> _unanswered;
    bool _outputEnded = false;  // the host's standard output reached its end
    bool _endReported = false;  // HostEnded was thrown
    bool _killedByWatchdog = false;
    bool _reaped = false;
    ExitStatus _status;
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    std::thread _watchdog;
};

// True for a report line with a final status ("Complete", "Terminated", "Killed").
bool isFinalLine(const Json::Value& line);
// The "jobToken" of a job request's answer {"result": {"jobToken": ...}}.
std::string jobToken(const std::string& answer);
// The report lines of a job so far, read through GetApplicationJobStatus
// (startIdx 1); an error answer gives null.
Json::Value jobReport(HostProcess& host, const std::string& token);
// Polls GetApplicationJobStatus until the report's last line has a final status
// ("Complete", "Terminated", "Killed") and gives all its lines. `stall` bounds the
// wait for each new line, so a long job that reports goes on being waited for;
// a job that stops reporting fails the test (null).
Json::Value waitForJobEnd(HostProcess& host, const std::string& token, Bound stall = milliseconds(20000));
// The lines of a report file read directly, each parsed.
Json::Value reportFileLines(const std::string& path);

// The most threads a host has: its job threads (the pool's bound), its main
// thread, its signal thread and the thread that repeats cancellations.
constexpr size_t kHostThreadBound = ThreadManager::kMaxJobThreads + 3;
// The number of threads of a running process, from /proc.
size_t threadCount(pid_t pid);
// The files in `dir` that a running process holds open, from /proc: the
// targets of its descriptors (" (deleted)" after a file that is gone).
std::vector<std::string> filesOpenIn(pid_t pid, const std::string& dir);

// Parses JSON text; a parse failure fails the test and gives null.
Json::Value parseJson(const std::string& text);
// The lines of a text file; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
// Writes a file (for gate files and fixtures).
void writeFile(const std::string& path, const std::string& text);

}  // namespace vantrel_test
