// A log file on a disk that fills up: a line that does not fit leaves no piece
// of itself behind, so once there is room again every line in the file is
// whole and none is glued to a piece of one cut short. The request loop and
// job threads log side by side meanwhile, in one host and in several hosts
// that share the file.
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/full_disk.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_threads.h"

using namespace vantrel_test;

namespace {

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";

// Why `line` is not one whole log line (empty when it is): it starts with
// the time stamp, a logger name padded to 8 and a level, and no second time
// stamp follows in it, as one would after a piece cut short.
std::string notWhole(const std::string& line)
{
    static const std::regex head(kStamp + R"((\S+ *|         )\[(DEBUG|INFO|WARN|ERROR|FATAL)\] )");
    static const std::regex stamp(kStamp);
    std::smatch m;
    if (!std::regex_search(line, m, head, std::regex_constants::match_continuous))
        return "no head";
    if (std::regex_search(line.cbegin() + m.length(0), line.cend(), stamp))
        return "a second line glued to it";
    return "";
}

// Every line of the log file whole, and the file ends with a whole line.
void expectWholeLines(const std::string& path)
{
    const std::vector<std::string> got = readLines(path);
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string why = notWhole(got[i]);
        EXPECT_EQ(why, "") << "line " << i + 1 << ": " << got[i].substr(0, 200);
    }
    std::string text;
    for (const std::string& l : got)
        text += l + "\n";
    EXPECT_EQ(std::filesystem::file_size(path), text.size()) << "the file ends with a piece of a line";
}

size_t linesWith(const std::string& path, const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : readLines(path))
        n += l.find(text) != std::string::npos;
    return n;
}

class LogDiskFullTest : public FullDiskHostTest {
protected:
    // The log file on the disk that fills up.
    void configure() override
    {
        writeFile(root.file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + log + "\n");
    }

    // A request run on the loop and one run as a job, each logging its
    // parameters with a pad of `padLength` and the marker `tag`.
    void sendPair(const std::string& tag, size_t padLength)
    {
        const std::string params = "{\"tag\":\"" + tag + "\",\"pad\":\"" + std::string(padLength, 'p') + "\"}";
        EXPECT_NE(host->request("testEcho Echo 1 " + params).find(tag), std::string::npos);
        jobToken(host->request("testEcho Echo 2 " + params));
    }

    const std::string log = root.workDir() + "/vantrel.log";
};

TEST_P(LogDiskFullTest, LinesThatDoNotFitLeaveNoPieceBehind)
{
    disk->fill(log);
    // Lines of many lengths, from the loop and from job threads, far more
    // than the room left: the ones that do not fit are dropped whole.
    const int kWhileFull = 40;
    for (int i = 0; i < kWhileFull; ++i)
        sendPair("full" + std::to_string(i), 37 * static_cast<size_t>(i));
    // The status request waits for every job started so far to be opened,
    // each having logged its start (or why it was refused) on the full disk.
    // Their threads go on logging (the command's end, the cleanup), each
    // line a write that may stop short and be cut back a moment later: the
    // file is read only once the host has ended and no thread of it logs.
    host->request("core GetApplicationJobStatus 1 {\"jobToken\":\"none\",\"startIdx\":1}");

    disk->makeRoom();
    const int kWithRoom = 10;
    for (int i = 0; i < kWithRoom; ++i)
        sendPair("room" + std::to_string(i), 50 * static_cast<size_t>(i));
    host->closeInput();
    const ExitStatus status = host->wait();
    EXPECT_TRUE(status.exited && status.code == 0) << "ended by signal " << status.signal;
    host.reset();

    ASSERT_NO_FATAL_FAILURE(expectWholeLines(log));
    EXPECT_LT(linesWith(log, "\"tag\":\"full"), static_cast<size_t>(2 * kWhileFull)) << "the disk never filled";
    // With room again every line is written: each request's parameters, on
    // the loop and in the job.
    for (int i = 0; i < kWithRoom; ++i)
        EXPECT_EQ(linesWith(log, "\"tag\":\"room" + std::to_string(i) + "\""), 2u) << i;
}

