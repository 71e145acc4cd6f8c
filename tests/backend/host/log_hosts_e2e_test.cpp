// Three hosts logging at level DEBUG to one log while another host starts
// every second, each finding the log past maxFileSize and backing it up:
// every line of every answered request is in exactly one of the log and its
// backups, and every line is whole. So too when another user planted, before
// the first host, whatever names a host might meet at; when a starting host's
// copy of the log is slower than the lock's bound; and when the meeting point
// is removed while hosts log. The hosts meet in a place of the test's own
// (tests/support/own_meeting_place.h).
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/log_write_lock.h"
#include "tests/backend/host/log_lock_shim/log_lock_shim.h"
#include "tests/support/child_wait.h"
#include "tests/support/host_harness.h"
#include "tests/support/own_meeting_place.h"
#include "tests/support/remove_until_gone.h"
#include "tests/support/scoped_threads.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const int kSteadyHosts = 3;
const int kStarts = 4;
const long kMaxFileSize = 20000;
// The line starts with a time stamp "2026-12-17 13:28:58.123 ": it is no
// piece, and no piece is glued to it. Read without a regex: the logs are
// large.
bool stamped(const std::string& line)
{
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < sizeof kShape - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof kShape; ++i)
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != kShape[i])
            return false;
    return true;
}

// A host that answers request after request on a thread of its own, each
// logging its tag, until stopped; it counts the requests answered.
class SteadyHost {
public:
    SteadyHost(const HostRoot& root, int number) : _host(root), _number(number)
    {
        _driver.start([this] {
            for (int i = 0; !_stop; ++i) {
                _host.request("testEcho Echo 1 {\"tag\":\"" + tag(_number, i) + "\"}");
                _answered = i + 1;
            }
        });
    }
    ~SteadyHost() { stop(); }
    SteadyHost(const SteadyHost&) = delete;
    SteadyHost& operator=(const SteadyHost&) = delete;

    static std::string tag(int number, int i) { return "h" + std::to_string(number) + "-" + std::to_string(i); }

    void stop()
    {
        _stop = true;
        _driver.joinAll();
        if (!_ended) {
            _ended = true;
            _host.closeInput();
            EXPECT_EQ(_host.wait().code, 0) << _host.endText();
        }
    }
    int answered() const { return _answered; }

private:
    HostProcess _host;
    const int _number;
    std::atomic<bool> _stop{false};
    std::atomic<int> _answered{0};
    bool _ended = false;
    ScopedThreads _driver{[this] { _stop = true; }};
};

class LogHostsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ownMeetingPlace()) << "no namespaces of the test's own";
        removeUntilGone("/run/vantrel");
        root.writeConfig({testPluginDir()});
        writeFile(root.file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + log +
                                                               "\nmaxFileSize = " + std::to_string(kMaxFileSize) +
                                                               "\nmaxBackupIndex = 99\n");
    }
    void TearDown() override { removeUntilGone("/run/vantrel"); }

    // The steady hosts log while one host starts a second after another,
    // `beforeStart` run before each (it must not throw: the hosts run);
    // `options(n)` starts host n.
    void runHosts(const std::function<void(int)>& beforeStart, const std::function<HostOptions(int)>& options)
    {
        std::vector<std::unique_ptr<SteadyHost>> steady;
        for (int n = 0; n < kSteadyHosts; ++n)
            steady.push_back(std::make_unique<SteadyHost>(root, n));
        // Each starting host ends by its bounds: nothing to unblock.
        ScopedThreads starts;
        for (int n = 0; n < kStarts && !HasFailure(); ++n) {
            // Past the limit, so that the start backs the log up.
            if (!waitFor([&] { return logSize() > kMaxFileSize; })) {
                ADD_FAILURE() << "the log did not grow past " << kMaxFileSize << " bytes before start " << n;
                break;
            }
            beforeStart(n);
            starts.start([this, n, options] {
                HostProcess started(root, options(n));
                const Bound beyondTheBound = Bound(vantrel_ifc::kLogLockWaitBound) + std::chrono::seconds(20);
                EXPECT_NE(started.request("testEcho Echo 1 {\"tag\":\"s" + std::to_string(n) + "\"}", beyondTheBound)
                              .find("s" + std::to_string(n)),
                          std::string::npos);
                {
                    const std::lock_guard<std::mutex> lock(startsMutex);
                    startsAnswered.push_back(n);
                }
                started.closeInput();
                EXPECT_EQ(started.wait().code, 0) << started.endText();
            });
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        starts.joinAll();
        for (auto& host : steady)
            host->stop();
        for (int n = 0; n < kSteadyHosts; ++n)
            answered.push_back(steady[n]->answered());
    }

    long logSize() const
    {
        struct stat st;
        return ::stat(log.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
    }

    // Every line of every answered request once in the log and its backups;
    // every line whole; at least `backups` backups made; no WARN line but
    // those that hold `allowedWarning` when it is given.
    void expectEveryLineOnce(int backups, const std::string& allowedWarning = std::string())
    {
        std::vector<std::string> files = {log};
        for (int n = 1; n <= 99; ++n)
            if (fs::exists(log + "." + std::to_string(n)))
                files.push_back(log + "." + std::to_string(n));
        // A start whose copy finds the log emptied meanwhile by another's
        // backup drops it: its lines are in that backup.
        EXPECT_GE(files.size(), static_cast<size_t>(1 + backups)) << "the starts backed the log up";
        std::map<std::string, int> seen;
        const std::string tagged = "params: {\"tag\":\"";
        for (const std::string& file : files)
            for (const std::string& line : readLines(file)) {
                EXPECT_TRUE(stamped(line)) << file << ": " << line.substr(0, 200);
                const std::string::size_type at = line.find(tagged);
                if (at != std::string::npos) {
                    const std::string::size_type from = at + tagged.size();
                    ++seen[line.substr(from, line.find('"', from) - from)];
                }
            }
        int lost = 0, doubled = 0;
        for (int n = 0; n < kSteadyHosts; ++n) {
            EXPECT_GT(answered[n], 0);
            for (int i = 0; i < answered[n]; ++i) {
                const int times = seen[SteadyHost::tag(n, i)];
                lost += times == 0;
                doubled += times > 1;
            }
        }
        for (const int n : startsAnswered)
            EXPECT_EQ(seen["s" + std::to_string(n)], 1) << "the line of starting host " << n;
        EXPECT_EQ(lost, 0) << "lines of answered requests lost";
        EXPECT_EQ(doubled, 0) << "lines of answered requests in two files";
        for (const std::string& file : files)
            for (const std::string& line : readLines(file))
                if (allowedWarning.empty() || line.find(allowedWarning) == std::string::npos) {
                    EXPECT_EQ(line.find("[WARN]"), std::string::npos) << file << ": " << line;
                }
    }

    HostRoot root;
    const std::string log = root.logFile();
    std::vector<int> answered;
    std::mutex startsMutex;
    std::vector<int> startsAnswered;  // appended by the start threads
};

TEST_F(LogHostsTest, OneStartingEverySecondLosesNoLine)
{
    runHosts([](int) {}, [](int) { return HostOptions(); });
    expectEveryLineOnce(2);
}

// The key of the System V segment where hosts of earlier versions met.
key_t earlierSegmentKey(uid_t euid)
{
    uint32_t h = 2166136261u;
    for (const char* c = "vantrel log lock"; *c; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
    h ^= static_cast<uint32_t>(euid) * 2654435761u;
    return static_cast<key_t>(h);
}

// Before the first host, another user takes every name it could: the
// segment at the key where earlier versions met, names in /dev/shm,
// /run/lock and /tmp; making /run/vantrel is refused to them.
TEST_F(LogHostsTest, WhatAnotherUserMadeBeforehandChangesNothing)
{
    ASSERT_TRUE(fs::create_directory("/run/lock"));
    fs::permissions("/run/lock", fs::perms::all | fs::perms::sticky_bit);
    const std::vector<std::string> planted = {"/dev/shm/vantrel-log-lock-" + std::to_string(::getpid()),
                                              "/run/lock/vantrel",
                                              "/tmp/vantrel-log-lock-" + std::to_string(::getpid())};
    const ChildEnd made = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
                _exit(2);
            if (::shmget(earlierSegmentKey(0), 4096, IPC_CREAT | IPC_EXCL | 0666) < 0)
                _exit(3);
            for (const std::string& name : planted) {
                const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                if (fd < 0)
                    _exit(4);
                ::close(fd);
            }
            if (::mkdir("/run/vantrel", 0777) == 0 || errno != EACCES)
                _exit(5);
            _exit(0);
        }
        return reapChild(pid, "the other user", std::chrono::seconds(10));
    }();
    ASSERT_TRUE(made.exitedWith(0)) << made.text();
    runHosts([](int) {}, [](int) { return HostOptions(); });
    for (const std::string& name : {planted[0], planted[2]})
        fs::remove(name);
    expectEveryLineOnce(2);
}

// The second host to start copies the log slower than a line waits for the
// lock: the others log on meanwhile, and its backup loses none of their lines.
TEST_F(LogHostsTest, ACopySlowerThanTheBoundLosesNoLine)
{
    const std::string log = this->log;
    runHosts([](int) {},
             [log](int n) {
                 HostOptions options;
                 if (n == 1)
                     options.extraEnv =
                         withLogLockShim({std::string(VANTREL_SHIM_DELAY_COPY "=") + log,
                                          std::string(VANTREL_SHIM_DELAY_SECONDS "=") +
                                              std::to_string(vantrel_ifc::kLogLockWaitBound.count() + 2)});
                 return options;
             });
    expectEveryLineOnce(2);
}

// Before every other start the meeting point is removed, while the steady
// hosts log: they meet again at the one the starting host, or one of them,
// makes. A start still copying the log when it is removed (the one before,
// on a slow machine) cannot tell whether another host emptied the log
// meanwhile: it makes no backup and says so; so does a start whose wait for
// a meeting point old enough to empty the log under meets one made anew at
// each look (a removal the hosts raced, made anew and removed again). The
// last start, with no removal after it, backs the log up.
TEST_F(LogHostsTest, AMeetingPointRemovedWhileHostsLogLosesNoLine)
{
    runHosts(
        [](int n) {
            if (n % 2 == 0)
                removeUntilGone("/run/vantrel");
        },
        [](int) { return HostOptions(); });
    expectEveryLineOnce(1,
                        "so that no line another host writes to it is lost: the place where the hosts writing it "
                        "meet to take their lock was ");
}

}  // namespace
