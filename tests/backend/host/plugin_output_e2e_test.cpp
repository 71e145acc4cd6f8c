// What a plugin hands back or prints never breaks the response channel: its
// output reaches the front end only as JSON, on the synchronous path as on the
// job path, and what it prints on standard output goes to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

// A plugin output and whether each path takes it as JSON.
struct OutputCase {
    const char* what;
    std::string output;
    bool syncJson;
    bool jobJson;
};

std::string nested(size_t depth, const std::string& inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Strict JSON, as a front end reads it: one value, nothing after it, no comments.
bool strictJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = 2000;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
}

// The flags of a descriptor of a process (/proc/<pid>).
unsigned long descriptorFlags(const std::string& process, const std::string& fd)
{
    std::ifstream info(process + "/fdinfo/" + fd);
    std::string key, value;
    while (info >> key >> value) {
        if (key == "flags:")
            return std::stoul(value, nullptr, 8);
    }
    return 0;
}

const char* const kSyncRefusal =
    "{\"error\":{\"code\":4095,\"message\":\"Command output is not valid JSON\",\"source\":\"core\"}}";
const char* const kJobRefusal = "{\"code\":4095,\"message\":\"Job output is not valid JSON\",\"source\":\"core\"}";
const char* const kJobFailedWithoutReason =
    "{\"code\":4095,\"message\":\"The command failed without giving a reason\",\"source\":\"core\"}";

class PluginOutputTest : public ::testing::Test {
protected:
    PluginOutputTest()
    {
        root.writeConfig({testPluginDir()});
        host = std::make_unique<HostProcess>(root);
    }
    // Nothing but the answers came on the response channel, and the host ended well.
    void TearDown() override
    {
        host->closeInput();
        std::string extra;
        EXPECT_FALSE(host->readLine(extra)) << extra;
        const ExitStatus status = host->wait();
        EXPECT_TRUE(status.exited && status.code == 0) << "code " << status.code << ", signal " << status.signal;
    }

    // One answer per request, and it is JSON.
    std::string answer(const std::string& request)
    {
        const std::string line = host->request(request);
        EXPECT_TRUE(strictJson(line)) << line.substr(0, 200);
        return line;
    }

    HostRoot root;
    std::unique_ptr<HostProcess> host;
};

// The request to hand back text as a command's output, any bytes: EchoText
// gives it as the result, FailText as the error.
std::string textRequest(const char* method, int mode, const std::string& output)
{
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    Json::Value params(Json::objectValue);
    params["text"] = output;
    return std::string("testEcho ") + method + " " + std::to_string(mode) + " " + Json::writeString(compact, params);
}

// The synchronous answer puts the plugin's bytes into the response, so they
// must be strict JSON. A job's output is read into its report line and
// written anew, so the job takes what the reader takes whole: comments and
// lax numbers, the nothing of a command without output (no result then).
TEST_F(PluginOutputTest, OutputIsJsonOnBothPathsOrTheRequestFails)
{
    // The answer puts a synchronous output inside one object; a job's output
    // is read back inside its report line, in an array, in the answer: each
    // path takes what then still fits the reader's depth (1000).
    using namespace std::string_literals;
    const OutputCase cases[] = {
        {"an object", "{\"a\": [1, 2.5, \"x y\"]}", true, true},
        {"blanks kept as written", "{ \"b\" :1 ,\"a\":2}", true, true},
        {"a number", "1", true, true},
        {"past what an answer holds", nested(999, "1"), false, false},
        {"nested far deeper", nested(100000, ""), false, false},
        {"no output at all", "", false, true},
        {"blanks only", " \n", false, false},
        {"a comment", "/*c*/ 1", false, true},
        {"a comment inside", "{\"a\": 1 /* note */}", false, true},
        {"a line comment", "[1, // one\n 2]", false, true},
        {"a NUL in a comment", "/*\0*/ 1"s, false, true},
        {"a lax number", "1.", false, true},
        {"a leading zero", "01", false, true},
        {"a NUL inside a string", "\"a\0b\""s, false, true},
        {"a NUL after the value", "{\"a\":1}\0garbage"s, false, false},
        {"a NUL after the value and blanks", "[1] \0"s, false, false},
        {"trailing text", "{\"a\":1} trailing", false, false},
        {"trailing text after a comment", "1 /*c*/ 2", false, false},
        {"two values", "{}{}", false, false},
        {"no JSON", "notjson", false, false},
        {"an open object", "{\"a\":1", false, false},
        {"an open comment", "1 /* open", false, false},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* method : {"EchoText", "FailText"}) {
            SCOPED_TRACE(method);
            const bool fails = std::string(method) == "FailText";
            const std::string key = fails ? "error" : "result";
            // A failure without output would read as a success: it is refused.
            const bool failsWithoutReason = fails && c.output.empty();
            const bool jobJson = c.jobJson && !failsWithoutReason;
            // Synchronous: valid output goes into the answer byte for byte.
            EXPECT_EQ(answer(textRequest(method, 1, c.output)),
                      c.syncJson ? "{\"" + key + "\": " + c.output + "}" : std::string(kSyncRefusal));
            // A job: the final line carries the output, or the job ends with that error.
            const std::string token = jobToken(answer(textRequest(method, 2, c.output)));
            const Json::Value lines = waitForJobEnd(*host, token);
            ASSERT_EQ(lines.size(), 2u);
            const Json::Value& last = lines[1];
            EXPECT_EQ(last["status"].asString(), "Complete");
            EXPECT_EQ(last["extendedStr"].asString(),
                      jobJson ? "Operation complete." : "Operation complete with errors.");
            if (!jobJson) {
                EXPECT_EQ(last["error"], parseJson(failsWithoutReason ? kJobFailedWithoutReason : kJobRefusal));
                EXPECT_FALSE(last.isMember("result"));
            } else if (c.output.empty()) {
                EXPECT_FALSE(last.isMember("result") || last.isMember("error"));
            } else {
                EXPECT_EQ(last[key], parseJson(c.output));
                EXPECT_FALSE(last.isMember(key == "result" ? "error" : "result"));
            }
        }
    }
    EXPECT_NE(root.readLog().find("The command FailText failed without giving a reason"), std::string::npos);
    // Line breaks between the tokens of valid output (a carriage return here,
    // the only one a request line can carry) would split the answer: they
    // become blanks.
    EXPECT_EQ(answer("testEcho Echo 1 {\"a\":\r1}"), "{\"result\": {\"a\": 1}}");
    EXPECT_EQ(answer("testEcho Echo 1 {\"a\":\t1}"), "{\"result\": {\"a\":\t1}}");
}

