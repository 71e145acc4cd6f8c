// The six methods of the built-in module "core", run in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "backend/common/src/core_base_exception.h"
#include "backend/common/src/report_manager.h"
#include "backend/host/core_plugin.h"
#include "backend/host/plugin_loader.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;

namespace {

// One loader and one report manager per process, over a temporary root.
class CoreEnvironment : public ::testing::Environment {
public:
    // Runs once, before the first test. The trace path is put in the environment before the loader
    // is set up, so it is there whenever a test plugin gets loaded. Each plugin is copied into a
    // directory of its own name, such as plugins/testEcho/testEcho.so.
    void SetUp() override
    {
        root = std::make_unique<vantrel_test::HostRoot>();
        trace = root->file("trace.txt");
        setenv("VANTREL_TEST_PLUGIN_TRACE", trace.c_str(), 1);
        const std::string plugins = root->file("plugins");
        for (const char* module : {"testEcho", "testVersionTwo"}) {
            fs::create_directories(plugins + "/" + module);
            fs::copy_file(vantrel_test::testPluginDir() + "/" + module + "/" + module + ".so",
                          plugins + "/" + module + "/" + module + ".so");
        }
        MPluginLoader::initialize({plugins}, "");
        MReportManager::initialize(root->workDir());
    }
    // The loader goes first, because the plugins it loaded were copied into the root that is
    // released next.
    void TearDown() override
    {
        MPluginLoader::destroy();
        root.reset();
    }
    static std::unique_ptr<vantrel_test::HostRoot> root;
    static std::string trace;
};
std::unique_ptr<vantrel_test::HostRoot> CoreEnvironment::root;
std::string CoreEnvironment::trace;
// The initializer registers the environment before main starts the tests. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Runs one method on a fresh plugin object and returns its output. An unknown name yields a text
// instead of a null dereference, and a false result is recorded as a failure while the output is
// still returned. Exceptions pass through, which errorOf relies on.
std::string run(const std::string& method, const std::string& input)
{
    PraviaCorePlugin core;
    std::unique_ptr<AbsPraviaCommandIFC> command(core.createCommand(method));
    if (!command)
        return "no such command";
    std::string out;
    EXPECT_TRUE(command->executeCommand(input, out, execOpt_t()));
    return out;
}

// The error object, or the text of an exception outside the families.
std::string errorOf(const std::string& method, const std::string& input)
{
    try {
        // The prefix keeps an unexpected success from matching any expected error, and shows the
        // output in the failure.
        return "no error: " + run(method, input);
    } catch (const MCoreBaseException& e) {
        return e.toJson();
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    }
}

// The message is inserted without escaping, so it must hold no quotes or backslashes.
std::string coreError(int code, const std::string& message)
{
    return "{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\",\"source\":\"core\"}";
}

// Counts exact matches in a trace that all tests of the process share. Its totals depend on which
// tests ran before, so callers compare counts from before and after a step.
int traceCount(const std::string& line)
{
    const auto lines = vantrel_test::readLines(CoreEnvironment::trace);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(CorePlugin, OffersSixMethodsInOrder)
{
    PraviaCorePlugin core;
    EXPECT_EQ(core.getCommandsList(),
              (string_vec_t{"GetApplicationVersion", "GetApplicationSupportedModules", "GetApplicationModuleMetaData",
                            "GetApplicationMethodMetaData", "SetApplicationTerminateJob", "GetApplicationJobStatus"}));
    // Method names are matched with their case; a name that differs only in case gives null.
    EXPECT_EQ(core.createCommand("getapplicationversion"), nullptr);
}

TEST(CoreCommands, Version)
{
    // The input is not JSON, and the method succeeds all the same.
    EXPECT_EQ(run("GetApplicationVersion", "ignored"),
              "{\"apiVer\":[\"v1\"],\"major\":1,\"minor\":5,\"release\":102,\"subminor\":0}");
}

TEST(CoreCommands, ModuleMetaData)
{
    EXPECT_EQ(run("GetApplicationModuleMetaData", "{\"module\":\"core\"}"),
              "{\"description\":\"vantrel backend core plugin\",\"methods\":[\"GetApplicationVersion\","
              "\"GetApplicationSupportedModules\",\"GetApplicationModuleMetaData\",\"GetApplicationMethodMetaData\","
              "\"SetApplicationTerminateJob\",\"GetApplicationJobStatus\"],\"name\":\"core\",\"version\":\"01.00\"}");
    EXPECT_EQ(errorOf("GetApplicationModuleMetaData", "{oops"), coreError(2, "Failed to parse input as JSON"));
    EXPECT_EQ(errorOf("GetApplicationModuleMetaData", "{\"module\":\"none\"}"),
              coreError(-32601, "Failed to locate plugin: none"));
    const int closes = traceCount("close testVersionTwo");
    // The version can be refused only once the plugin is loaded, so this call must also leave one
    // more close line in the trace.
    EXPECT_EQ(errorOf("GetApplicationModuleMetaData", "{\"module\":\"testVersionTwo\"}"),
              coreError(7, "Unsupported plugin version(2.0)"));
    EXPECT_EQ(traceCount("close testVersionTwo"), closes + 1);  // unloaded again
}

TEST(CoreCommands, MethodMetaData)
{
    const std::string jobStatus =
        "{\"description\":\"Get job status\",\"extra\":\"\",\"input\":\"jobToken - string\\nstartIdx - start "
        "index\",\"name\":\"GetApplicationJobStatus\",\"output\":\"\",\"scope\":0,\"suppExecMode\":1,\"type\":0}";
    EXPECT_EQ(run("GetApplicationMethodMetaData", "{\"module\":\"core\",\"method\":\"GetApplicationJobStatus\"}"),
              jobStatus);
    // An explicit format 0 gives the same answer as leaving the member out.
    EXPECT_EQ(run("GetApplicationMethodMetaData",
                  "{\"module\":\"core\",\"method\":\"GetApplicationJobStatus\",\"format\":0}"),
              jobStatus);
    EXPECT_EQ(run("GetApplicationMethodMetaData", "{\"module\":\"testEcho\",\"method\":\"Echo\"}"),
              "{\"description\":\"test command Echo\",\"extra\":\"\",\"input\":\"any JSON\",\"name\":\"Echo\","
              "\"output\":\"depends on the method\",\"scope\":1,\"suppExecMode\":3,\"type\":2}");

    // The cases also pin the order of the checks: method x does not exist in core, yet formats 1,
    // 2 and 5 are reported as the error, so the format is checked before the method is looked up.
    // A format given as text is not converted, and that error comes from outside the module's own
    // exception family.
    const std::pair<std::string, std::string> errors[] = {
        {"not json", coreError(-32602, "Failed to parse input as JSON")},
        {"{\"module\":\"core\",\"method\":\"x\",\"format\":1}",
         coreError(15, "unsupported input/output metadata format: JSON (1)")},
        {"{\"module\":\"core\",\"method\":\"x\",\"format\":2}",
         coreError(15, "unsupported input/output metadata format: XML (2)")},
        {"{\"module\":\"core\",\"method\":\"x\",\"format\":5}",
         coreError(15, "Unknown input/output metadata format: (5)")},
        {"{\"module\":\"core\",\"method\":\"x\",\"format\":\"0\"}", "std: format: Type is not convertible to int"},
        {"{\"module\":\"core\",\"method\":\"Nope\"}",
         coreError(-32601, "The Command Nope is not supported in core plugin")},
        {"{\"module\":\"testVersionTwo\",\"method\":\"Echo\"}", coreError(7, "Unsupported plugin version(2.0)")},
        {"[1]", "std: Value is not a JSON object"},
    };
    for (const auto& e : errors)
        EXPECT_EQ(errorOf("GetApplicationMethodMetaData", e.first), e.second) << e.first;
}

TEST(CoreCommands, SupportedModulesLeaveOutAndUnloadNewerMajors)
{
    // Loaded before the counts are taken, so the open line of this call is not mistaken for one
    // caused by the listing.
    MPluginLoader::getInstance().loadPlugIn("testVersionTwo");
    const int opens = traceCount("open testVersionTwo");
    const int closes = traceCount("close testVersionTwo");
    EXPECT_EQ(run("GetApplicationSupportedModules", "{}"), "[\"core\",\"testEcho\"]");
    // It was loaded already, so the listing closed it without opening it again.
    EXPECT_EQ(traceCount("open testVersionTwo"), opens);
    EXPECT_EQ(traceCount("close testVersionTwo"), closes + 1);
}

TEST(CoreCommands, TerminateJobErrors)
{
    // The message tells how many of the three token fields were read: an empty or absent token
    // gives -1 and "core.m" gives 2. A well-formed token gets past the parsing and fails only at
    // the search for the job.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"jobToken\":\"\"}", coreError(2, "Failed to parse job token, extract -1/3")},
        {"{}", coreError(2, "Failed to parse job token, extract -1/3")},
        {"{\"jobToken\":\"core.m\"}", coreError(2, "Failed to parse job token, extract 2/3")},
        {"{\"jobToken\":\"core.m.1.2.3\"}",
         coreError(19, "Failed to find job: core.m.1.2.3, job is done or does not exist.")},
        {"nope", coreError(2, "Failed to parse input as JSON")},
        {"{\"jobToken\":5}", "std: jobToken: Type is not convertible to string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf("SetApplicationTerminateJob", c.first), c.second) << c.first;
}

// Writes report files straight into the manager's directory, so the status method can be tested
// without running a job. The file name is the token.
class JobStatusTest : public ::testing::Test {
protected:
    // Keys are sorted and there are no spaces, so a line can be compared directly with the
    // command's output.
    static std::string reportLine(int idx, const char* status)
    {
        return "{\"extendedObj\":null,\"extendedStr\":\"\",\"msgIdx\":" + std::to_string(idx) +
               ",\"progress\":0,\"status\":\"" + status + "\",\"timestamp\":\"2026-01-01T00:00:00Z\"}";
    }
    std::string report(const std::string& token, const std::string& text)
    {
        const std::string path = MReportManager::getInstance().getBasePath() + "/" + token;
        vantrel_test::writeFile(path, text);
        return path;
    }
    // startIdx is pasted in as raw JSON: 2 becomes a number, "2" with its quotes a string, and an
    // empty argument leaves the member out.
    static std::string status(const std::string& token, const std::string& startIdx)
    {
        const std::string member = startIdx.empty() ? "" : ",\"startIdx\":" + startIdx;
        return run("GetApplicationJobStatus", "{\"jobToken\":\"" + token + "\"" + member + "}");
    }
    // Must stay declared before done, whose initializer reads it; members are initialized in
    // declaration order.
    const std::string running = reportLine(1, "Running") + "\n" + reportLine(2, "Running") + "\n";
    const std::string done = running + reportLine(3, "Complete") + "\n";
};

TEST_F(JobStatusTest, ReadsLinesAndDeletesAFinishedReport)
{
    const std::string path = report("t.done", done);
    EXPECT_EQ(status("t.done", "2"), "[" + reportLine(2, "Running") + "," + reportLine(3, "Complete") + "]");
    EXPECT_FALSE(fs::exists(path));

    report("t.done", done);
    // Index 4 lies past the third and last line: the answer is empty, and since the final line was
    // not handed out, the report stays.
    EXPECT_EQ(status("t.done", "4"), "[]");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(status("t.done", "\"2\""), "[" + reportLine(3, "Complete") + "]");  // text: the last line
    EXPECT_FALSE(fs::exists(path));
    // The source here is coreIFC, so coreError, which writes core, cannot build this text.
    const std::string gone = "{\"code\":5,\"message\":\"Job does not exist.\",\"source\":\"coreIFC\"}";
    EXPECT_EQ(errorOf("GetApplicationJobStatus", "{\"jobToken\":\"t.done\"}"), gone);
}

TEST_F(JobStatusTest, RunningReportStays)
{
    const std::string path = report("t.running", running);
    // Without a start index only the last line is returned.
    EXPECT_EQ(status("t.running", ""), "[" + reportLine(2, "Running") + "]");
    EXPECT_EQ(status("t.running", "1"), "[" + reportLine(1, "Running") + "," + reportLine(2, "Running") + "]");
    // Neither read returned a final line, so the report must still be there for later ones.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(JobStatusTest, Errors)
{
    report("t.empty", "");
    report("t.bad", "not json\n");
    report("t.x", running);
    // Line numbers begin at 1, so 0 is refused by a check of its own, while -1 already fails when
    // the JSON value is converted to an unsigned integer. An empty report and one whose line is no
    // JSON give the same error.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"jobToken\":\"t.empty\"}", coreError(13, "Failed to parse job status as JSON")},
        {"{\"jobToken\":\"t.bad\",\"startIdx\":1}", coreError(13, "Failed to parse job status as JSON")},
        {"{\"jobToken\":\"t.x\",\"startIdx\":0}",
         "{\"code\":5,\"message\":\"invalid message startIdx.\",\"source\":\"coreIFC\"}"},
        {"{\"jobToken\":\"t.x\",\"startIdx\":-1}",
         "std: startIdx: Negative integer can not be converted to unsigned integer"},
        {"{bad", coreError(2, "Failed to parse input as JSON")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf("GetApplicationJobStatus", c.first), c.second) << c.first;
}

}  // namespace
