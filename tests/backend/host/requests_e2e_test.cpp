// The request loop of the real program: the parse and dispatch error table,
// synchronous runs and their envelopes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;
using namespace std::string_literals;

namespace {

std::string coreError(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\",\"source\":\"core\"}}";
}

TEST(Requests, AnswersEachLineWithOneResponse)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    const std::string pluginFile = testPluginDir() + "/testOpenFail/testOpenFail.so";
    const std::string format = "Request Format: <module name> <method name> <execMode> <params>";
    const std::pair<std::string, std::string> cases[] = {
        {"", coreError(2, format)},
        {"core GetApplicationVersion", coreError(2, format)},
        {"core GetApplicationVersion 1 ", coreError(2, format)},
        {"core GetApplicationVersion -1 {}", coreError(2, format)},
        {"core\tGetApplicationVersion 1 {}", coreError(2, format)},  // a tab is no separator
        {"core\tGetApplicationVersion x 1 {}",
         coreError(-32601, "Failed to locate plugin: core\\tGetApplicationVersion")},
        {"core GetApplicationVersion 0 {}", coreError(16, "Unsupported execution mode(0)")},
        {"testEcho Echo 3 {}", coreError(17, "Unknown execution mode(3)")},
        {"testEcho Echo 4 {}", coreError(16, "Unsupported execution mode(4)")},
        {"testEcho Echo 4294967297 {}", coreError(16, "Unsupported execution mode(4294967297)")},
        {"core SetApplicationTerminateJob 2 {}", coreError(16, "Unsupported execution mode(2)")},
        {"testEcho Nope 1 {}", coreError(18, "The Command Nope is not supported in testEcho plugin")},
        {"testVersionTwo Echo 1 {}", coreError(7, "Unsupported plugin version(2.0)")},
        {"testVersionTwo Echo 1 {}", coreError(7, "Unsupported plugin version(2.0)")},  // stays loaded, still refused
        {"missing Echo 1 {}", coreError(-32601, "Failed to locate plugin: missing")},
        {"../support Echo 1 {}", coreError(-32601, "Failed to locate plugin: ../support")},
        {"core%s%n m%d 1 {}", coreError(-32601, "Failed to locate plugin: core%s%n")},
        {"testOpenFail Echo 1 {}", coreError(4, "failed to call openPlugin(), rc=0xb on plugin: " + pluginFile)},
        {"testEcho Echo 1 {\"a\": [1, 2]}", "{\"result\": {\"a\": [1, 2]}}"},
        {"  testEcho   Echo  01   {\"a\": \"b c\"}  \r", "{\"result\": {\"a\": \"b c\"}}"},
        {"testEcho Fail 1 not json at all", coreError(4095, "Command output is not valid JSON")},
        {"testEcho ThrowFamily 1 {}",
         "{\"error\":{\"code\":42,\"message\":\"family failure\",\"source\":\"testPlugin\"}}"},
        {"testEcho ThrowStd 1 {}", coreError(4095, "std failure")},
        {"testEcho ThrowOther 1 {}", coreError(4095, "Unexpected exception")},
        // A parameter of a type it cannot take is named in front of the converter's text.
        {"core GetApplicationModuleMetaData 1 {\"module\": 7}",
         coreError(4095, "module: Type is not convertible to string")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"core","method":[]})",
         coreError(4095, "method: Type is not convertible to string")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"core","method":"x","format":"0"})",
         coreError(4095, "format: Type is not convertible to int")},
        {R"(core SetApplicationTerminateJob 1 {"jobToken":5})",
         coreError(4095, "jobToken: Type is not convertible to string")},
        {R"(core GetApplicationJobStatus 1 {"jobToken":{}})",
         coreError(4095, "jobToken: Type is not convertible to string")},
        {R"(core GetApplicationJobStatus 1 {"jobToken":"t.x","startIdx":-1})",
         coreError(4095, "startIdx: Negative integer can not be converted to unsigned integer")},
        {R"(core GetApplicationJobStatus 1 {"jobToken":"t.x","startIdx":4294967296})",
         coreError(4095, "startIdx: integer out of unsigned integer range")},
        // A NUL byte anywhere makes the line malformed: nothing after it is lost unseen.
        {"core GetApplicationModuleMetaData 1 {\"module\":\"core\"}\0garbage"s, coreError(2, format)},
        {"core GetApplicationModuleMetaData 1 {\"module\":\"co\0re\"}"s, coreError(2, format)},
        {"core GetApplicationModuleMetaData 1 {\"mo\0dule\":\"core\"}"s, coreError(2, format)},
        {"testEcho Echo 1 {}\0"s, coreError(2, format)},
        {"testEcho Echo 2 {} /*\0*/"s, coreError(2, format)},
        {"testEcho Ec\0ho 1 {}"s, coreError(2, format)},
        // A NUL given in JSON (\u0000) belongs to no module or method name;
        // the message shows the name whole, the NUL as \u0000 (here escaped
        // once more, as the answer's JSON holds it).
        {R"(core GetApplicationModuleMetaData 1 {"module":"core\u0000xyz"})",
         coreError(-32601, R"(Failed to locate plugin: core\\u0000xyz)")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"core\u0000","method":"GetApplicationVersion"})",
         coreError(-32601, R"(Failed to locate plugin: core\\u0000)")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"core","method":"GetApplicationVersion\u0000junk"})",
         coreError(-32601, R"(The Command GetApplicationVersion\\u0000junk is not supported in core plugin)")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"testEcho","method":"\u0000Echo"})",
         coreError(-32601, R"(The Command \\u0000Echo is not supported in testEcho plugin)")},
        // testEcho matches EchoCName as C text: a name cut at its NUL would
        // reach that method, were it not refused before the plugin sees it.
        {R"(core GetApplicationMethodMetaData 1 {"module":"testEcho","method":"EchoCName\u0000junk"})",
         coreError(-32601, R"(The Command EchoCName\\u0000junk is not supported in testEcho plugin)")},
        {"testEcho EchoCName\0junk 1 {}"s, coreError(2, format)},
        {R"(core GetApplicationMethodMetaData 1 {"module":"testEcho","method":"EchoCName"})",
         R"({"result": {"description":"test command EchoCName","extra":"","input":"any JSON","name":"EchoCName",)"
         R"("output":"depends on the method","scope":1,"suppExecMode":3,"type":2}})"},
        {"testEcho EchoCName 1 {\"a\":1}", "{\"result\": {\"a\":1}}"},
        {R"(core SetApplicationTerminateJob 1 {"jobToken":"core.GetApplicationVersion.1.2.3\u0000x"})",
         coreError(19,
                   R"(Failed to find job: core.GetApplicationVersion.1.2.3\\u0000x, job is done or does not exist.)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.request(c.first), c.second) << c.first;

    // Refused before openPlugin: the missing closePlugin is named.
    const Json::Value noClose = parseJson(host.request("testNoClose Echo 1 {}"));
    EXPECT_EQ(noClose["error"]["code"].asInt(), 4);
    EXPECT_EQ(noClose["error"]["message"].asString().rfind("failed to symlink plugin methods: ", 0), 0u);

    host.closeInput();
    const ExitStatus status = host.wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    // Outside text is logged as written, never used as a format.
    EXPECT_NE(root.readLog().find("Failed to locate plugin: core%s%n"), std::string::npos);
    EXPECT_NE(root.readLog().find(R"(Failed to locate plugin: core\u0000xyz)"), std::string::npos);
}

// The libraries mapped into a running process, one path per line of /proc/<pid>/maps.
std::string mappedFiles(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

// A module name cut at its NUL would name another file: "stray.so\0" the
// library <dir>/stray.so, "testEcho\0" the module's directory. Nothing is
// opened for such a name.
TEST(Requests, NamesHoldingANulOpenNoLibrary)
{
    HostRoot root;
    const std::string plugins = root.file("plugins");
    const std::string echo = testPluginDir() + "/testEcho/testEcho.so";
    fs::create_directories(plugins + "/testEcho");
    fs::copy_file(echo, plugins + "/testEcho/testEcho.so");
    fs::copy_file(echo, plugins + "/stray.so");  // a plugin that would answer, outside the layout
    root.writeConfig({plugins});
    HostProcess host(root);
    const std::pair<std::string, std::string> cases[] = {
        {R"(core GetApplicationModuleMetaData 1 {"module":"stray.so\u0000"})",
         coreError(-32601, R"(Failed to locate plugin: stray.so\\u0000)")},
        {R"(core GetApplicationMethodMetaData 1 {"module":"stray.so\u0000","method":"Echo"})",
         coreError(-32601, R"(Failed to locate plugin: stray.so\\u0000)")},
        {R"(core GetApplicationModuleMetaData 1 {"module":"testEcho\u0000"})",
         coreError(-32601, R"(Failed to locate plugin: testEcho\\u0000)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.request(c.first), c.second) << c.first;
    EXPECT_EQ(mappedFiles(host.pid()).find(plugins), std::string::npos);

    // The check sees a library that is opened: a method name with a NUL is
    // refused by a module that did load.
    EXPECT_EQ(host.request(R"(core GetApplicationMethodMetaData 1 {"module":"testEcho","method":"Echo\u0000x"})"),
              coreError(-32601, R"(The Command Echo\\u0000x is not supported in testEcho plugin)"));
    const std::string mapped = mappedFiles(host.pid());
    EXPECT_NE(mapped.find(plugins + "/testEcho/testEcho.so"), std::string::npos);
    EXPECT_EQ(mapped.find(plugins + "/stray.so"), std::string::npos);
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

// The loop's log lines of a request are in the log file by the time its
// response is read: each line is written as it is logged.
TEST(Requests, EachRequestIsLoggedBeforeItsAnswer)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    const struct {
        const char* request;
        const char* logged;
    } cases[] = {
        {"core GetApplicationVersion 1 {}", "Received request : module core, method GetApplicationVersion, execMode 1"},
        {"testEcho Fail 1 {\"x\":1}", "Request failed with error: {\"x\":1}."},
        {"core GetApplicationVersion 2 {}", "Received request : module core, method GetApplicationVersion, execMode 2"},
        {"testEcho Nope 1 {}", "The Command Nope is not supported in testEcho plugin"},
        {"testEcho Echo 1 {}", "request status OK."},
    };
    for (const auto& c : cases) {
        const std::string before = root.readLog();
        EXPECT_NE(host.request(c.request), "") << c.request;
        const std::string log = root.readLog();
        ASSERT_GT(log.size(), before.size()) << c.request;
        EXPECT_NE(log.find(c.logged, before.size()), std::string::npos) << c.request << "\n"
                                                                        << log.substr(before.size());
    }
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

TEST(Requests, SupportedModulesUnloadsNewerMajorVersions)
{
    HostRoot root;
    const std::string plugins = root.file("plugins");
    for (const char* module : {"testEcho", "testVersionTwo"}) {
        fs::create_directories(plugins + "/" + module);
        fs::copy_file(testPluginDir() + "/" + module + "/" + module + ".so",
                      plugins + "/" + module + "/" + module + ".so");
    }
    root.writeConfig({plugins});
    HostOptions options;
    const std::string trace = root.file("trace.txt");
    options.extraEnv.push_back("VANTREL_TEST_PLUGIN_TRACE=" + trace);
    HostProcess host(root, options);
    EXPECT_EQ(host.request("core GetApplicationSupportedModules 1 {}"), "{\"result\": [\"core\",\"testEcho\"]}");
    std::vector<std::string> events = readLines(trace);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"close testVersionTwo", "open testEcho", "open testVersionTwo"}));
    // testEcho stayed loaded and is closed at the normal end.
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
    events = readLines(trace);
    EXPECT_EQ(events.back(), "close testEcho");
}

TEST(Requests, ResponseLinesAreWholeWhileJobsPrint)
{
    // A job thread prints on standard output (as device libraries do) while
    // the loop answers: every response must still be one whole line.
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    auto answer = [&host](const std::string& request) {
        host.send(request);
        std::string line;
        while (host.readLine(line) && line == "-D- chatter") {
        }
        return line;
    };
    jobToken(answer("testEcho Chatter 2 {}"));
    const std::string payload = "{\"text\": \"" + std::string(3000, 'x') + "\"}";
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(answer("testEcho Echo 1 " + payload), "{\"result\": " + payload + "}");
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80                 ? 1
                           : c >= 0xC2 && c <= 0xDF ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
        if (len == 0 || i + len > text.size())
            return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

// Text from a request or the system that is no UTF-8 comes back with its
// invalid bytes replaced, so every response line stays JSON.
TEST(Requests, InvalidUtf8IsReplacedInEveryEchoedField)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    const std::string bad = "x\xff\xc3(\xed\xa0\x80y";  // stray byte, cut sequence, surrogate
    const std::string fixed = "x\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy";
    const std::pair<std::string, std::string> cases[] = {
        {bad + " Echo 1 {}", coreError(-32601, "Failed to locate plugin: " + fixed)},
        {"testEcho " + bad + " 1 {}", coreError(18, "The Command " + fixed + " is not supported in testEcho plugin")},
        {"testEcho Echo 1 {\"a\": \"" + bad + "\"}", "{\"result\": {\"a\": \"" + fixed + "\"}}"},
        {"testEcho Fail 1 \"" + bad + "\"", "{\"error\": \"" + fixed + "\"}"},
        {"core SetApplicationTerminateJob 1 {\"jobToken\":\"a.b.1." + bad + "\"}",
         coreError(19, "Failed to find job: a.b.1." + fixed + ", job is done or does not exist.")},
        {"core GetApplicationModuleMetaData 1 {\"module\":\"" + bad + "\"}",
         coreError(-32601, "Failed to locate plugin: " + fixed)},
        {"core GetApplicationMethodMetaData 1 {\"module\":\"testEcho\",\"method\":\"\\udc00" + bad + "\"}",
         coreError(-32601, "The Command \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + fixed +
                               " is not supported in testEcho plugin")},
    };
    for (const auto& c : cases) {
        const std::string answer = host.request(c.first);
        EXPECT_TRUE(isUtf8(answer)) << answer;
        EXPECT_EQ(answer, c.second) << c.first;
    }
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

}  // namespace
