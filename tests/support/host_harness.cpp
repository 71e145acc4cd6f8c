/*
 * Runs the host program in a scratch directory and exchanges lines with it over pipes, each step
 * bounded so that a stuck host fails its test. A request is queued in _unanswered and written by
 * send, then readLine takes one line and drops the oldest queued request. A host that died or had
 * to be killed is reported by a HostEnded exception; _endReported then turns further sends and
 * requests into no-ops. The watchdog thread and the test's thread share _finished under _mutex,
 * and the pid is reaped only after that flag is set. The free functions read answers, job reports
 * and /proc.
 */
#include "tests/support/host_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/support/child_wait.h"

extern char** environ;

namespace vantrel_test {

namespace fs = std::filesystem;

std::string hostProgram()
{
    return VANTREL_HOST_PROGRAM;
}
std::string testPluginDir()
{
    return VANTREL_TEST_PLUGIN_DIR;
}

// ---- HostRoot ----

HostRoot::HostRoot()
{
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "vantrel-host-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

HostRoot::~HostRoot()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(_path, ec);
}

void HostRoot::writeConfig(const std::vector<std::string>& pluginDirs)
{
    // Two directories "a" and "b" become "a;b".
    std::string searchPath;
    for (size_t i = 0; i < pluginDirs.size(); ++i)
        searchPath += (i ? ";" : "") + pluginDirs[i];
    writeIni("[path]\ntmp_files = " + workDir() + "\nlogging_properties = " + file("vantrel_logging.properties") +
             "\n[plugin]\nsearch_path = \"" + searchPath + "\"\n");
    writeLoggerProperties();
}

void HostRoot::writeIni(const std::string& text) const
{
    writeFile(file("vantrel_core.ini"), text);
}

void HostRoot::writeLoggerProperties() const
{
    writeFile(file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + logFile() + "\n");
}

std::string HostRoot::readLog() const
{
    std::ifstream in(logFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- HostProcess ----

HostProcess::HostProcess(const HostRoot& root, const HostOptions& options)
{
    // The object's address keeps apart the error files of hosts that run on one root at the same
    // time.
    _stderrPath = root.file("host-stderr-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt");
    // A variable the options set replaces the inherited one: of two entries of
    // one name, getenv would see the inherited one first.
    auto setByOptions = [&](const char* entry) {
        const char* eq = std::strchr(entry, '=');
        // For "PATH=/bin" the length is 4, so an option "PATH=/x" matches while "PATHS=/x" does
        // not, its fifth character not being '='.
        const size_t nameLength = eq ? static_cast<size_t>(eq - entry) : std::strlen(entry);
        for (const std::string& e : options.extraEnv) {
            if (e.size() > nameLength && e[nameLength] == '=' && e.compare(0, nameLength, entry, nameLength) == 0)
                return true;
        }
        return false;
    };
    // An inherited VANTREL_BACKEND_ROOT_DIR is dropped even when the options set none, so the
    // environment of the test run cannot point the host elsewhere.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VANTREL_BACKEND_ROOT_DIR=", 25) != 0 && !setByOptions(*e))
            env.push_back(*e);
    }
    if (options.setRootDirEnv)
        env.push_back("VANTREL_BACKEND_ROOT_DIR=" + (options.rootDirEnv.empty() ? root.path() : options.rootDirEnv));
    env.insert(env.end(), options.extraEnv.begin(), options.extraEnv.end());
    // These pointers lead into the strings of env, which must not change from here to the exec.
    // All of it is built before the fork because the child may not allocate.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = options.program.empty() ? hostProgram() : options.program;
    char* argv[] = {&program[0], nullptr};
    const std::string cwd = options.workingDir.empty() ? root.path() : options.workingDir;

    // Close-on-exec keeps these ends out of other children: a stray copy of the write end would
    // keep the host from seeing the end of its input. The copies dup2 makes in the child lose the
    // flag and survive the exec.
    int toHost[2], fromHost[2];
    if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(fromHost, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int errFd = open(_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool closed[3] = {false, false, false};
    // Entries must be 0, 1 or 2, as they index the array directly.
    for (const int fd : options.closedDescriptors)
        closed[fd] = true;
    const int given[3] = {toHost[0], fromHost[1], errFd};
    const int hostUmask = options.umask;
    _pid = fork();
    if (_pid == 0) {
        // Only async-signal-safe calls between fork and exec. The test's own
        // descriptors are above 2, so a descriptor given never lands on one closed.
        for (int fd = 0; fd < 3; ++fd) {
            if (closed[fd])
                close(fd);
            else
                dup2(given[fd], fd);
        }
        // Ignored signals and the signal mask outlive an exec, and this program ignores SIGPIPE
        // once it has started a host, so both are put back to the defaults.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (hostUmask >= 0)
            umask(static_cast<mode_t>(hostUmask));
        // 126 marks a working directory that could not be entered, 127 a program that could not be
        // executed.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // The parent must drop the host's ends: while it held the write end, reading would never reach
    // the end of output, and with the read end open a write to a dead host would not fail with
    // EPIPE.
    close(toHost[0]);
    close(fromHost[1]);
    close(errFd);
    _in = toHost[1];
    _out = fromHost[0];
    // The pipes of a closed descriptor lead nowhere.
    if (closed[0])
        closeInput();
    if (closed[1])
        closeOutput();
    // Written in slices within a bound: a host that stops reading must not
    // block the test in a write.
    if (_in >= 0)
        fcntl(_in, F_SETFL, fcntl(_in, F_GETFL) | O_NONBLOCK);
    // Writing to a host that has gone must fail the write, not end the test.
    signal(SIGPIPE, SIG_IGN);
    // Started last, because the thread uses _pid.
    _watchdog = std::thread(&HostProcess::watchdogLoop, this, options.watchdog);
}

HostProcess::~HostProcess()
{
    // A host nobody waited for is killed and reaped first. The thread is then released and joined
    // before the mutex and condition it uses are destroyed.
    if (!_reaped) {
        sendSignal(SIGKILL);
        wait(milliseconds(5000));
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _finished = true;
    }
    _done.notify_all();
    _watchdog.join();
    if (_in >= 0)
        close(_in);
    if (_out >= 0)
        close(_out);
}

void HostProcess::watchdogLoop(Bound limit)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // True inside only when the time ran out with the host unfinished. The lock is held again by
    // then, so wait cannot set _finished and reap the pid between this check and the kill.
    if (!_done.wait_for(lock, limit.scaled(), [this] { return _finished; })) {
        ADD_FAILURE() << "watchdog: the host had not ended within " << limit.text() << " and was killed";
        _killedByWatchdog = true;
        kill(_pid, SIGKILL);  // still our child: it is reaped only once _finished is set
    }
}

namespace {

// The last bytes of a text, where a dying program says why.
std::string tail(const std::string& text, size_t bytes)
{
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// How long a host whose pipes closed may take until it can be waited for.
constexpr milliseconds kEndGrace(5000);

// A request as a failure names it: a long one by its start.
std::string shown(const std::string& request)
{
    return request.size() <= 300 ? request
                                 : request.substr(0, 300) + "... (" + std::to_string(request.size()) + " bytes)";
}

}  // namespace

std::string HostProcess::endedText(std::string why)
{
    const std::string errors = errorText();
    if (!errors.empty())
        why += "; its standard error ends:\n" + tail(errors, 4000);
    return why;
}

// Throws HostEnded if the host ends within the grace, and otherwise returns. An end already
// reported is not reported again.
void HostProcess::throwIfEnded(Bound grace)
{
    if (_endReported || !waitFor([this] { return hasEnded(); }, grace))
        return;
    _endReported = true;
    std::string why = "the host (pid " + std::to_string(_pid) + ") has ended: " + endText();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_killedByWatchdog)
            why += ", killed by its watchdog";
    }
    throw HostEnded(endedText(why));
}

// Kills and reaps the host before its standard error is read, so that the message holds all it
// wrote there.
void HostProcess::giveUp(const std::string& why)
{
    _endReported = true;
    sendSignal(SIGKILL);
    wait(kEndGrace);
    throw HostEnded(endedText(why + "; the host (pid " + std::to_string(_pid) + ") was killed"));
}

// Describes the end both before and after the reaping, and is empty while the host runs. An exit
// code of 3 is packed as 3 << 8 = 768, the form waitpid gives, for the shared endText to read.
std::string HostProcess::endText()
{
    if (_reaped)
        return vantrel_test::endText(_status.exited ? W_EXITCODE(_status.code, 0) : W_EXITCODE(0, _status.signal));
    siginfo_t info;
    // With WNOHANG and no ended child waitid still returns 0, so only si_pid tells the cases apart
    // and it must start as zero.
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != _pid)
        return std::string();
    return vantrel_test::endText(info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0)
                                                            : W_EXITCODE(0, info.si_status));
}

void HostProcess::send(const std::string& line, Bound bound)
{
    if (_endReported)
        return;
    throwIfEnded(milliseconds(0));
    if (_in < 0) {
        ADD_FAILURE() << "the host's input is closed: cannot send " << line;
        return;
    }
    const std::string whole = line + "\n";
    // One call may carry several requests: "a\nb" is queued as "a" and "b", each with an answer of
    // its own to come. The newline added above means find always succeeds.
    for (size_t start = 0, end; start < whole.size(); start = end + 1) {
        end = whole.find('\n', start);
        _unanswered.push_back(whole.substr(start, end - start));
    }
    const Deadline deadline(bound);
    size_t done = 0;
    while (done < whole.size()) {
        // The pipe may take only part of the text; done marks where the next write goes on. The
        // deadline is looked at only when the pipe takes nothing.
        const ssize_t n = write(_in, whole.data() + done, whole.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (deadline.passed())
                giveUp("the host did not take the request: " + shown(line) + " within " + bound.text());
            // In slices, as readLine waits.
            pollfd pfd = {_in, POLLOUT, 0};
            poll(&pfd, 1, static_cast<int>(std::min<int64_t>(deadline.left().count(), 100)));
            continue;
        }
        if (n <= 0) {
            const int error = errno;
            // The host's pipe can close shortly before the process can be waited for, hence the
            // grace. A host that lives on with its input closed gets the plain failure below.
            if (error == EPIPE)
                throwIfEnded(kEndGrace);
            if (!_endReported)
                ADD_FAILURE() << "cannot write to the host: " << std::strerror(error);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool HostProcess::readLine(std::string& line, Bound bound)
{
    const Deadline deadline(bound);
    for (;;) {
        // One read can bring several lines: after "a\nb\nc" this call returns "a", the next
        // returns "b" without reading, and "c" stays until its newline comes.
        const size_t end = _pending.find('\n');
        if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            // Answers are matched to requests by order alone. The queue may be empty when the host
            // writes a line nobody asked for.
            if (!_unanswered.empty())
                _unanswered.pop_front();
            return true;
        }
        if (_out < 0 || _outputEnded)
            return false;
        const milliseconds left = deadline.left();
        if (left.count() <= 0) {
            // A host that has already ended needs no kill; the caller finds out how it ended.
            if (hasEnded())
                return false;
            giveUp((_unanswered.empty() ? std::string("no line from the host")
                                        : "no answer to: " + shown(_unanswered.front())) +
                   " within " + bound.text());
        }
        // In slices, so that a host gone while another process holds its
        // output open is not waited for to the end of the bound.
        const bool ended = hasEnded();
        pollfd pfd = {_out, POLLIN, 0};
        // The end was looked up before this poll on purpose: if the host had ended by then and
        // nothing is here, nothing more of its own can come. Asked afterwards, a last line written
        // in between would be lost.
        const int ready = poll(&pfd, 1, ended ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready == 0 && ended))
            return false;
        if (ready == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Remembered, so that later calls return at once and request knows to allow the host time
        // to end.
        if (n == 0)
            _outputEnded = true;
        if (n <= 0)
            return false;
        _pending.append(buffer, static_cast<size_t>(n));
    }
}

std::string HostProcess::request(const std::string& line, Bound bound)
{
    send(line);
    if (_endReported)
        return std::string();
    std::string answer;
    if (readLine(answer, bound))
        return answer;
    // After the end of output the host gets up to 5 seconds to become waitable, which turns a bare
    // missing answer into a report of how it died. If it lives on, the failure below is added
    // instead.
    throwIfEnded(_outputEnded ? Bound(kEndGrace) : Bound(milliseconds(0)));
    if (!_endReported)
        ADD_FAILURE() << "no answer to: " << shown(line) << ": the host's output ended";
    return std::string();
}

void HostProcess::closeInput()
{
    if (_in >= 0)
        close(_in);
    // With -1 a second close does nothing and send reports the closed input.
    _in = -1;
}

void HostProcess::closeOutput()
{
    if (_out >= 0)
        close(_out);
    _out = -1;
}

void HostProcess::sendSignal(int sig)
{
    // Under the lock no other thread can pass from setting _finished to reaping, so the signal
    // cannot hit a reused pid.
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_finished && !_reaped)
        kill(_pid, sig);
}

bool HostProcess::hasEnded()
{
    if (_reaped)
        return true;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT only looks: the child stays waitable, and its pid taken, until wait reaps it.
    return waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == _pid;
}

// Reaps the host once; later calls return the stored status. A host that outlives the bound is
// killed by awaitEnd, so its status has timedOut set along with the signal.
ExitStatus HostProcess::wait(Bound bound)
{
    if (_reaped)
        return _status;
    // Does not reap, so the pid stays ours until _finished is set.
    const WaitResult ended = awaitEnd(_pid, "the host", Deadline(bound));
    if (!ended) {
        _status.timedOut = true;
        ADD_FAILURE() << ended.text();
    }
    {
        // From here on neither the watchdog nor sendSignal touches the pid, which waitpid is about
        // to free.
        std::lock_guard<std::mutex> lock(_mutex);
        _finished = true;
    }
    _done.notify_all();
    int status = 0;
    waitpid(_pid, &status, 0);
    _reaped = true;
    if (WIFEXITED(status)) {
        _status.exited = true;
        _status.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        _status.signal = WTERMSIG(status);
    }
    return _status;
}

std::string HostProcess::errorText() const
{
    // Standard error goes to a file, not a pipe, so it can be read while the host runs and can
    // never fill up and block it.
    std::ifstream in(_stderrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string HostProcess::answerPipe() const
{
    std::error_code ec;
    // Both ends of a pipe show the same "pipe:[inode]" link, so the result can be compared with
    // the descriptors of another process.
    return _out < 0 ? std::string() : fs::read_symlink("/proc/self/fd/" + std::to_string(_out), ec).string();
}

// ---- helpers ----

Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << text;
        return Json::Value();
    }
    return value;
}

std::string jobToken(const std::string& answer)
{
    const Json::Value value = parseJson(answer);
    // A missing member reads as null, and so does a member of null, so an answer without a result
    // ends in the failure below.
    const Json::Value& token = value["result"]["jobToken"];
    if (!token.isString()) {
        ADD_FAILURE() << "no job token in: " << answer;
        return std::string();
    }
    return token.asString();
}

Json::Value jobReport(HostProcess& host, const std::string& token)
{
    const std::string text =
        host.request("core GetApplicationJobStatus 1 {\"jobToken\":\"" + token + "\",\"startIdx\":1}");
    if (host.endReported())
        return Json::Value();
    const Json::Value answer = parseJson(text);
    return answer.isMember("result") ? answer["result"] : Json::Value();
}

bool isFinalLine(const Json::Value& line)
{
    const std::string status = line.get("status", "").asString();
    return status == "Complete" || status == "Terminated" || status == "Killed";
}

Json::Value waitForJobEnd(HostProcess& host, const std::string& token, Bound stall)
{
    // Starts as an array, so that its size is 0 and the first request asks for startIdx 1; with 3
    // lines read the next asks for 4.
    Json::Value lines(Json::arrayValue);
    const WaitResult ended = waitWithProgress(
        [&] {
            // Lines read so far stay: a final read deletes the report.
            const std::string text = host.request("core GetApplicationJobStatus 1 {\"jobToken\":\"" + token +
                                                  "\",\"startIdx\":" + std::to_string(lines.size() + 1) + "}");
            // Stops the polling, as a reported host answers nothing more.
            if (host.endReported())
                return true;
            const Json::Value answer = parseJson(text);
            for (const Json::Value& line : answer["result"])
                lines.append(line);
            return !lines.empty() && isFinalLine(lines[lines.size() - 1]);
        },
        [&] { return lines.size(); }, stall);
    // Checked before ended, which is also true when the host was lost.
    if (host.endReported())
        return Json::Value();
    if (ended)
        return lines;
    ADD_FAILURE() << "job " << token << " did not end: " << ended.text() << "; its " << lines.size()
                  << " lines so far: " << lines.toStyledString();
    return Json::Value();
}

Json::Value reportFileLines(const std::string& path)
{
    Json::Value lines(Json::arrayValue);
    for (const std::string& line : readLines(path))
        lines.append(parseJson(line));
    return lines;
}

size_t threadCount(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // From "Threads:\t5" the part after the 8 characters of the name is "\t5"; stoul skips the
        // tab.
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    }
    ADD_FAILURE() << "no thread count for " << pid;
    return 0;
}

std::vector<std::string> filesOpenIn(pid_t pid, const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may be closed between the listing and this read; it is then left out.
        std::error_code linkError;
        const std::string target = fs::read_symlink(fd.path(), linkError).string();
        // The added slash keeps "/tmp/ab/x" from counting as inside "/tmp/a". The links hold
        // resolved paths, so dir must be one too, without a slash at its end.
        if (!linkError && target.compare(0, dir.size() + 1, dir + "/") == 0)
            files.push_back(target);
    }
    return files;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    // A last line without a newline still counts; a file that cannot be opened gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

}  // namespace vantrel_test
