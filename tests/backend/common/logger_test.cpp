// The logger. Logging is initialised once per process, so each scenario runs in
// a child process of its own; the parent checks the files it leaves behind.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/logger.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/log_lock_probe.h"
#include "tests/backend/common/logger_fixture.h"
#include "tests/backend/common/temp_dir.h"
#include "tests/support/own_meeting_place.h"

namespace {

// Threads of these tests end inside their lines, holding the log's lock:
// they meet in a place of their own, made before main starts any thread.
const bool g_ownMeetingPlace = vantrel_test::ownMeetingPlace();

// In the child: initialise from props, printing the error object on failure.
void initOrPrint(const std::string& props)
{
    try {
        MLogger::initializeLogging(props);
        std::printf("ok\n");
    } catch (const MCoreBaseException& e) {
        std::printf("%s\n", e.toJson().c_str());
    }
}

void setModTime(const std::string& path, long sec)
{
    struct timeval tv[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

TEST(IfcLogger, LevelFilter)
{
    ASSERT_TRUE(g_ownMeetingPlace) << "no namespaces of the test's own";
    struct Case {
        const char* levelLine;
        std::vector<std::string> written;
    };
    const std::vector<std::string> all = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    const Case cases[] = {
        {"level = WARN\n", {"WARN", "ERROR", "FATAL"}},
        {"level = FATAL\n", {"FATAL"}},
        {"level = warn\n", all},
        {"level = Info\n", all},
        {"", all},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string log = dir / "vantrel.log";
        const std::string props = properties(dir, std::string(c.levelLine) + "filename = " + log + "\n");
        ChildResult r = runInChild([&] {
            MLogger::initializeLogging(props);
            MLogger& l = MLogger::getInstance("mod");
            l.debug("d");
            l.info("i");
            l.warn("w");
            l.error("e");
            l.fatal("f");
        });
        EXPECT_CHILD_OK(r);
        std::vector<std::string> got;
        for (const std::string& line : lines(readFile(log))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(\[([A-Z]+)\])"))) << line;
            got.push_back(m[1]);
        }
        EXPECT_EQ(got, c.written) << c.levelLine;
    }
}

TEST(IfcLogger, LineFormat)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    ChildResult r = runInChild([&] {
        MLogger::initializeLogging(props);
        MLogger::getInstance("").info("root %d", 1);
        MLogger::getInstance(MLogger::CORE_LOGGER).error("%s", "core 100% %s");
        MLogger::getInstance("abc").debug("short");
    });
    EXPECT_CHILD_OK(r);
    std::vector<std::string> got = lines(readFile(log));
    ASSERT_EQ(got.size(), 3u);
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    EXPECT_TRUE(std::regex_match(got[0], std::regex(stamp + std::string(8, ' ') + R"( \[INFO\] root 1)"))) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex(stamp + R"(vantrel-core \[ERROR\] core 100% %s)"))) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex(stamp + R"(abc      \[DEBUG\] short)"))) << got[2];
}

// Each line is in the file by the time its call returns, in the order logged,
// a line too long for the stack buffer included, whichever thread logs it.
TEST(IfcLogger, EachLineIsInTheFileWhenLogged)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    ChildResult r = runInChild([&] {
        MLogger::initializeLogging(props);
        MLogger& l = MLogger::getInstance("m");
        const auto count = [&] { std::printf("%zu;", lines(readFile(log)).size()); };
        l.info("first");
        count();
        std::thread([&] { l.info("other thread"); }).join();
        count();
        l.info("long %s", std::string(2000, 'y').c_str());
        count();
        l.info("last");
        count();
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "1;2;3;4;");
    const std::vector<std::string> got = lines(readFile(log));
    ASSERT_EQ(got.size(), 4u);
    const char* order[] = {"first", "other thread", "long y", "last"};
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NE(got[i].find(std::string("[INFO] ") + order[i]), std::string::npos)
            << i << ": " << got[i].substr(0, 60);
    EXPECT_EQ(got[2].size(), got[2].find("long ") + 5 + 2000);
}