// The depths each path takes, at their limits: a synchronous output inside
// the answer's object; a job's inside its report line, which the poll's
// answer holds in an array. The report holds a job's final line as soon as
// the job ends, so its outcome is read there at once; the poll then reads the
// same line back.
TEST_F(PluginOutputTest, OutputDepthIsWhatTheAnswerAndTheReportHold)
{
    const OutputCase cases[] = {
        {"deepest an answer holds", nested(998, "1"), true, false},
        {"deepest a report holds", nested(996, "1"), true, true},
        {"one past what a report holds", nested(997, "1"), true, false},
        {"deepest a report holds, around nothing", nested(997, ""), true, true},
        {"one past it, around nothing", nested(998, ""), true, false},
        {"brackets in a string are no nesting", nested(996, "\"[[{{\""), true, true},
        {"brackets in comments are no nesting", "/*[[*/ // [[{\n" + nested(996, "1"), false, true},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* method : {"EchoText", "FailText"}) {
            SCOPED_TRACE(method);
            const std::string key = std::string(method) == "FailText" ? "error" : "result";
            EXPECT_EQ(answer(textRequest(method, 1, c.output)),
                      c.syncJson ? "{\"" + key + "\": " + c.output + "}" : std::string(kSyncRefusal));
            const std::string token = jobToken(answer(textRequest(method, 2, c.output)));
            const std::string report = root.jobsDir() + "/" + token;
            ASSERT_TRUE(waitFor([&] {
                std::ifstream in(report);
                const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return std::count(text.begin(), text.end(), '\n') >= 2 && text.back() == '\n';
            })) << "the job wrote no final line";
            const Json::Value written = reportFileLines(report);
            ASSERT_EQ(written.size(), 2u);
            const Json::Value& last = written[1];
            ASSERT_EQ(last["extendedStr"].asString(),
                      c.jobJson ? "Operation complete." : "Operation complete with errors.");
            EXPECT_EQ(last["status"].asString(), "Complete");
            EXPECT_EQ(last[c.jobJson ? key : "error"], parseJson(c.jobJson ? c.output : kJobRefusal));
            EXPECT_EQ(waitForJobEnd(*host, token), written) << "the poll reads back what the report holds";
        }
    }
}

// A plugin that prints on standard output: 2,000 lines from one request, on
// the request loop's thread or a job's, shift no answer; they go to standard
// error, and the response channel is a descriptor no child process inherits.
TEST_F(PluginOutputTest, PrintsOfAPluginNeverReachTheFrontEnd)
{
    EXPECT_EQ(answer("testEcho Chatter 1 {}"), "{\"result\": {}}");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(answer("testEcho Echo 1 {\"n\":" + std::to_string(i) + "}"),
                  "{\"result\": {\"n\":" + std::to_string(i) + "}}");
    const std::string token = jobToken(answer("testEcho Chatter 2 {}"));
    const Json::Value lines = waitForJobEnd(*host, token);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["extendedStr"].asString(), "Operation complete.");
    EXPECT_EQ(answer("testEcho Echo 1 {\"last\":true}"), "{\"result\": {\"last\":true}}");

    // Descriptor 1 of the host is its standard error now; the channel's own
    // descriptor is closed on exec.
    const std::string host_fds = "/proc/" + std::to_string(host->pid());
    EXPECT_EQ(fs::read_symlink(host_fds + "/fd/1"), fs::read_symlink(host_fds + "/fd/2"));
    const fs::path input = fs::read_symlink(host_fds + "/fd/0");
    int channels = 0;
    for (const fs::directory_entry& fd : fs::directory_iterator(host_fds + "/fd")) {
        const std::string name = fd.path().filename();
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (ec || name == "0" || target == input || target.string().rfind("pipe:", 0) != 0)
            continue;
        // A pipe this test program passed on to the host, as it got it itself, is not the channel.
        const fs::path mine = fs::read_symlink("/proc/self/fd/" + name, ec);
        if (!ec && mine == target && (descriptorFlags("/proc/self", name) & O_CLOEXEC) == 0)
            continue;
        ++channels;
        EXPECT_NE(descriptorFlags(host_fds, name) & O_CLOEXEC, 0u) << "descriptor " << name;
    }
    EXPECT_EQ(channels, 1);

    host->closeInput();
    host->wait();
    const std::string errors = host->errorText();
    size_t printed = 0;
    for (size_t at = errors.find("-D- chatter"); at != std::string::npos; at = errors.find("-D- chatter", at + 1))
        ++printed;
    EXPECT_EQ(printed, 4000u);
}

}  // namespace
