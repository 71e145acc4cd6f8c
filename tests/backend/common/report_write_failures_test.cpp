// Report lines on a file system that refuses writes: whole lines or none, a
// later line tried again, and a final line kept until it can be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/report_manager.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/error_text.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/temp_dir.h"

namespace {

// Lines of the report read back through the manager, or the error it throws.
std::string readBack(const std::string& token)
{
    std::vector<std::string> lines;
    const std::string error = errorJson([&] { MReportManager::getInstance().getLastLines(lines, token, 1); });
    if (error != "no error")
        return error;
    std::string text;
    for (const std::string& line : lines) {
        Json::Value value;
        if (!vjson::parse(line, value))
            return "torn line: " + line;
        text += value["extendedStr"].asString() + "/" + value["status"].asString() + "/" +
                std::to_string(value["msgIdx"].asUInt()) + ";";
    }
    return text;
}

// Each step prints what it saw, one line; the parent compares the transcript.
// The child limits its own file size (RLIMIT_FSIZE, a write past it fails
// with EFBIG) as a file system that has filled up would.
TEST(ReportWriteFailures, LinesAreWholeRetriedAndTheFinalOneKept)
{
    TempDir dir;
    const std::string long_text(300, 'x');
    ChildResult r = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        MReportManager::initialize(dir.path());
        MReportManager& reports = MReportManager::getInstance();
        const std::string token = "core.Test.1.1.5";
        const std::string path = dir / "jobs/" + token;
        std::unique_ptr<MAsyncReporter> reporter = reports.getNewAsyncReportObj(token);
        auto say = [](const std::string& text) { std::printf("%s\n", text.c_str()); };

        say("first " + std::to_string(reporter->post(0, "Job is running.", "null", "", true)));
        const off_t oneLine = fileSize(path);
        // Room for part of the next line only: the part written is taken back.
        limitFileSize(static_cast<rlim_t>(oneLine + 40));
        say("long " + std::to_string(reporter->post(5, long_text, "null", "", true)));
        say("error " + std::to_string(reporter->lastWriteError() == EFBIG));
        say("size kept " + std::to_string(fileSize(path) == oneLine));
        say("status " + MAsyncReporter::jobStatusToString(reporter->getJobStatus()));
        // Space again: the next line is written, numbered after the last written one.
        limitFileSize(RLIM_INFINITY);
        say("again " + std::to_string(reporter->post(5, long_text, "null", "", true)));
        say("report " + readBack(token));

        // The final line does not fit: the job has ended all the same.
        limitFileSize(static_cast<rlim_t>(fileSize(path) + 10));
        say("final " + std::to_string(reporter->postFinal(JOB_STATUS_COMPLETE, 100, "Operation complete.", "null",
                                                          "{\"a\":1}", true)));
        say("status " + MAsyncReporter::jobStatusToString(reporter->getJobStatus()));
        say("closed " + std::to_string(!reporter->post(1, "late", "null", "", true)));
        int writeError = 0;
        std::string unwritten = reporter->takeUnwrittenFinal(writeError);
        Json::Value line;
        const bool whole = writeError == EFBIG && unwritten.back() == '\n' && vjson::parse(unwritten, line);
        say("unwritten " + std::to_string(whole) + " " + line["extendedStr"].asString() + "/" +
            line["status"].asString() + "/" + std::to_string(line["msgIdx"].asUInt()) + "/" +
            vjson::toCompact(line["result"]));
        int again = 0;
        say("taken once " + std::to_string(reporter->takeUnwrittenFinal(again).empty() && again == 0));
        const int status = reporter->getJobStatus();
        reporter.reset();
        reports.keepUnwrittenFinal(token, unwritten, status, writeError);
        // While it cannot be written, a read says why, every time.
        say("poll " + readBack(token));
        say("poll " + readBack(token));
        limitFileSize(RLIM_INFINITY);
        say("poll " + readBack(token));
        say("poll " + readBack(token));  // written once, not twice
    });
    EXPECT_CHILD_OK(r);
    const std::string failure = mngrError("The job ended but its final report line cannot be written: File too large.");
    const std::string before = "Job is running./Running/1;" + long_text + "/Running/2;";
    EXPECT_EQ(r.output,
              "first 1\n"
              "long 0\n"
              "error 1\n"
              "size kept 1\n"
              "status Running\n"
              "again 1\n"
              "report " +
                  before +
                  "\n"
                  "final 0\n"
                  "status Complete\n"
                  "closed 1\n"
                  "unwritten 1 Operation complete./Complete/3/{\"a\":1}\n"
                  "taken once 1\n"
                  "poll " +
                  failure +
                  "\n"
                  "poll " +
                  failure +
                  "\n"
                  "poll " +
                  before +
                  "Operation complete./Complete/3;\n"
                  "poll " +
                  before + "Operation complete./Complete/3;\n");
}