// Threads log while the disk fills and empties again, over and over, and some
// of them are cancelled between their lines: every line in the file is one
// whole line of its own, a line cut short by the disk leaves nothing, and no
// thread's line is cut by another's cut-back.
TEST(IfcLogger, LinesOfThreadsOnAFillingDiskAreWholeOrNone)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    constexpr int kThreads = 10, kLines = 400, kCancelled = 6;
    // Logged by every thread while no line fits: none of them may show.
    constexpr int kNoRoom = 5;
    ChildResult r = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        MLogger::initializeLogging(props);
        MLogger& l = MLogger::getInstance("m");
        l.info("first");
        // Room for a piece of a line only.
        limitFileSize(static_cast<rlim_t>(fileSize(log)) + 10);
        std::atomic<int> logged[kThreads];
        std::atomic<bool> go{false};
        std::vector<pthread_t> threads(kThreads);
        struct Writer {
            MLogger* log;
            int id;
            std::atomic<int>* logged;
            std::atomic<bool>* go;
        };
        std::vector<Writer> writers;
        for (int t = 0; t < kThreads; ++t) {
            logged[t] = 0;
            writers.push_back({&l, t, &logged[t], &go});
        }
        for (int t = 0; t < kThreads; ++t) {
            pthread_create(
                &threads[t], nullptr,
                [](void* arg) -> void* {
                    Writer& w = *static_cast<Writer*>(arg);
                    while (!w.go->load())
                        sched_yield();
                    for (int i = 0; i < kLines; ++i) {
                        // Lengths of all kinds, now and then one past the stack buffer.
                        const size_t pad = i % 50 == 49 ? 1500 : static_cast<size_t>(i * 37 % 300);
                        w.log->info("t%d n%d len%zu %s", w.id, i, pad, std::string(pad, 'p').c_str());
                        w.logged->fetch_add(1);
                        cancellationPoint();
                    }
                    return nullptr;
                },
                &writers[t]);
        }
        go = true;
        const auto allLogged = [&](int n) {
            for (int t = 0; t < kThreads; ++t)
                if (logged[t].load() < n)
                    return false;
            return true;
        };
        while (!allLogged(kNoRoom))
            sched_yield();
        // Room comes and goes while the threads log; a few of them are
        // cancelled, wherever they are, until the others have logged all.
        for (int round = 0;; ++round) {
            if (round < kCancelled)
                pthread_cancel(threads[round]);
            bool othersDone = true;
            for (int t = kCancelled; t < kThreads; ++t)
                othersDone = othersDone && logged[t].load() == kLines;
            if (othersDone)
                break;
            limitFileSize(static_cast<rlim_t>(fileSize(log)) + static_cast<rlim_t>(round * 13 % 200));
            sched_yield();
            limitFileSize(RLIM_INFINITY);
            sched_yield();
        }
        limitFileSize(RLIM_INFINITY);
        for (pthread_t& t : threads)
            pthread_join(t, nullptr);
        l.info("last");
    });
    EXPECT_CHILD_OK(r);

    const std::vector<std::string> got = lines(readFile(log));
    ASSERT_GE(got.size(), 2u);
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} m        \[INFO\] )";
    EXPECT_TRUE(std::regex_match(got.front(), std::regex(stamp + "first"))) << got.front();
    EXPECT_TRUE(std::regex_match(got.back(), std::regex(stamp + "last"))) << got.back();
    const std::regex line(stamp + R"(t(\d+) n(\d+) len(\d+) (p*))");
    std::map<std::pair<int, int>, int> seen;
    for (size_t i = 1; i + 1 < got.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, line)) << "line " << i + 1 << ": " << got[i].substr(0, 200);
        EXPECT_EQ(m[4].length(), std::stol(m[3])) << "line " << i + 1;
        const int n = std::stoi(m[2]);
        EXPECT_GE(n, kNoRoom) << "a line logged while none fitted: " << got[i].substr(0, 80);
        EXPECT_EQ(++seen[std::make_pair(std::stoi(m[1]), n)], 1) << "twice: " << got[i].substr(0, 80);
    }
    size_t wholeLines = 0;
    for (const std::string& l : got)
        wholeLines += l.size() + 1;
    EXPECT_EQ(readFile(log).size(), wholeLines) << "the file ends with a piece of a line";
}

