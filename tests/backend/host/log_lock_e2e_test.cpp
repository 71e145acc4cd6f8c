// The lock the hosts writing one log share, through the real host: nothing
// that a clean-up does beside the log, and nothing another user can lock or
// plant there, stops a host; a host stopped while it holds the lock stops no
// other for longer than the lock's bound; a host killed in the middle of a
// line leaves no piece for the next line to be glued to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/log_write_lock.h"
#include "tests/backend/host/log_lock_shim/log_lock_shim.h"
#include "tests/support/child_wait.h"
#include "tests/support/host_harness.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/remove_until_gone.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";

// Every line of the file starts with a time stamp: none is glued to a piece.
void expectEveryLineStamped(const std::string& path)
{
    const std::vector<std::string> got = readLines(path);
    ASSERT_FALSE(got.empty());
    const std::regex stamp(kStamp);
    for (size_t i = 0; i < got.size(); ++i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(got[i], m, stamp, std::regex_constants::match_continuous))
            << "line " << i + 1 << ": " << got[i].substr(0, 200);
    }
}

std::string fileText(const std::string& path)
{
    std::string text;
    for (const std::string& l : readLines(path))
        text += l + "\n";
    return text;
}

// The other user's process, killed and reaped when the test ends, however it ends.
struct OtherUser {
    explicit OtherUser(pid_t pid) : pid(pid) {}
    ~OtherUser()
    {
        ::kill(pid, SIGKILL);
        reapChild(pid, "the other user's process", std::chrono::seconds(10));
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    const pid_t pid;
};

// The main thread of `pid` waits in a futex (the number of the system call
// it is in comes first in /proc/<pid>/syscall): a host's line waits for the lock.
bool waitsInFutex(pid_t pid)
{
    const std::vector<std::string> call = readLines("/proc/" + std::to_string(pid) + "/syscall");
    return !call.empty() && call[0].compare(0, 4, "202 ") == 0;  // futex on x86-64
}

// State of a process from /proc/<pid>/stat: 'T' when stopped.
char processState(pid_t pid)
{
    const std::vector<std::string> stat = readLines("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return '?';
    const std::string::size_type close = stat[0].rfind(')');
    return close != std::string::npos && close + 2 < stat[0].size() ? stat[0][close + 2] : '?';
}

// Hosts of one root whose log is logs/vantrel.log, at level DEBUG.
class LogLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests hold the lock for long: no other test's host waits for it.
        ASSERT_TRUE(ownMeetingPlace()) << "no namespaces of the test's own";
        root.writeConfig({testPluginDir()});
        fs::create_directory(logDir);
        writeFile(root.file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + log + "\n");
    }

    std::unique_ptr<HostProcess> startHost(const HostOptions& options = HostOptions())
    {
        auto host = std::make_unique<HostProcess>(root, options);
        EXPECT_EQ(parseJson(host->request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1)
            << host->errorText();
        return host;
    }

    // A host with the shim set to stop it at `tag` (VANTREL_SHIM_STOP_AT or
    // _IN), stopped there by a request that logs the tag.
    std::unique_ptr<HostProcess> hostStoppedAt(const char* setting, const std::string& tag)
    {
        HostOptions stopping;
        stopping.extraEnv = withLogLockShim({std::string(setting) + "=" + tag});
        auto host = startHost(stopping);
        host->send("testEcho Echo 1 {\"tag\":\"" + tag + "\"}");
        EXPECT_TRUE(waitFor([&] { return processState(host->pid()) == 'T'; }, std::chrono::seconds(10)))
            << "the host did not stop in its logging";
        return host;
    }

    // A request on the loop and one run as a job, each logging its tag.
    static void echo(HostProcess& host, const std::string& tag)
    {
        const std::string params = "{\"tag\":\"" + tag + "\"}";
        EXPECT_NE(host.request("testEcho Echo 1 " + params).find(tag), std::string::npos) << tag;
        jobToken(host.request("testEcho Echo 2 " + params));
    }

    static void endNormally(HostProcess& host)
    {
        host.closeInput();
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 0) << host.endText();
    }

    HostRoot root;
    const std::string logDir = root.file("logs");
    const std::string log = logDir + "/vantrel.log";
};

