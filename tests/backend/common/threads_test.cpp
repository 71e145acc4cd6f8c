// Several threads on one reporter and on the logger: lines stay whole and numbered.
#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/common/src/report_manager.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/temp_dir.h"

namespace {

// A file that cannot be opened gives no lines, which the callers' checks of the line count then
// report.
std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(IfcThreads, ReporterLinesFromSeveralThreadsStayWholeAndNumbered)
{
    TempDir dir;
    const std::string path = dir / "report";
    MAsyncReporter rep(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    constexpr int kThreads = 4, kPosts = 300;
    const std::string payload(300, 'p');  // long lines make torn writes visible
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                // Lines with a result and plain ones, which are written without the JSON writer.
                const std::string result = i % 2 == 0 ? R"({"t":)" + std::to_string(t) + "}" : "";
                // The remainder keeps the first argument within 0 to 100, and the digit after the
                // payload tells the threads apart.
                EXPECT_TRUE(rep.post(i % 101, payload + std::to_string(t), "null", result, t % 2 == 0));
                // Thread 0 does this after its 151st post, while the others may be posting. Every
                // later post must still return true, so changing the status this way must not stop
                // the reporter from taking lines.
                if (i == kPosts / 2 && t == 0)
                    rep.setJobStatus(3);  // as the thread that cancels all jobs does
            }
        });
    for (std::thread& th : threads)
        th.join();

    std::vector<std::string> lines = fileLines(path);
    ASSERT_EQ(lines.size(), size_t(kThreads * kPosts));
    for (size_t i = 0; i < lines.size(); ++i) {
        Json::Value v;
        ASSERT_TRUE(vjson::parse(lines[i], v)) << lines[i];
        EXPECT_EQ(v["msgIdx"].asUInt(), i + 1);
        EXPECT_EQ(v["extendedStr"].asString().substr(0, payload.size()), payload);
    }
}

TEST(IfcThreads, LoggerLinesAndRegistryUnderConcurrentUse)
{
    TempDir dir;
    const std::string log = dir / "vantrel.log";
    writeFile(dir / "p.properties", "filename = " + log + "\n");
    constexpr int kThreads = 4, kLines = 300;
    ChildResult r = runInChild([&] {
        MLogger::initializeLogging(dir / "p.properties");
        // Sized up front so that each thread writes only its own slice, thread 2 for example
        // elements 600 to 899, and no lock is needed.
        std::vector<MLogger*> seen(kThreads * kLines);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const std::string text(200, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    // All threads ask for the same seven names, so they compete both to create a
                    // logger and to look it up.
                    MLogger& l = MLogger::getInstance("mod" + std::to_string(i % 7));
                    seen[t * kLines + i] = &l;
                    l.info("%d %s", t, text.c_str());
                }
            });
        for (std::thread& th : threads)
            th.join();
        // Two loggers made for one name would show up here as more than seven distinct addresses.
        std::set<MLogger*> distinct(seen.begin(), seen.end());
        std::printf("%zu\n", distinct.size());
    });
    EXPECT_CHILD_OK(r);
    EXPECT_EQ(r.output, "7\n") << "one logger per name";
    std::vector<std::string> lines = fileLines(log);
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // The pattern must match the entire line, so two lines run together or a piece of one fail. It
    // captures the thread number and the text.
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} mod[0-6]     \[INFO\] ([0-3]) ([a-d]{200}))");
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // Thread 2 writes only the letter c, so a line that joins one thread's number to another's
        // text fails here.
        EXPECT_EQ(m[2].str(), std::string(200, static_cast<char>('a' + std::stoi(m[1]))));
    }
}

}  // namespace