std::atomic<bool> g_endedInHandler{false};

// Ends the thread that got the signal, as a job's cancellation handler may.
void endThisThread(int)
{
    g_endedInHandler = true;
#ifdef __SANITIZE_ADDRESS__
    __asan_handle_no_return();
#endif
    pthread_exit(nullptr);
}

// In the child: logging initialised from props, and the logger "m".
MLogger& loggerM(const std::string& props)
{
    MLogger::initializeLogging(props);
    return MLogger::getInstance("m");
}

void installHandler(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// A thread ended by a signal handler in the middle of its line, holding the
// write lock, gives the lock up as it ends, the other processes' lock too:
// the lines of the threads after it are written, on the thread that waited
// for it and on a new one, and another process may lock the log. Its own
// short write raises the signal (SIGXFSZ), so the handler runs inside the
// logger's write, every time. Also after a start that took the other
// processes' lock before logging began (its backup of the log).
TEST(IfcLogger, ThreadEndedInsideItsLineLeavesTheLogUnlocked)
{
    for (const bool backedUp : {false, true}) {
        SCOPED_TRACE(backedUp ? "after a backup at the start" : "no backup at the start");
        const LogInTempDir files;
        const std::string& log = files.log;
        std::string props = files.props;
        if (backedUp) {
            writeFile(log, "an old line\n");
            props = properties(files.dir, "filename = " + log + "\nmaxFileSize = 10\n");
        }
        ChildResult r = runInChild(
            [&] {
                MLogger& l = loggerM(props);
                l.info("first");
                const LogLockProbe probe(log);
                installHandler(SIGXFSZ, endThisThread);
                limitFileSize(static_cast<rlim_t>(fileSize(log)) + 10);  // a piece of the next line only
                // The thread owns nothing on the heap that its end would free
                // from inside the handler, and finds the unwinder loaded.
                loadUnwinder();
                static MLogger* logger = &l;
                static std::atomic<bool> returned{false};
                pthread_t ended;
                pthread_create(
                    &ended, nullptr,
                    [](void*) -> void* {
                        logger->info("ended %s",
                                     "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
                        returned = true;
                        return nullptr;
                    },
                    nullptr);
                pthread_join(ended, nullptr);
                std::printf("ended in its line %d, returned %d, others may lock %d\n", g_endedInHandler.load() ? 1 : 0,
                            returned.load() ? 1 : 0, probe.othersMayLockSoon() ? 1 : 0);
                signal(SIGXFSZ, SIG_IGN);
                limitFileSize(RLIM_INFINITY);
                l.info("after");
                std::thread([&] { l.info("other thread"); }).join();
                std::printf("logged\n");
            },
            std::chrono::seconds(20));
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, "ended in its line 1, returned 0, others may lock 1\nlogged\n");
        const std::vector<std::string> got = lines(readFile(log));
        ASSERT_EQ(got.size(), 3u);
        const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} m        \[INFO\] )";
        EXPECT_TRUE(std::regex_match(got[0], std::regex(stamp + "first"))) << got[0];
        // The piece of the ended line may stay, cut back by no one: the next line may follow it.
        EXPECT_TRUE(std::regex_search(got[1], std::regex(stamp + "after$"))) << got[1];
        EXPECT_TRUE(std::regex_match(got[2], std::regex(stamp + "other thread"))) << got[2];
    }
}