// Whatever a clean-up does to the files beside the log while hosts write
// it (backups, a copy left over, a lock file an earlier version left),
// truncating them, zeroing them, removing them: every host answers on and
// ends at the end of its input.
TEST_F(LogLockTest, ACleanUpBesideTheLogStopsNoHost)
{
    for (const std::string& f : {log + ".1", log + ".2", logDir + "/.vantrel.log.1.copying"})
        writeFile(f, std::string(8192, 'x'));
    auto a = startHost();
    auto b = startHost();
    const std::string leftOver = logDir + "/.vantrel.log.lock";
    if (!fs::exists(leftOver))
        writeFile(leftOver, std::string(8192, 'x'));
    const struct Step {
        const char* name;
        void (*apply)(const std::string&);
    } steps[] = {
        {"truncated", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0) << f; }},
        {"zeroed", [](const std::string& f) { writeFile(f, std::string(8192, '\0')); }},
        {"removed", [](const std::string& f) { fs::remove(f); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& entry : fs::directory_iterator(logDir))
            if (entry.path().string() != log)
                step.apply(entry.path().string());
        for (int i = 0; i < 3; ++i) {
            echo(*a, std::string("a-") + step.name + std::to_string(i));
            echo(*b, std::string("b-") + step.name + std::to_string(i));
        }
    }
    endNormally(*a);
    endNormally(*b);
    expectEveryLineStamped(log);
}

