// The backup of a large log file at start-up, through the real host: names
// planted where the copy is made or at the slot are neither written through
// nor waited on, and a host starting while another logs loses none of the
// other's lines.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/backend/host/log_lock_shim/log_lock_shim.h"
#include "tests/support/host_harness.h"
#include "tests/support/own_meeting_place.h"

using namespace vantrel_test;

namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anythingAt(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The lines of a text file that hold `text`.
size_t linesWith(const std::string& path, const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : readLines(path))
        n += line.find(text) != std::string::npos;
    return n;
}

// A host whose log file is larger than maxFileSize when it starts.
class LogBackupTest : public ::testing::Test {
protected:
    void SetUp() override { root.writeConfig({testPluginDir()}); }

    void writeProperties(long maxFileSize, int maxBackupIndex)
    {
        writeFile(root.file("vantrel_logging.properties"),
                  "level = DEBUG\nfilename = " + log + "\nmaxFileSize = " + std::to_string(maxFileSize) +
                      "\nmaxBackupIndex = " + std::to_string(maxBackupIndex) + "\n");
    }

    HostRoot root;
    const std::string log = root.logFile();
    const std::string slot = log + ".1";
    const std::string copying = root.file(".vantrel.log.1.copying");
    const std::string outside = root.file("elsewhere/target");
};