MLogger* g_nestedLogger = nullptr;
const LogLockProbe* g_probe = nullptr;
std::atomic<int> g_othersLockedOutInHandler{-1};

// Logs from inside the line whose short write raised the signal, with room again.
void logInsideTheLine(int)
{
    const int savedErrno = errno;  // the outer write's failure
    limitFileSize(RLIM_INFINITY);
    g_nestedLogger->info("nested");
    g_othersLockedOutInHandler = g_probe->othersMayLock() ? 0 : 1;
    errno = savedErrno;
}

// A handler that logs on the thread in the middle of its line writes at once,
// and leaves the outer line's hold on the other processes' lock as it was:
// they are still locked out when it returns, and the log is free for them
// once the outer line is done. The outer line's write finds no room, so the
// handler runs inside it (SIGXFSZ), every time; that line is dropped.
TEST(IfcLogger, HandlerThatLogsInsideALineWritesAtOnce)
{
    const LogInTempDir files;
    ChildResult r = runInChild(
        [&] {
            MLogger& l = loggerM(files.props);
            g_nestedLogger = &l;
            l.info("first");
            const LogLockProbe probe(files.log);
            g_probe = &probe;
            installHandler(SIGXFSZ, logInsideTheLine);
            limitFileSize(static_cast<rlim_t>(fileSize(files.log)));
            l.info("outer");
            std::printf("others locked out in the handler %d, may lock after %d\n", g_othersLockedOutInHandler.load(),
                        probe.othersMayLockSoon() ? 1 : 0);
            l.info("after");
        },
        std::chrono::seconds(20));
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "others locked out in the handler 1, may lock after 1\n");
    const std::vector<std::string> got = lines(readFile(files.log));
    ASSERT_EQ(got.size(), 3u);
    const char* expected[] = {"first", "nested", "after"};
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(std::regex_match(got[i], std::regex(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )") +
                                                        R"(m        \[INFO\] )" + expected[i])))
            << got[i];
}

// No child of the process (tar) holds the log file open.
TEST(IfcLogger, LogFileIsClosedOnExec)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string props = properties(dir, "filename = " + log + "\n");
    ChildResult r = runInChild([&] {
        MLogger::initializeLogging(props);
        for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd")) {
            boost::system::error_code ec;
            if (boost::filesystem::read_symlink(entry.path(), ec).string() != log)
                continue;
            const int fd = std::stoi(entry.path().filename().string());
            std::printf("close-on-exec %d\n", (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? 1 : 0);
        }
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "close-on-exec 1\n");
}