// In a log directory every user may write (sticky, as /tmp), another user
// plants files beside the log and locks all they can open there, the log
// included (flock and fcntl): no root host waits for them.
TEST_F(LogLockTest, LocksOfAnotherUserStallNoHost)
{
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(logDir.c_str(), 01777), 0);
    auto a = startHost();
    writeFile(log + ".1", "a backup\n");
    for (const std::string& f : {log, log + ".1"})
        ASSERT_EQ(::chmod(f.c_str(), 0644), 0) << f;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Only the pipe to the test stays open: no host's input is held open here.
        if (::dup2(ready[1], 3) != 3 || ::close_range(4, ~0U, 0) != 0)
            _exit(2);
        ready[1] = 3;
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            _exit(2);
        for (const char* name : {"/.vantrel.log.lock", "/.vantrel.log.1.copying"}) {
            const int fd = ::open((logDir + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        int held = 0;
        for (const auto& entry : fs::directory_iterator(logDir)) {
            const std::string path = entry.path().string();
            bool canWrite = true;
            int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd < 0) {
                canWrite = false;
                fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            }
            if (fd < 0)
                continue;
            held += ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            struct flock range = {};
            range.l_type = canWrite ? F_WRLCK : F_RDLCK;
            range.l_whence = SEEK_SET;
            held += ::fcntl(fd, F_SETLK, &range) == 0;  // kept open: the locks stay
        }
        const char n = static_cast<char>(held);
        (void)!::write(ready[1], &n, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    const OtherUser otherEnds(other);
    char held = 0;
    ASSERT_TRUE(waitFor([&] {
        pollfd said = {ready[0], POLLIN, 0};
        return ::poll(&said, 1, 0) == 1;
    })) << "the other user did not say what they lock";
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 8) << "the other user locks the log, its backup and the files planted beside it";

    auto b = startHost();
    for (int i = 0; i < 3; ++i) {
        echo(*a, "a" + std::to_string(i));
        echo(*b, "b" + std::to_string(i));
    }
    endNormally(*a);
    endNormally(*b);
    expectEveryLineStamped(log);
}

// A file at the log's name that another user planted, or that has a second
// name (a hard link into another file), is not written: the host says so and
// starts without logging, as for a link at that name.
TEST_F(LogLockTest, PlantedLogFilesAreRefused)
{
    const std::string other = logDir + "/elsewhere";
    const struct Case {
        const char* name;
        void (*plant)(const std::string& log, const std::string& other);
    } cases[] = {
        {"a log file of another user",
         [](const std::string& log, const std::string&) {
             writeFile(log, "planted\n");
             ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"a log file with a second name",
         [](const std::string& log, const std::string& other) {
             writeFile(other, "planted\n");
             ASSERT_EQ(::link(other.c_str(), log.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        fs::remove(other);
        c.plant(log, other);
        // Its input ends at once: a host that took the file would end
        // without an answer, which fails here rather than by a wait.
        HostProcess host(root);
        host.closeInput();
        std::string line;
        EXPECT_TRUE(host.readLine(line)) << "no answer";
        EXPECT_EQ(parseJson(line)["error"]["code"].asInt(), 3) << line;
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 1) << host.endText();
        EXPECT_NE(host.errorText().find("Failed to create and open logger file " + log + "."), std::string::npos)
            << host.errorText();
        EXPECT_EQ(fileText(log), "planted\n") << "nothing was written to it";
    }
}

// A host killed with a piece of its line in the log, holding the lock (it
// is stopped there, then killed): the next line, of another host, starts a
// line of its own. Then hosts killed again and again while they log long
// lines (a write cut short by the kill may leave a piece): no line is glued
// to a piece.
TEST_F(LogLockTest, NoLineIsGluedToThePieceOfAKilledHost)
{
    auto steady = startHost();
    auto killedInALine = hostStoppedAt(VANTREL_SHIM_STOP_IN, "killed-here");
    ASSERT_FALSE(HasFailure());
    killedInALine->sendSignal(SIGKILL);
    killedInALine->wait();
    echo(*steady, "after-the-piece");
    const std::string text = fileText(log);
    EXPECT_NE(text.find("\"tag\":\"\n"), std::string::npos) << "the killed host left a piece of its line, ended";

    const std::string pad(5000, 'p');
    for (int round = 0; round < 12; ++round) {
        auto killed = startHost();
        // Each line crosses a page of the file; the requests and their
        // answers fit in the pipes unread.
        for (int i = 0; i < 4; ++i)
            killed->send("testEcho Echo 1 {\"tag\":\"k" + std::to_string(round) + "\",\"pad\":\"" + pad + "\"}");
        std::string first;
        EXPECT_TRUE(killed->readLine(first));
        killed->sendSignal(SIGKILL);
        echo(*steady, "steady" + std::to_string(round));
        killed->wait();
    }
    endNormally(*steady);
    expectEveryLineStamped(log);
}

// A host stopped while it holds the lock, about to write a line, holds up
// another host for the lock's bound at most: it starts and answers, and says
// in the log that its lines went without the lock. Both end normally once
// the stopped one goes on.
TEST_F(LogLockTest, AStoppedHolderHoldsUpOtherHostsOnlyForTheBound)
{
    auto a = hostStoppedAt(VANTREL_SHIM_STOP_AT, "stop-here");
    ASSERT_FALSE(HasFailure());

    const Bound beyondTheBound = Bound(vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10);
    HostProcess b(root);
    EXPECT_EQ(parseJson(b.request("core GetApplicationVersion 1 {}", beyondTheBound))["result"]["major"].asInt(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(b.request("testEcho Echo 1 {\"tag\":\"b" + std::to_string(i) + "\"}", beyondTheBound).find("b"),
                  std::string::npos);

    a->sendSignal(SIGCONT);
    std::string answer;
    EXPECT_TRUE(a->readLine(answer));
    EXPECT_NE(answer.find("stop-here"), std::string::npos) << answer;
    endNormally(*a);
    endNormally(b);
    const std::string text = fileText(log);
    EXPECT_NE(text.find("Log lines are written without the lock shared with other hosts writing this log"),
              std::string::npos);
    EXPECT_NE(text.find("\"tag\":\"b2\""), std::string::npos);
    expectEveryLineStamped(log);
}

const char* const kMeetingDirectory = "/run/vantrel";
const char* const kMeetingFile = "/run/vantrel/log-locks";
const char* const kWithoutTheLock = "Log lines are written without the lock shared with other hosts writing this log";

// The meeting directory removed at a step of a host's meeting, there a
// moment before: "mkdir", right after the host made it; "tmpfile", right
// before the host makes the file in it.
class MeetingDirectoryTest : public LogLockTest {
protected:
    void SetUp() override
    {
        LogLockTest::SetUp();
        removeMeetingDirectory();
    }

    static void removeMeetingDirectory()
    {
        std::error_code failed;
        fs::remove_all(kMeetingDirectory, failed);
        EXPECT_FALSE(failed) << kMeetingDirectory << ": " << failed.message();
    }

    // A host whose shim removes the meeting directory at `step`, the first
    // `times` times it gets there.
    std::unique_ptr<HostProcess> startUnmakingHost(const char* step, int times)
    {
        HostOptions unmaking;
        unmaking.extraEnv = withLogLockShim({std::string(VANTREL_SHIM_UNMAKE_DIR "=") + kMeetingDirectory,
                                             std::string(VANTREL_SHIM_UNMAKE_AT "=") + step,
                                             VANTREL_SHIM_UNMAKE_TIMES "=" + std::to_string(times)});
        return startHost(unmaking);
    }

    bool logHolds(const std::string& text) const { return fileText(log).find(text) != std::string::npos; }

    // A host stopped holding the lock where the hosts meet now makes the
    // next line of `host` wait for it; both go on, and the holder ends.
    void expectTheNextLineToWaitForAStoppedHolder(HostProcess& host, const std::string& tag)
    {
        auto holder = hostStoppedAt(VANTREL_SHIM_STOP_AT, "stop-here");
        ASSERT_FALSE(HasFailure());
        host.send("testEcho Echo 1 {\"tag\":\"" + tag + "\"}");
        const std::string written = "\"tag\":\"" + tag + "\"";
        EXPECT_TRUE(waitFor([&] { return waitsInFutex(host.pid()) || logHolds(written); }));
        EXPECT_FALSE(logHolds(written)) << "the line did not wait for the lock of the host stopped holding it";
        holder->sendSignal(SIGCONT);
        std::string answer;
        EXPECT_TRUE(host.readLine(answer));
        EXPECT_NE(answer.find(tag), std::string::npos) << answer;
        EXPECT_TRUE(holder->readLine(answer));
        EXPECT_NE(answer.find("stop-here"), std::string::npos) << answer;
        endNormally(*holder);
    }
};

const char* const kUnmakingSteps[] = {"mkdir", "tmpfile"};

// A starting host whose meeting directory is removed a few times right
// after it made it, or right before it makes the file in it (a clean-up of
// /run at that moment): it makes it again and meets there, saying nothing
// of it, and its lines wait for a host stopped holding the lock there.
TEST_F(MeetingDirectoryTest, AStartingHostMeetsWhereItsNewMeetingDirectoryWasRemoved)
{
    for (const char* step : kUnmakingSteps) {
        SCOPED_TRACE(step);
        removeMeetingDirectory();
        auto host = startUnmakingHost(step, 3);
        EXPECT_TRUE(fs::exists(kMeetingFile)) << "the host made the meeting point";
        EXPECT_FALSE(logHolds(kWithoutTheLock)) << fileText(log);
        expectTheNextLineToWaitForAStoppedHolder(*host, std::string("waits-") + step);
        endNormally(*host);
        EXPECT_FALSE(logHolds(kWithoutTheLock)) << fileText(log);
    }
}

// A running host finds its meeting point removed on its first line of a
// later second, and the directory it makes anew is removed a few times
// right after it made it, or right before it makes the file in it: it meets
// at the one it makes all the same.
TEST_F(MeetingDirectoryTest, ARunningHostMeetsAgainWhereItsNewMeetingDirectoryWasRemoved)
{
    for (const char* step : kUnmakingSteps) {
        SCOPED_TRACE(step);
        removeMeetingDirectory();
        endNormally(*startHost());  // the meeting point, there when the next host starts
        auto host = startUnmakingHost(step, 3);
        EXPECT_NE(host->request("testEcho Echo 1 {\"tag\":\"before\"}").find("before"), std::string::npos);
        const time_t lastLine = ::time(nullptr);
        removeMeetingDirectory();
        ASSERT_TRUE(waitFor([&] { return ::time(nullptr) > lastLine; }));
        EXPECT_NE(host->request("testEcho Echo 1 {\"tag\":\"met-again\"}").find("met-again"), std::string::npos);
        EXPECT_TRUE(fs::exists(kMeetingFile)) << "the host made the meeting point anew";
        expectTheNextLineToWaitForAStoppedHolder(*host, std::string("waits-") + step);
        endNormally(*host);
        EXPECT_FALSE(logHolds(kWithoutTheLock)) << fileText(log);
    }
}

// The meeting directory removed each time right after the host made it: the
// host gives up after a few tries, and says what to do.
TEST_F(MeetingDirectoryTest, AMeetingDirectoryRemovedEachTimeItIsMadeIsSaidSo)
{
    auto host = startUnmakingHost("mkdir", 1000);
    endNormally(*host);
    EXPECT_TRUE(logHolds(std::string(kWithoutTheLock) + ": " + kMeetingDirectory +
                         " is made and removed again and again: stop what removes it.\n"))
        << fileText(log);
}

// A backup's end outlasting the lock's waits: hosts whose lines wait for
// it, one of them at a level that writes one line per failed request (so
// nothing but the line under test marks the table), and the starting host
// that backs the log up, stopped in the middle of its end.
class BackupEndTest : public LogLockTest {
protected:
    void SetUp() override
    {
        LogLockTest::SetUp();
        // A meeting point of its own: an earlier test's log, removed, may
        // leave its inode, so its slot and the marks of its unlocked writes,
        // to this test's log, whose backup would then rightly not empty it.
        removeUntilGone("/run/vantrel");
        writeFile(log, kOld);
        quiet.writeConfig({testPluginDir()});
        writeFile(quiet.file("vantrel_logging.properties"), "level = ERROR\nfilename = " + log + "\n");
        backingUp.writeConfig({testPluginDir()});
        writeFile(backingUp.file("vantrel_logging.properties"),
                  "level = DEBUG\nfilename = " + log + "\nmaxFileSize = 10\n");
    }

    // A host that logs only its errors: `testEcho Fail` with a tag writes
    // one line, which holds the tag.
    std::unique_ptr<HostProcess> startQuietHost()
    {
        auto host = std::make_unique<HostProcess>(quiet);
        EXPECT_EQ(parseJson(host->request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1)
            << host->errorText();
        return host;
    }

    static std::string failing(const std::string& tag) { return "testEcho Fail 1 {\"tag\":\"" + tag + "\"}"; }

    // A host that starts with the log past maxFileSize, stopped (SIGSTOP,
    // as by a debugger) in the end of its backup, under the lock, as it
    // names its copy.
    std::unique_ptr<HostProcess> startBackupStoppedInItsEnd()
    {
        HostOptions held;
        held.extraEnv = withLogLockShim({std::string(VANTREL_SHIM_STOP_NAMING "=.copying")});
        auto host = std::make_unique<HostProcess>(backingUp, held);
        EXPECT_TRUE(waitFor([&] { return processState(host->pid()) == 'T'; }))
            << "the host did not stop in the end of its backup";
        return host;
    }

    // The backing-up host goes on and ends: every line, the one that waited
    // for it too, is in the log or the backup.
    void expectNoLineLost(HostProcess& backup, const std::string& waited)
    {
        backup.sendSignal(SIGCONT);
        EXPECT_EQ(parseJson(backup.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1)
            << backup.errorText();
        endNormally(backup);
        const std::string text = fileText(log);
        const std::string copy = fs::exists(log + ".1") ? fileText(log + ".1") : std::string();
        EXPECT_NE((text + copy).find(waited), std::string::npos) << "the waiting line was emptied away:\n" << text;
        EXPECT_NE(copy.find(kOld), std::string::npos) << "the backup was made";
        expectEveryLineStamped(log);
    }

    const std::string kOld = "2026-01-01 00:00:00.000 vantrel-core [INFO] an old line\n";
    const Bound twoWaits = Bound(2 * vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(10);
    HostRoot quiet;
    HostRoot backingUp;
};

// A backup stopped in its end, under the lock, for longer than two of the
// lock's waits: a line waits for it, its wait runs out, it waits once more,
// runs out again and is written without the lock. The backup, going on,
// finds the line marked in the table and keeps the log: the line is not
// emptied away, and the backup's WARN line says why the log was kept.
TEST_F(BackupEndTest, ABackupWhoseEndOutlastsTwoWaitsKeepsTheWaitingLine)
{
    auto waiting = startQuietHost();
    auto backup = startBackupStoppedInItsEnd();
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(waiting->request(failing("waited-out"), twoWaits).find("waited-out"), std::string::npos);
    expectNoLineLost(*backup, "waited-out");
    endNormally(*waiting);
    const std::string text = fileText(log);
    EXPECT_EQ(text.substr(0, kOld.size()), kOld) << "the log was kept";
    EXPECT_NE(text.find("[WARN] The log was copied to " + log + ".1 but not emptied at this start"), std::string::npos)
        << text;
}

// A line waits for the lock of a host stopped holding it; meanwhile the
// meeting point is removed, and a starting host meets at a new one and
// stops in the end of its backup, holding the new one's lock. The stopped
// holder is killed: the line gets the old one's lock, finds the meeting
// point moved, waits for the new one's lock until its waits run out, and is
// written without it, marked in the new one's table: the backup going on
// does not empty the log over it.
TEST_F(BackupEndTest, ALineThatFollowedTheMeetingPointAndRanOutIsMarkedWhereItWent)
{
    auto waiting = startQuietHost();
    auto holder = hostStoppedAt(VANTREL_SHIM_STOP_AT, "stop-here");
    ASSERT_FALSE(HasFailure());
    waiting->send(failing("followed"));
    ASSERT_TRUE(waitFor([&] { return waitsInFutex(waiting->pid()); })) << "the line does not wait for the lock";
    removeUntilGone("/run/vantrel");
    auto backup = startBackupStoppedInItsEnd();
    ASSERT_FALSE(HasFailure());
    holder->sendSignal(SIGKILL);
    holder->wait();
    std::string answer;
    EXPECT_TRUE(waiting->readLine(answer, twoWaits));
    EXPECT_NE(answer.find("followed"), std::string::npos) << answer;
    expectNoLineLost(*backup, "followed");
    endNormally(*waiting);
}

}  // namespace