INSTANTIATE_TEST_SUITE_P(Fills, LogDiskFullTest, bothFills(), fillName);

// Several hosts log to one file on a disk whose room comes and goes, each
// driven by requests and jobs at once: the race in which a line of one host
// lands after the piece of another's short write, before that is cut back,
// or between it and the rest of its line.
class HostsOnOneLogTest : public ::testing::TestWithParam<Fill> {
protected:
    void SetUp() override
    {
        root.writeConfig({testPluginDir()});
        disk = std::make_unique<FullDisk>(GetParam(), diskDir);
        if (!disk->ready())
            GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit covers the same";
        writeFile(root.file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + log + "\n");
        for (int h = 0; h < kHosts; ++h) {
            hosts.push_back(std::make_unique<HostProcess>(root));
            disk->attachAlso(hosts.back()->pid());
            ASSERT_EQ(parseJson(hosts.back()->request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(),
                      1);
        }
    }

    // A host left by a failed test ends with room again.
    void TearDown() override
    {
        if (disk && !hosts.empty())
            disk->makeRoom();
    }

    // Each host's requests of one phase, tagged "h<host>-<phase>-<n>", sent by
    // one thread per host, all at once; a job every third.
    void runPhase(const std::string& phase, int requestsPerHost)
    {
        // Each request ends by its bound; a host ended fails the test.
        ScopedThreads drivers;
        for (int h = 0; h < kHosts; ++h) {
            drivers.start([&, h] {
                for (int i = 0; i < requestsPerHost; ++i) {
                    const std::string tag = "h" + std::to_string(h) + "-" + phase + "-" + std::to_string(i);
                    const std::string pad(static_cast<size_t>((h * 53 + i * 37) % 120), 'p');
                    hosts[static_cast<size_t>(h)]->request("testEcho Echo " + std::string(i % 3 == 2 ? "2" : "1") +
                                                           " {\"tag\":\"" + tag + "\",\"pad\":\"" + pad + "\"}");
                }
            });
        }
        drivers.joinAll();
    }

    static constexpr int kHosts = 3;
    HostRoot root;
    const std::string diskDir = root.file("logdisk");
    const std::string log = diskDir + "/vantrel.log";
    std::unique_ptr<FullDisk> disk;
    std::vector<std::unique_ptr<HostProcess>> hosts;
};

TEST_P(HostsOnOneLogTest, NoHostsLineLandsInAnothersAndNoneIsLostWithRoom)
{
    // Room comes and goes while the hosts log: it is given back in the
    // middle of their requests. The tmpfs holds a log of so many rounds.
    const int kRounds = 12, kPerPhase = 6;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        disk->fill(log);
        ScopedThreads giveRoom;
        giveRoom.start([&] {
            sched_yield();
            disk->makeRoom();
        });
        runPhase("fill" + std::to_string(round), kPerPhase);
        giveRoom.joinAll();
    }
    disk->fill(log);
    runPhase("full", kPerPhase);

    // With room every line is written, from every host.
    disk->makeRoom();
    runPhase("room", kPerPhase);
    for (std::unique_ptr<HostProcess>& host : hosts) {
        host->closeInput();
        const ExitStatus status = host->wait();
        EXPECT_TRUE(status.exited && status.code == 0) << "ended by signal " << status.signal;
    }
    hosts.clear();

    ASSERT_NO_FATAL_FAILURE(expectWholeLines(log));
    EXPECT_LT(linesWith(log, "-full-"), static_cast<size_t>(kHosts * kPerPhase)) << "the disk never filled";
    for (int h = 0; h < kHosts; ++h)
        for (int i = 0; i < kPerPhase; ++i) {
            const std::string tag = "\"tag\":\"h" + std::to_string(h) + "-room-" + std::to_string(i) + "\"";
            EXPECT_EQ(linesWith(log, tag), 1u) << tag;
        }
}

INSTANTIATE_TEST_SUITE_P(Fills, HostsOnOneLogTest, bothFills(), fillName);

}  // namespace