// Each way the log cannot be had names it, says what is wrong and what to
// do, and leaves logging off; nothing is written through a planted name.
TEST(IfcLogger, InitialisationErrors)
{
    TempDir dir;
    struct Case {
        std::string props;     // path of the properties file
        std::string expected;  // the error object initialisation fails with
        std::function<void()> inChild;
    };
    const std::string missing = dir / "missing.properties";
    const std::string badPath = dir / "no-such-dir/vantrel.log";
    // Names planted at the log's own name are never opened through.
    const std::string outside = dir / "outside";
    writeFile(outside, "kept\n");
    const std::string linked = dir / "linked.log", dangling = dir / "dangling.log", fifo = dir / "fifo.log";
    const std::string directory = dir / "directory.log", open = dir / "open.log", twoNames = dir / "two-names.log";
    const std::string groupWritable = dir / "group-writable.log";
    const std::string others = dir / "others.log", readOnly = dir / "read-only/vantrel.log";
    ASSERT_EQ(::symlink(outside.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::symlink((dir / "created-outside").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    writeFile(open, "kept\n");
    ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
    writeFile(groupWritable, "kept\n");
    ASSERT_EQ(::chmod(groupWritable.c_str(), 0664), 0);
    ASSERT_EQ(::link(outside.c_str(), twoNames.c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "read-only").c_str(), 0755), 0);
    auto cannotOpen = [](const std::string& path, const std::string& why) {
        return R"({"code":3,"message":"Failed to create and open logger file )" + path + ". " + why +
               R"(","source":"coreIFC"})";
    };
    const std::string link =
        "It is a symbolic link, which the log is never opened through: remove it (the next start makes the log "
        "anew), or set filename in the logger properties to the path it leads to.";
    const std::string madeAnew = ": remove it; the next start makes the log anew.";
    std::vector<std::pair<std::string, std::string>> logs = {
        {badPath, "Its directory " + (dir / "no-such-dir") + " does not exist: make it (mkdir -p " +
                      (dir / "no-such-dir") +
                      "), or set filename in the logger properties to a log in a directory that exists."},
        {linked, link},
        {dangling, link},
        {fifo, "It is a FIFO, not a regular file" + madeAnew},
        {directory, "It is a directory: set filename in the logger properties to the name of a file."},
        {open, "It is writable by group or others, who could add lines to it or cut it: chmod go-w " + open + "."},
        {groupWritable,
         "It is writable by group or others, who could add lines to it or cut it: chmod go-w " + groupWritable + "."},
        {twoNames,
         "It has 2 names (hard links), and the log is never written to a file that is known by another name too" +
             madeAnew},
    };
    std::function<void()> mountReadOnly;
    if (::geteuid() == 0) {
        writeFile(others, "kept\n");
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
        logs.push_back({others,
                        "It is owned by another user (uid 65534), and the log is written only to a file of "
                        "this host's own user (uid 0)" +
                            madeAnew});
        logs.push_back({readOnly,
                        "It cannot be opened for appending (Read-only file system): mend what the system names (the "
                        "file system read-only or full, say), or set filename in the logger properties to another "
                        "log."});
    }
    std::vector<Case> all = {
        {missing, R"({"code":3,"message":")" + missing + R"( file is invalid or does not exist.","source":"coreIFC"})",
         nullptr},
    };
    for (const auto& log : logs) {
        const std::string props = dir / ("p" + std::to_string(all.size()) + ".properties");
        writeFile(props, "filename = " + log.first + "\n");
        std::function<void()> inChild;
        if (log.first == readOnly)
            inChild = [&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("vantrel-test-ro", (dir / "read-only").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
                    _exit(3);
            };
        all.push_back({props, cannotOpen(log.first, log.second), inChild});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.props);
        ChildResult r = runInChild([&] {
            if (c.inChild)
                c.inChild();
            initOrPrint(c.props);
            std::printf("%d\n", MLogger::loggingInitialized());
            try {
                MLogger::getInstance("x");
            } catch (const MCoreBaseException& e) {
                std::printf("%s\n", e.toJson().c_str());
            }
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, c.expected + "\n0\n" +
                                R"({"code":3,"message":"MLogger::initializeLogging() was not called, )"
                                R"(cannot retrieve logger instance.","source":"coreIFC"})"
                                "\n");
    }
    EXPECT_EQ(readFile(outside), "kept\n");
    EXPECT_EQ(readFile(open), "kept\n");
    EXPECT_EQ(readFile(groupWritable), "kept\n");
    EXPECT_FALSE(boost::filesystem::exists(dir / "created-outside"));
    struct stat st;
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "a log that others can write is refused, not changed";
}

