// The job report manager and the job reporter.
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/report_manager.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/error_text.h"
#include "tests/backend/common/temp_dir.h"

namespace fs = boost::filesystem;

namespace {

// One manager per process: every test of this program shares it.
class ReportManagerTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The manager keeps the first directory it is given
    // for the life of the process, so the tests can't each have their own; they share one and stay
    // apart by using different tokens.
    static void SetUpTestSuite()
    {
        work = new TempDir;
        MReportManager::initialize(work->path() + "/work");
    }
    static void TearDownTestSuite() { delete work; }

    MReportManager& mngr() { return MReportManager::getInstance(); }
    std::string jobs() { return work->path() + "/work/jobs"; }
    // A token is module, method, number and time joined by dots, and the time has a dot of its
    // own: the first call gives core.Test.1.1.5, the next core.Test.2.1.5. The counter is static
    // because the test framework builds a new fixture object for each test.
    std::string newToken() { return "core.Test." + std::to_string(++serial) + ".1.5"; }

    // A report file with exactly the given text, written under a fresh token.
    std::string reportWith(const std::string& text)
    {
        // The file is written directly, not through a reporter, so a test can have text that
        // posting would not leave behind, such as a last line without its line feed.
        std::string token = newToken();
        writeFile(jobs() + "/" + token, text);
        return token;
    }

    static TempDir* work;
    static int serial;
};
TempDir* ReportManagerTest::work = nullptr;
int ReportManagerTest::serial = 0;

TEST_F(ReportManagerTest, TokensAndTimes)
{
    EXPECT_EQ(MReportManager::generateReportID("core", "GetApplicationVersion", 140233, "1700000000.5"),
              "core.GetApplicationVersion.140233.1700000000.5");
    // The milliseconds carry no leading zeros: 45 ms must end in ".45", and the pattern refuses
    // ".045" as well as ".1000". The form depends on the clock, hence the repeats.
    for (int i = 0; i < 50; ++i) {
        std::string t = MReportManager::getCurrentTimeMilliStr();
        EXPECT_TRUE(std::regex_match(t, std::regex(R"([1-9][0-9]*\.(0|[1-9][0-9]{0,2}))"))) << t;
    }
    // The base path is the jobs directory that the manager makes below the one it was given, not
    // the given one itself.
    EXPECT_EQ(mngr().getBasePath(), jobs());
    EXPECT_TRUE(fs::is_directory(jobs()));
}

TEST_F(ReportManagerTest, ReadingLines)
{
    const std::string three = reportWith("l1\nl2\nl3\n");
    struct Case {
        std::string token;
        int startIdx;
        std::vector<std::string> expected;
    };
    // Start indexes count from 1, and -1 asks for the last complete line. An index past the end is
    // no error and gives nothing, as 4 does for three lines, whereas -1 on an empty report gives
    // one empty string. A blank line counts as a line, so index 2 of "a\n\nb\n" starts with "".
    const Case cases[] = {
        {three, -1, {"l3"}},
        {three, 1, {"l1", "l2", "l3"}},
        {three, 2, {"l2", "l3"}},
        {three, 4, {}},
        {reportWith(""), -1, {""}},
        {reportWith("a\nb"), -1, {"a"}},  // a line without its line feed is still being written
        {reportWith("a\n\nb\n"), 2, {"", "b"}},
    };
    for (const Case& c : cases) {
        // -1 keeps the caller's first element; the host passes an empty vector.
        std::vector<std::string> got;
        // Old entries put in beforehand show that reading from an index replaces what the vector
        // held; without that, the case that starts at 4 could not come out empty.
        if (c.startIdx != -1)
            got = {"stale", "entries"};
        mngr().getLastLines(got, c.token, c.startIdx);
        EXPECT_EQ(got, c.expected) << c.token << " from " << c.startIdx;
    }
}