// A final line of exactly `bytes` bytes, line feed included.
std::string finalLineOfSize(size_t bytes)
{
    const std::string head = "{\"extendedStr\":\"";
    const std::string tail = "\",\"msgIdx\":2,\"status\":\"Complete\"}\n";
    return head + std::string(bytes - head.size() - tail.size(), 'r') + tail;
}

// The lines of a report read back through the manager as "<count> lines of
// <bytes> bytes", or the error it throws.
std::string readSizes(const std::string& token)
{
    std::vector<std::string> lines;
    const std::string error = errorJson([&] { MReportManager::getInstance().getLastLines(lines, token, 1); });
    if (error != "no error")
        return error;
    size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size() + 1;
    return std::to_string(lines.size()) + " lines of " + std::to_string(bytes) + " bytes";
}

// Unwritten final lines are kept whole up to a total: one that would pass it
// leaves only the job's status and the reason, told once, and its report goes;
// what a written line took is free again.
TEST(ReportWriteFailures, UnwrittenFinalLinesAreKeptUpToATotal)
{
    TempDir dir;
    ChildResult r = runInChild([&] {
        MReportManager::initialize(dir.path());
        MReportManager& reports = MReportManager::getInstance();
        const size_t limit = MReportManager::kMaxUnwrittenBytes;
        struct Case {
            const char* token;
            size_t bytes;
            int status;
        };
        // In this order: the first two fill the total exactly, the third
        // passes it by one byte; after the first two are written, the fourth
        // takes the whole total again.
        const Case cases[] = {{"core.A.1.1.1", limit - 1000, JOB_STATUS_COMPLETE},
                              {"core.B.1.1.2", 1000, JOB_STATUS_COMPLETE},
                              {"core.C.1.1.3", 200, JOB_STATUS_TERMINATED},
                              {"core.D.1.1.4", limit, JOB_STATUS_COMPLETE}};
        auto say = [](const std::string& text) { std::printf("%s\n", text.c_str()); };
        auto keep = [&](const Case& c) {
            reports.getNewAsyncReportObj(c.token).reset();  // an empty report, closed
            reports.keepUnwrittenFinal(c.token, finalLineOfSize(c.bytes), c.status, ENOSPC);
        };
        for (int i = 0; i < 3; ++i)
            keep(cases[i]);
        for (int i = 0; i < 3; ++i)
            say(std::string(cases[i].token) + " " + readSizes(cases[i].token));
        say(std::string(cases[2].token) + " " + readSizes(cases[2].token));
        keep(cases[3]);
        say(std::string(cases[3].token) + " " + readSizes(cases[3].token));
    });
    EXPECT_CHILD_OK(r);
    const size_t limit = MReportManager::kMaxUnwrittenBytes;
    EXPECT_EQ(r.output, "core.A.1.1.1 1 lines of " + std::to_string(limit - 1000) +
                            " bytes\n"
                            "core.B.1.1.2 1 lines of 1000 bytes\n"
                            "core.C.1.1.3 " +
                            mngrError("The job ended with status Terminated but its final report line cannot be "
                                      "written (No space left on device) nor kept: unwritten final lines are kept up "
                                      "to " +
                                      std::to_string(limit) + " bytes.") +
                            "\n"
                            "core.C.1.1.3 " +
                            mngrError("Job does not exist.") +
                            "\n"
                            "core.D.1.1.4 1 lines of " +
                            std::to_string(limit) + " bytes\n");
}

// A result nested past the reader's limit is refused like any text that is
// no JSON: nothing written, and the job still running, so that the job can
// still end with its error line.
TEST(ReportWriteFailures, FinalLineOfTooDeepAResultLeavesTheJobRunning)
{
    TempDir dir;
    const std::string path = dir / "report";
    MAsyncReporter reporter(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_FALSE(reporter.postFinal(JOB_STATUS_COMPLETE, 100, "Operation complete.", "null", deep, true));
    EXPECT_EQ(reporter.getJobStatus(), JOB_STATUS_RUNNING);
    EXPECT_EQ(fileSize(path), 0);
    int writeError = 0;
    EXPECT_TRUE(reporter.takeUnwrittenFinal(writeError).empty());
    EXPECT_TRUE(reporter.postFinal(JOB_STATUS_COMPLETE, 100, "Operation complete with errors.", "null",
                                   "{\"code\":4095}", false));
    EXPECT_EQ(reporter.getJobStatus(), JOB_STATUS_COMPLETE);
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    Json::Value value;
    ASSERT_TRUE(vjson::parse(line, value)) << line;
    EXPECT_EQ(value["msgIdx"].asUInt(), 1u);
    EXPECT_EQ(value["status"].asString(), "Complete");
}

}  // namespace