// A new log is made no more open than 0644 whatever the umask: under 000
// neither the group nor others can write it.
TEST(IfcLogger, NewLogIsWritableByItsOwnerOnly)
{
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{0, 0644}, {022, 0644}, {077, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        LogInTempDir t;
        ChildResult r = runInChild([&] {
            ::umask(c.umask);
            MLogger::initializeLogging(t.props);
            MLogger::getInstance("m").info("a line");
        });
        EXPECT_CHILD_OK(r);
        struct stat st;
        ASSERT_EQ(::stat(t.log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(lines(readFile(t.log)).size(), 1u);
    }
}

TEST(IfcLogger, InitialisesOnceAndRetriesAfterFailure)
{
    TempDir dir;
    const std::string first = dir / "first.log";
    const std::string second = dir / "second.log";
    writeFile(dir / "first.properties", "filename = " + first + "\n");
    writeFile(dir / "second.properties", "filename = " + second + "\n");
    ChildResult r = runInChild([&] {
        initOrPrint(dir / "absent.properties");
        initOrPrint(dir / "first.properties");
        initOrPrint(dir / "second.properties");
        MLogger& a = MLogger::getInstance("mod");
        std::printf("%d %d\n", &a == &MLogger::getInstance("mod"), &a == &MLogger::getInstance("other"));
        a.info("line");
    });
    EXPECT_CHILD_OK(r);
    std::vector<std::string> out = lines(r.output);
    ASSERT_EQ(out.size(), 4u) << r.output;
    EXPECT_NE(out[0].find("absent.properties file is invalid"), std::string::npos);
    EXPECT_EQ(out[1], "ok");
    EXPECT_EQ(out[2], "ok");
    EXPECT_EQ(out[3], "1 0");
    EXPECT_EQ(lines(readFile(first)).size(), 1u);
    EXPECT_FALSE(boost::filesystem::exists(second));
}

// ---- backups at initialisation ----

struct BackupCase {
    const char* name;
    std::string extraProperties;
    std::vector<std::pair<std::string, long>> existing;  // backup suffix, modification time
    std::string expectedBackup;                          // suffix written, "" for none
};

// Leaves a log file of logSize bytes ('L's) and the given backups in dir, then
// initialises logging in a child and writes one line; returns the log's path.
std::string initialiseWithLog(const TempDir& dir, const BackupCase& c, size_t logSize,
                              const std::string& maxFileSize = "10")
{
    const std::string log = dir / "vantrel.log";
    writeFile(log, std::string(logSize, 'L'));
    for (const auto& b : c.existing) {
        writeFile(log + b.first, "old" + b.first);
        setModTime(log + b.first, b.second);
    }
    const std::string props =
        properties(dir, "filename = " + log + "\n" +
                            (maxFileSize.empty() ? "" : "maxFileSize = " + maxFileSize + "\n") + c.extraProperties);
    ChildResult r = runInChild([&] {
        initOrPrint(props);
        MLogger::getInstance("m").info("after");
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "ok\n") << c.name;
    return log;
}

TEST(IfcLoggerBackup, RingContinuesAfterTheNewestBackup)
{
    const BackupCase cases[] = {
        {"first backup", "", {}, ".1"},
        {"default ring of one overwrites .1", "", {{".1", 1000}}, ".1"},
        {".2 newest", "maxBackupIndex = 3\n", {{".1", 1000}, {".2", 2000}}, ".3"},
        {".3 newest wraps", "maxBackupIndex = 3\n", {{".1", 1000}, {".2", 2000}, {".3", 3000}}, ".1"},
        {"newest has no number", "maxBackupIndex = 3\n", {{".2", 1000}, {".old", 2000}}, ".1"},
        {"zero ring", "maxBackupIndex = 0\n", {{".1", 1000}}, ".1"},
        {"negative ring", "maxBackupIndex = -4\n", {}, ".1"},
        {"negative index stays in the ring", "maxBackupIndex = 3\n", {{".-5", 1000}}, ".2"},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string log = initialiseWithLog(dir, c, 11);
        EXPECT_EQ(readFile(log + c.expectedBackup), std::string(11, 'L'));
        std::vector<std::string> now = lines(readFile(log));
        ASSERT_EQ(now.size(), 1u) << "log emptied, then one line";
        EXPECT_NE(now[0].find("after"), std::string::npos);
    }
}

TEST(IfcLoggerBackup, FileOfExactlyTheLimitStays)
{
    TempDir dir;
    const std::string log = initialiseWithLog(dir, {"limit", "", {}, ""}, 10);
    EXPECT_EQ(readFile(log).substr(0, 11), std::string(10, 'L') + "2");  // then the time stamp
    EXPECT_FALSE(boost::filesystem::exists(log + ".1"));
}

TEST(IfcLoggerBackup, DefaultLimitIsTwentyMillionBytes)
{
    TempDir dir;
    const std::string log = initialiseWithLog(dir, {"no limit given", "", {}, ""}, 20000000, "");
    EXPECT_FALSE(boost::filesystem::exists(log + ".1"));
    initialiseWithLog(dir, {"no limit given", "", {}, ""}, 20000001, "");
    EXPECT_EQ(boost::filesystem::file_size(log + ".1"), 20000001u);
}

// The slot cannot be written as a file: the log keeps its lines, and a
// WARN line in it names the slot, what stands there and what to do.
TEST(IfcLoggerBackup, UnwritableBackupKeepsTheLog)
{
    TempDir dir;
    boost::filesystem::create_directory(dir / "vantrel.log.1");
    const std::string log = initialiseWithLog(dir, {"unwritable", "", {}, ""}, 11);
    const std::string now = readFile(log);
    EXPECT_EQ(now.substr(0, 11), std::string(11, 'L'));
    const std::vector<std::string> got = lines(now.substr(11));
    ASSERT_EQ(got.size(), 2u) << now;
    EXPECT_EQ(got[0].substr(got[0].find(" vantrel-core ") + 1),
              "vantrel-core [WARN] The log was not backed up at this start and keeps its lines: its backup slot " +
                  log + ".1 is a directory: remove it; the next host to start backs it up.");
    EXPECT_NE(got[1].find("after"), std::string::npos);
}

// A backup that does not fit on the disk takes the slot only once whole:
// the slot keeps its earlier backup, no piece of a copy is left anywhere,
// and the log is kept as it was.
TEST(IfcLoggerBackup, BackupThatDoesNotFitKeepsTheSlotAsItWas)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    const std::string old = "an earlier backup\n";
    writeFile(log, std::string(4000, 'L'));
    writeFile(log + ".1", old);
    const std::string props = properties(dir, "filename = " + log + "\nmaxFileSize = 10\n");
    ChildResult r = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        limitFileSize(1000);  // room for a piece of the copy only
        initOrPrint(props);
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "ok\n");
    EXPECT_EQ(readFile(log + ".1"), old);
    EXPECT_EQ(readFile(log), std::string(4000, 'L'));
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"vantrel.log", "vantrel.log.1", "vantrel_logging.properties"}));
}