TEST_F(ReportManagerTest, ReadingErrors)
{
    const std::string existing = reportWith("x\n");
    // A directory under a token's name passes the check that the job exists and fails later, at
    // opening, so it gets a different error from a missing report.
    fs::create_directory(jobs() + "/core.Dir.1.1.1");
    writeFile(work->path() + "/work/outside", "secret\n");
    struct Case {
        std::string token;
        int startIdx;
        std::string error;
    };
    // The file "outside" really exists one level above jobs, so the error for "../outside" comes
    // from refusing the token and not from a missing file. The token with a null byte is built
    // with its length, 13, because a plain literal would end after "x" and never bring the rest to
    // the check.
    const Case cases[] = {
        {existing, 0, "invalid message startIdx."},
        {existing, -2, "invalid message startIdx."},
        {"no-such-job", 0, "invalid message startIdx."},  // checked before the file
        {"core.None.1.1.1", -1, "Job does not exist."},
        {"", -1, "Job does not exist."},
        {".", -1, "Job does not exist."},
        {"..", 1, "Job does not exist."},
        {"../outside", -1, "Job does not exist."},
        {"/etc/passwd", -1, "Job does not exist."},
        {existing + "/", -1, "Job does not exist."},
        {std::string("x\0/../outside", 13), -1, "Job does not exist."},
        {"core.Dir.1.1.1", -1, "Failed to open job stream."},
    };
    for (const Case& c : cases) {
        // A failed read must leave the caller's vector as it was, so nothing may be cleared before
        // the checks have passed.
        std::vector<std::string> kept = {"kept"};
        EXPECT_EQ(errorJson([&] { mngr().getLastLines(kept, c.token, c.startIdx); }), mngrError(c.error)) << c.token;
        EXPECT_EQ(kept, std::vector<std::string>{"kept"}) << c.token;
    }
}

TEST_F(ReportManagerTest, DeletingReports)
{
    const std::string token = reportWith("x\n");
    writeFile(work->path() + "/work/outside", "keep");
    // Deleting a token that names no report is silently ignored. The empty token and "." would
    // resolve to the jobs directory itself and ".." to its parent, which is why the directory is
    // checked afterwards.
    for (const char* other : {"", ".", "..", "../outside", "core.None.1.1.1"})
        EXPECT_NO_THROW(mngr().deleteReportFile(other)) << other;
    EXPECT_TRUE(fs::exists(jobs()));
    EXPECT_EQ(readFile(work->path() + "/work/outside"), "keep");
    mngr().deleteReportFile(token);
    EXPECT_FALSE(fs::exists(jobs() + "/" + token));
    // Whatever stands under a valid token goes, even a directory that is not empty.
    fs::create_directories(jobs() + "/core.Dir.2.1.1/sub");
    mngr().deleteReportFile("core.Dir.2.1.1");
    EXPECT_FALSE(fs::exists(jobs() + "/core.Dir.2.1.1"));
}