TEST_F(LogBackupTest, PlantedNamesAreNeitherWrittenThroughNorWaitedOn)
{
    enum class Plant { LinkToFile, DanglingLink, Fifo, Directory };
    struct Case {
        const char* name;
        Plant plant;
        bool atSlot;    // planted at the slot itself, not where the copy is made
        bool backedUp;  // else the backup fails: the log is kept and appended
    };
    const Case cases[] = {
        {"a link where the copy is made, to a file elsewhere", Plant::LinkToFile, false, true},
        {"a dangling link where the copy is made", Plant::DanglingLink, false, true},
        {"a FIFO where the copy is made", Plant::Fifo, false, true},
        {"a directory where the copy is made", Plant::Directory, false, false},
        {"the slot a link to a file elsewhere", Plant::LinkToFile, true, true},
    };
    const std::string oldLog = "an old line\n" + std::string(100, 'o') + "\n";
    const std::string earlier = "an earlier backup\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.file("elsewhere"));
        std::filesystem::remove_all(copying);
        std::filesystem::remove(slot);
        std::filesystem::create_directories(root.file("elsewhere"));
        writeProperties(10, 1);
        writeFile(log, oldLog);
        const std::string at = c.atSlot ? slot : copying;
        if (!c.atSlot)
            writeFile(slot, earlier);
        switch (c.plant) {
            case Plant::LinkToFile:
                writeFile(outside, "outside\n");
                std::filesystem::create_symlink(outside, at);
                break;
            case Plant::DanglingLink: std::filesystem::create_symlink(outside, at); break;
            case Plant::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Plant::Directory: std::filesystem::create_directory(at); break;
        }

        {
            HostProcess host(root);
            EXPECT_EQ(parseJson(host.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
            host.closeInput();
            EXPECT_EQ(host.wait().code, 0);
        }

        if (c.plant == Plant::LinkToFile)
            EXPECT_EQ(contentOf(outside), "outside\n");
        else
            EXPECT_FALSE(anythingAt(outside));
        const std::string now = contentOf(log);
        EXPECT_NE(now.find("GetApplicationVersion"), std::string::npos) << "the host logs";
        if (c.backedUp) {
            EXPECT_TRUE(isRegularFile(slot));
            EXPECT_EQ(contentOf(slot), oldLog);
            EXPECT_EQ(now.find("an old line"), std::string::npos) << "the log was emptied";
            EXPECT_FALSE(anythingAt(copying));
        } else {
            EXPECT_EQ(now.substr(0, oldLog.size()), oldLog) << "the log was kept";
            EXPECT_EQ(contentOf(slot), earlier);
        }
    }
}

// Host B starts with the log past maxFileSize and is held right before it
// empties the log after the backup (a stand-in for ftruncate), until host A's
// line reaches the log or A waits for the lock. The lock is given up only
// after the log is emptied: A waits, and its line lands in the emptied log.
// Given up before, A's line would reach the log before it is emptied and be
// in neither file.
TEST_F(LogBackupTest, TheLogIsEmptiedBeforeTheLockIsGivenUp)
{
    ASSERT_TRUE(ownMeetingPlace());  // B holds the lock while paused: no other test's host waits for it
    writeProperties(10, 1);
    HostProcess a(root);
    EXPECT_EQ(parseJson(a.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    const std::string report = root.file("shim-report.txt");
    HostOptions held;
    held.extraEnv = withLogLockShim({std::string(VANTREL_SHIM_TRUNCATE_LOG "=") + log,
                                     std::string(VANTREL_SHIM_WATCH_PID "=") + std::to_string(a.pid()),
                                     std::string(VANTREL_SHIM_REPORT "=") + report});
    HostProcess b(root, held);
    ASSERT_TRUE(waitFor([&] { return !readLines(report).empty(); })) << "the host did not back the log up";
    std::thread requestToA([&] {
        EXPECT_NE(a.request("testEcho Echo 1 {\"tag\":\"while-emptied\"}").find("while-emptied"), std::string::npos);
    });
    EXPECT_EQ(parseJson(b.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
    requestToA.join();
    for (HostProcess* host : {&a, &b}) {
        host->closeInput();
        EXPECT_EQ(host->wait().code, 0);
    }
    const std::vector<std::string> said = readLines(report);
    EXPECT_EQ(said, (std::vector<std::string>{"paused", "the other host waits"}));
    EXPECT_EQ(linesWith(log, "\"tag\":\"while-emptied\"") + linesWith(slot, "\"tag\":\"while-emptied\""), 1u)
        << "the line of the other host is in the backup or the emptied log";
}

// Host A logs request after request while host B starts, again and again,
// each time finding the log past maxFileSize: every line A wrote is in one
// backup or in the log, once.
TEST_F(LogBackupTest, AHostStartingWhileAnotherLogsLosesNoneOfItsLines)
{
    const long kMaxFileSize = 200000;
    const int kStarts = 5;
    writeProperties(kMaxFileSize, 20);
    HostProcess a(root);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread driver([&] {
        try {
            const std::string pad(200, 'p');
            for (int i = 0; !stop; ++i) {
                a.request("testEcho Echo 1 {\"tag\":\"a" + std::to_string(i) + "\",\"pad\":\"" + pad + "\"}");
                answered = i + 1;
            }
        } catch (const HostEnded& e) {
            ADD_FAILURE() << e.what();
        }
    });
    for (int start = 0; start < kStarts && !HasFailure(); ++start) {
        const auto logSize = [&] {
            struct stat st;
            return ::stat(log.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
        };
        // Past the limit, with a copy long enough for A to log meanwhile.
        ASSERT_TRUE(waitFor([&] { return logSize() > 2 * kMaxFileSize; }));
        HostProcess b(root);
        EXPECT_EQ(parseJson(b.request("core GetApplicationVersion 1 {}"))["result"]["major"].asInt(), 1);
        b.closeInput();
        EXPECT_EQ(b.wait().code, 0);
    }
    stop = true;
    driver.join();
    a.closeInput();
    EXPECT_EQ(a.wait().code, 0);

    std::vector<std::string> files = {log};
    for (int n = 1; n <= kStarts; ++n) {
        files.push_back(log + "." + std::to_string(n));
        EXPECT_TRUE(isRegularFile(files.back())) << "each start backs the log up: " << files.back();
    }
    std::map<int, int> seen;
    const std::regex tag(R"re(params: \{"tag":"a(\d+)")re");
    for (const std::string& file : files)
        for (const std::string& line : readLines(file)) {
            std::smatch m;
            if (std::regex_search(line, m, tag))
                ++seen[std::stoi(m[1])];
        }
    ASSERT_GT(answered.load(), 0);
    for (int i = 0; i < answered.load(); ++i)
        EXPECT_EQ(seen[i], 1) << "the line of request a" << i;
}

}  // namespace