TEST(IfcLogger, LogFileWithoutDirectoryIsBackedUpInTheWorkingDirectory)
{
    TempDir dir;
    writeFile(dir / "plain.log", std::string(20, 'x'));
    writeFile(dir / "plain.log.1", "old");
    setModTime(dir / "plain.log.1", 1000);
    writeFile(dir / "p.properties", "filename = plain.log\nmaxFileSize = 5\nmaxBackupIndex = 2\n");
    ChildResult r = runInChild([&] {
        if (chdir(dir.path().c_str()) == 0)
            initOrPrint("p.properties");
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "ok\n");
    EXPECT_EQ(readFile(dir / "plain.log.2"), std::string(20, 'x'));
    EXPECT_EQ(readFile(dir / "plain.log"), "");
}

}  // namespace

namespace {

TEST(IfcLogger, SelfTestLogsFromThePropertiesInTheWorkingDirectory)
{
    TempDir dir;
    writeFile(dir / "vantrel_logging.properties", "filename = self.log\nlevel = INFO\n");
    ChildResult r = runInChild([&] {
        if (chdir(dir.path().c_str()) == 0)
            MLogger::test();
    });
    EXPECT_CHILD_OK(r);
    std::vector<std::string> got = lines(readFile(dir / "self.log"));
    EXPECT_EQ(got.size(), 4u) << "INFO and above of the root and two module loggers";
}

}  // namespace