// The fields of a report line other than its time stamp, which is checked for its form.
Json::Value lineWithoutTime(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(vjson::parse(text, v)) << text;
    EXPECT_TRUE(std::regex_match(v["timestamp"].asString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << text;
    // With the one varying field gone, the rest can be compared as a whole text. The JSON object
    // keeps its keys sorted, so that text has one fixed form.
    v.removeMember("timestamp");
    return v;
}

TEST_F(ReportManagerTest, PostedLines)
{
    std::unique_ptr<MAsyncReporter> rep = mngr().getNewAsyncReportObj("core", "Posts", 7, "100.5");
    const std::string path = jobs() + "/core.Posts.7.100.5";
    EXPECT_TRUE(rep->post(0, "Job is running.", "null", "", true));
    // Each of the three refused posts returns false, writes no line and uses up no message index,
    // so the accepted lines below are numbered 1, 2 and 3. An empty result means there is none,
    // but an empty object text is refused: "null" is the way to pass no object.
    EXPECT_FALSE(rep->post(10, "bad result", "null", "{not json", true));
    EXPECT_FALSE(rep->post(10, "empty object text", "", "", true));
    EXPECT_FALSE(rep->post(10, "bad object text", "[", "", true));
    // The status is not written by itself; the lines posted after it carry it. Setting it this way
    // does not close the report, so two more posts succeed.
    EXPECT_TRUE(rep->setJobStatus(1));
    EXPECT_TRUE(rep->post(100, "Operation complete.", "null", R"({"b":1,"a":"x"})", true));
    // The last argument chooses the key the result goes under: "result" for true, "error" for
    // false.
    EXPECT_TRUE(rep->post(100, "Operation complete with errors.", "null", R"({"code":4})", false));

    std::vector<std::string> got;
    mngr().getLastLines(got, "core.Posts.7.100.5", 1);
    ASSERT_EQ(got.size(), 3u);
    // Checked on the raw line, because parsing would hide the order of the keys. The time stamp
    // sorts last, so all that comes before it can be compared as a fixed prefix.
    EXPECT_EQ(got[0].find(R"({"extendedObj":null,"extendedStr":"Job is running.","msgIdx":1,"progress":0,)"
                          R"("status":"Running","timestamp":")"),
              0u)
        << got[0];
    EXPECT_EQ(vjson::toCompact(lineWithoutTime(got[0])),
              R"({"extendedObj":null,"extendedStr":"Job is running.","msgIdx":1,"progress":0,"status":"Running"})");
    EXPECT_EQ(vjson::toCompact(lineWithoutTime(got[1])),
              R"({"extendedObj":null,"extendedStr":"Operation complete.","msgIdx":2,"progress":100,)"
              R"("result":{"a":"x","b":1},"status":"Complete"})");
    EXPECT_EQ(vjson::toCompact(lineWithoutTime(got[2])),
              R"({"error":{"code":4},"extendedObj":null,"extendedStr":"Operation complete with errors.",)"
              R"("msgIdx":3,"progress":100,"status":"Complete"})");
    // Without the closing line feed a reader would take the last line for one still being written
    // and pass over it.
    EXPECT_EQ(readFile(path).back(), '\n');
}

// Every line is what the compact JSON writer makes of it, those written
// without the writer (plain texts, no result) included, and texts that need
// escapes come back as posted.
TEST_F(ReportManagerTest, LinesAreCompactJson)
{
    std::unique_ptr<MAsyncReporter> rep = mngr().getNewAsyncReportObj("core", "Forms", 8, "1.1");
    const std::string texts[] = {"",
                                 "Operation Aborted.",
                                 "with / and ~ and 100%",
                                 "quote \" and \\",
                                 "line\nbreak\ttab\x01",
                                 "caf\xc3\xa9",
                                 "bad \xff byte"};
    // The texts cover both plain ones and those needing escapes: quotes, backslashes, control
    // characters, a two-byte character and a byte that is not valid UTF-8.
    for (const std::string& text : texts)
        ASSERT_TRUE(rep->post(-1, text, "null", "", true)) << text;
    ASSERT_TRUE(rep->post(100, "Operation complete.", "null", "{\"a\":1}", true));
    ASSERT_TRUE(rep->setJobStatus(3));
    // Blanks around the object text are accepted, and must not reach the line, which has to stay
    // compact.
    ASSERT_TRUE(rep->post(0, "killed", " null ", "", true));
    std::vector<std::string> got;
    mngr().getLastLines(got, "core.Forms.8.1.1", 1);
    ASSERT_EQ(got.size(), std::size(texts) + 2);
    for (size_t i = 0; i < got.size(); ++i) {
        Json::Value parsed;
        ASSERT_TRUE(vjson::parse(got[i], parsed)) << got[i];
        // Parsing a line and writing it again must give the same bytes, whichever way it was first
        // put together.
        EXPECT_EQ(got[i], vjson::toCompact(parsed));
        if (i < std::size(texts)) {
            // An invalid byte can't come back as posted, so the expected text goes through the
            // same UTF-8 repair; valid texts pass through it unchanged.
            EXPECT_EQ(parsed["extendedStr"].asString(), vjson::validUtf8(texts[i]));
        }
    }
    EXPECT_EQ(lineWithoutTime(got.back())["status"].asString(), "Killed");
}

TEST_F(ReportManagerTest, JobStatus)
{
    MAsyncReporter rep(-1);
    EXPECT_EQ(rep.getJobStatus(), 0);
    // Statuses may follow each other in any order, even from 3 back to 0; only the range 0 to 3 is
    // checked.
    for (int status : {3, 0, 2, 1})
        EXPECT_TRUE(rep.setJobStatus(status)) << status;
    for (int refused : {-1, 4, 100})
        EXPECT_FALSE(rep.setJobStatus(refused)) << refused;
    // The refused values changed nothing: 1 is the last one accepted above.
    EXPECT_EQ(rep.getJobStatus(), 1);
    const std::pair<int, const char*> names[] = {{0, "Running"}, {1, "Complete"}, {2, "Terminated"},
                                                 {3, "Killed"},  {7, "Unknown"},  {-1, "Unknown"}};
    for (const auto& n : names)
        EXPECT_EQ(MAsyncReporter::jobStatusToString(n.first), n.second);
    // A reporter without a file writes nothing and says so.
    EXPECT_FALSE(rep.post(0, "x", "null", "", true));
}

// A final line that cannot be written (its result is no JSON) sets no status
// and leaves the report open for the final line that says so.
TEST_F(ReportManagerTest, UnwrittenFinalLineLeavesTheReportOpen)
{
    std::unique_ptr<MAsyncReporter> rep = mngr().getNewAsyncReportObj("core", "Final", 3, "1.0");
    ASSERT_TRUE(rep->post(0, "Job is running.", "null", "", true));
    // The status may change only once the line is written. Otherwise the report would count as
    // finished with no final line in it, and the caller could not post the error that explains
    // why.
    EXPECT_FALSE(rep->postFinal(JOB_STATUS_COMPLETE, 100, "Operation complete.", "null", "notjson", true));
    EXPECT_EQ(rep->getJobStatus(), JOB_STATUS_RUNNING);
    EXPECT_TRUE(rep->post(50, "still running", "null", "", true));
    EXPECT_TRUE(
        rep->postFinal(JOB_STATUS_COMPLETE, 100, "Operation complete with errors.", "null", "{\"code\":1}", false));
    // A final line that was written closes the report, unlike a status set with setJobStatus.
    EXPECT_FALSE(rep->post(60, "after the end", "null", "", true));
    std::vector<std::string> got;
    mngr().getLastLines(got, "core.Final.3.1.0", 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(lineWithoutTime(got[1])["status"].asString(), "Running");
    EXPECT_EQ(lineWithoutTime(got[2])["status"].asString(), "Complete");
    // The failed final line took no index: running is 1, still running is 2, and the final line is
    // 3.
    EXPECT_EQ(lineWithoutTime(got[2])["msgIdx"].asUInt(), 3u);
}

TEST_F(ReportManagerTest, NewReporterReplacesAnEarlierReport)
{
    const std::string token = "kivoDebug.Dump.9.1.2";
    std::unique_ptr<MAsyncReporter> first = mngr().getNewAsyncReportObj("kivoDebug", "Dump", 9, "1.2");
    ASSERT_TRUE(first->post(0, "one", "null", "", true));
    ASSERT_TRUE(first->post(1, "two", "null", "", true));
    // The same four parts give the same token while the first reporter is still alive. The new
    // report starts empty and numbers its lines from 1 again.
    std::unique_ptr<MAsyncReporter> second = mngr().getNewAsyncReportObj("kivoDebug", "Dump", 9, "1.2");
    ASSERT_TRUE(second->post(0, "again", "null", "", true));
    std::vector<std::string> got;
    mngr().getLastLines(got, token, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(lineWithoutTime(got[0])["msgIdx"].asUInt(), 1u);
    EXPECT_EQ(lineWithoutTime(got[0])["extendedStr"].asString(), "again");

    // A link in the way is replaced, not followed.
    writeFile(work->path() + "/work/target", "keep");
    fs::create_symlink(work->path() + "/work/target", jobs() + "/core.L.4.1.1");
    EXPECT_TRUE(mngr().getNewAsyncReportObj("core", "L", 4, "1.1")->post(0, "x", "null", "", true));
    EXPECT_FALSE(fs::is_symlink(jobs() + "/core.L.4.1.1"));
    EXPECT_EQ(readFile(work->path() + "/work/target"), "keep");

    // A directory in the way is removed with its contents.
    fs::create_directories(jobs() + "/core.D.3.1.1/inner");
    std::unique_ptr<MAsyncReporter> third = mngr().getNewAsyncReportObj("core", "D", 3, "1.1");
    EXPECT_TRUE(third->post(0, "x", "null", "", true));
    EXPECT_TRUE(fs::is_regular_file(jobs() + "/core.D.3.1.1"));
}

TEST_F(ReportManagerTest, TokenOfMoreThanOneComponentIsRefused)
{
    writeFile(work->path() + "/work/victim", "keep");
    // The parts join to "....1.x/../../victim", which, read as a path from jobs, climbs back out
    // to the victim file in the directory above. A token must be a single file name, so the report
    // is refused before anything is written.
    const std::string err = errorJson([&] { mngr().getNewAsyncReportObj("..", "", 1, "x/../../victim"); });
    EXPECT_NE(err.find("Failed to open file"), std::string::npos) << err;
    EXPECT_EQ(readFile(work->path() + "/work/victim"), "keep");
}

}  // namespace
