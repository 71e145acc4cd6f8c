// Start-up of the real program: where the configuration comes from and how
// each start-up failure ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

// The whole line a started host answers to GetApplicationVersion, compared character for
// character. The tests here use it as the proof that start-up went through, so a change in the
// reported version or its JSON layout has to be made here too.
const char* const kVersionAnswer =
    "{\"result\": {\"apiVer\":[\"v1\"],\"major\":1,\"minor\":5,\"release\":102,\"subminor\":0}}";

std::string ini(const HostRoot& root, const std::string& tmpFiles, const std::string& searchPath,
                bool withLogging = true)
{
    std::string text = "[path]\n";
    if (!tmpFiles.empty())
        text += "tmp_files = " + tmpFiles + "\n";
    // Only names the properties file. A test that wants it to exist writes it separately, which
    // lets the cases tell a missing key from a key that points at no file.
    if (withLogging)
        text += "logging_properties = " + root.file("vantrel_logging.properties") + "\n";
    // The search path is quoted because it may hold several directories separated by ';', a
    // character that otherwise starts a comment in an INI file.
    return text + "[plugin]\nsearch_path = \"" + searchPath + "\"\ndll_search_path = /nowhere\n";
}

// One way to make start-up fail. `setup` prepares the directory before the host starts; `code` and
// `source` are the fields of the JSON error, not the exit status of the process.
struct FailureCase {
    const char* what;
    std::function<void(HostRoot&)> setup;
    // Takes the root because some messages contain paths that exist only once the case's own
    // directory is made. When it is set, the full line is compared and `code` and `source` are not
    // read, so a changed error code must be changed in the text as well.
    std::function<std::string(const HostRoot&)> expectedLine;  // "" checks code and source only
    int code;
    const char* source;
};

TEST(Startup, EachFailureWritesOneLineAndExits1)
{
    // The setup lambdas capture this by reference, so it has to be declared before the table and
    // outlive it.
    const std::string plugins = testPluginDir();
    const FailureCase cases[] = {
        {"no configuration file", [](HostRoot&) {},
         [](const HostRoot&) {
             return std::string(
                 "{\"error\":{\"code\":5,\"message\":\"vantrel_core.ini file is invalid or does not "
                 "exist.\",\"source\":\"core\"}}");
         },
         5, "core"},
        {"trailing ';' in search_path",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             // The ';' at the end makes a second, empty entry after the valid one. The expected
             // message therefore ends right after "directory: ", with no name.
             r.writeIni(ini(r, r.workDir(), plugins + ";"));
         },
         [](const HostRoot&) {
             return std::string(
                 "{\"error\":{\"code\":4,\"message\":\"given search path is not a directory: \",\"source\":\"core\"}}");
         },
         4, "core"},
        {"search_path entry missing",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             // The valid directory comes first, so the case also shows that one good entry does
             // not excuse a bad one, and that the message names the bad one.
             r.writeIni(ini(r, r.workDir(), plugins + ";" + r.file("absent")));
         },
         [](const HostRoot& r) {
             return "{\"error\":{\"code\":4,\"message\":\"given search path is not a directory: " + r.file("absent") +
                    "\",\"source\":\"core\"}}";
         },
         4, "core"},
        {"tmp_files is a regular file",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             writeFile(r.file("plain"), "x");
             r.writeIni(ini(r, r.file("plain"), plugins));
         },
         nullptr, 4095, "core"},
        {"tmp_files below a regular file",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             writeFile(r.file("plain"), "x");
             // The parent of the wanted directory is a regular file, so creating it fails whatever
             // privileges the test runs with. This differs from the case above, where the path
             // itself exists but is no directory.
             r.writeIni(ini(r, r.file("plain/work"), plugins));
         },
         nullptr, 4095, "core"},
        {"no logging_properties", [&](HostRoot& r) { r.writeIni(ini(r, r.workDir(), plugins, false)); },
         [](const HostRoot& r) {
             // The message names the configuration file that lacks the key, since there is no
             // properties file to name.
             return "{\"error\":{\"code\":3,\"message\":\"MLogger::initializeLogging() was not called, "
                    "cannot retrieve logger instance. " +
                    r.file("vantrel_core.ini") +
                    " names no logger properties file: set logging_properties in its [path] section\",\"source\":"
                    "\"coreIFC\"}}";
         },
         3, "coreIFC"},
        {"logging_properties names no file", [&](HostRoot& r) { r.writeIni(ini(r, r.workDir(), plugins)); }, nullptr, 3,
         "coreIFC"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so that files written by one setup cannot let another case
        // start.
        HostRoot root;
        // Must come before the host is made: the host reads its configuration as it starts.
        c.setup(root);
        HostProcess host(root);
        std::string line, extra;
        ASSERT_TRUE(host.readLine(line));
        EXPECT_FALSE(host.readLine(extra, milliseconds(3000))) << extra;  // output ends after one line
        if (c.expectedLine) {
            EXPECT_EQ(line, c.expectedLine(root));
        } else {
            // Reached when `expectedLine` was given as nullptr, which makes an empty std::function
            // that tests false. The message text is then left unchecked.
            const Json::Value error = parseJson(line)["error"];
            EXPECT_EQ(error["code"].asInt(), c.code) << line;
            EXPECT_EQ(error["source"].asString(), c.source) << line;
        }
        const ExitStatus status = host.wait();
        // Checked apart from the code, so that a crash during start-up is reported with its signal
        // and not just as a wrong exit code.
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, 1);
        // Made by the logging step where it started, and left empty: the
        // log's first line is the request loop's.
        EXPECT_EQ(root.readLog(), "");
    }
}

// Nothing is written into the root, so no configuration is found. The expected text ends with a
// line feed directly after "exist.", so the test also fails if a reader's reason is added for a
// file that is simply absent.
TEST(Startup, MissingConfigurationIsAlsoReportedOnStandardError)
{
    HostRoot root;
    HostProcess host(root);
    EXPECT_EQ(host.wait().code, 1);
    EXPECT_NE(host.errorText().find("-E- some errors occurred while initializing logging, no logging services are "
                                    "available. vantrel_core.ini file is invalid or does not exist.\n"),
              std::string::npos)
        << host.errorText();
}

TEST(Startup, UnreadableLoggerPropertiesAreReportedOnStandardError)
{
    HostRoot root;
    // The INI is valid and names the properties file, but that file is never written. The failure
    // thus comes from the logging step and not from reading the configuration.
    root.writeIni(ini(root, root.workDir(), testPluginDir()));
    HostProcess host(root);
    EXPECT_EQ(host.wait().code, 1);
    // The message gives the full path of the properties file, whereas a bad configuration is named
    // as plain vantrel_core.ini. No line feed is expected after "exist.", so text following it
    // would not fail this test.
    EXPECT_NE(host.errorText().find("-E- some errors occurred while initializing logging, no logging services are "
                                    "available. " +
                                    root.file("vantrel_logging.properties") + " file is invalid or does not exist."),
              std::string::npos)
        << host.errorText();
}

// A file the INI reader refuses: the answer and the logging line on standard
// error give the reader's reason after the usual sentence, and the reader's
// own words do not reach standard error beside them.
TEST(Startup, RefusedIniFilesAreAnsweredWithTheReadersReason)
{
    const std::string plugins = testPluginDir();
    // Longer than the 1022 bytes a line may hold, even before the key: "tmp_files = " adds 12
    // bytes, which makes a line of 1112.
    const std::string longValue(1100, 'x');
    // The answer puts this sentence before the reason when the logger properties are at fault.
    // Standard error does not get it, which is why it is kept apart from `reason`.
    const std::string notLogged = "MLogger::initializeLogging() was not called, cannot retrieve logger instance. ";
    struct Case {
        const char* what;
        std::function<void(HostRoot&)> setup;
        // Used twice per case, for the JSON message and for the line on standard error, so both
        // are held to the same wording.
        std::function<std::string(const HostRoot&)> reason;  // after "-E- some errors ... available. "
        int code;
        const char* source;
        std::string answerBefore;  // in the answer before the reason
    };
    const Case cases[] = {
        {"a configuration line too long",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             r.writeIni("[path]\ntmp_files = " + longValue + "\n");
         },
         [](const HostRoot& r) {
             return "vantrel_core.ini file is invalid or does not exist. The INI reader says: input line too long in " +
                    r.file("vantrel_core.ini") + " (2): a line may hold at most 1022 bytes: shorten it.";
         },
         5, "core", ""},
        {"a configuration line that is no INI",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             r.writeIni(ini(r, r.workDir(), plugins) + "no key here\n");
         },
         [](const HostRoot& r) {
             return "vantrel_core.ini file is invalid or does not exist. The INI reader says: syntax error in " +
                    r.file("vantrel_core.ini") + " (7): no key here.";
         },
         5, "core", ""},
        {"three configuration lines that are no INI",
         [&](HostRoot& r) {
             r.writeLoggerProperties();
             r.writeIni("first\n[path]\nsecond\nthird\n");
         },
         [](const HostRoot& r) {
             return "vantrel_core.ini file is invalid or does not exist. The INI reader says: syntax error in " +
                    r.file("vantrel_core.ini") + " (1): first; and 2 more.";
         },
         5, "core", ""},
        {"a logger properties line too long",
         [&](HostRoot& r) {
             // A valid configuration, so that start-up gets as far as the properties file. The
             // overlong line there is its second, after "level = DEBUG".
             r.writeIni(ini(r, r.workDir(), plugins));
             writeFile(r.file("vantrel_logging.properties"), "level = DEBUG\nfilename = " + longValue + "\n");
         },
         [](const HostRoot& r) {
             // The path appears twice in the reason: once as the file that is invalid, once as the
             // place the reader stopped at.
             const std::string properties = r.file("vantrel_logging.properties");
             return properties + " file is invalid or does not exist. The INI reader says: input line too long in " +
                    properties + " (2): a line may hold at most 1022 bytes: shorten it.";
         },
         3, "coreIFC", notLogged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostRoot root;
        c.setup(root);
        HostProcess host(root);
        std::string line;
        ASSERT_TRUE(host.readLine(line));
        const Json::Value error = parseJson(line)["error"];
        EXPECT_EQ(error["code"].asInt(), c.code) << line;
        EXPECT_EQ(error["source"].asString(), c.source) << line;
        EXPECT_EQ(error["message"].asString(), c.answerBefore + c.reason(root)) << line;
        EXPECT_EQ(host.wait().code, 1);
        const std::string errors = host.errorText();
        // The line feed after the reason makes sure the reason ends the line and nothing is run on
        // behind it.
        EXPECT_NE(errors.find("-E- some errors occurred while initializing logging, no logging services are "
                              "available. " +
                              c.reason(root) + "\n"),
                  std::string::npos)
            << errors;
        // The iniparser library starts its own diagnostics with its name, so finding that name
        // would mean they were printed beside the host's line.
        EXPECT_EQ(errors.find("iniparser"), std::string::npos) << errors;
    }
}

// Each file's lines through the real host: the longest line the reader
// takes is 1022 bytes before the line feed, and one more is refused with that
// limit; a line holding a NUL byte is named as such, wherever the byte is
// (the reader would call the line too long, or drop it unread when the byte
// is one of its first two).
TEST(Startup, EachFilesLinesAreTakenUpTo1022BytesAndANulByteIsNamed)
{
    const std::string plugins = testPluginDir();
    const std::string notLogged = "MLogger::initializeLogging() was not called, cannot retrieve logger instance. ";
    // Joined from pieces because a string made from a single literal would stop at the NUL. The
    // length is 10 + 1 + 11 = 22 bytes, far below the limit, so a complaint about length would be
    // wrong here.
    const std::string nulInside = std::string("name = abc") + '\0' + "defghijklmn";
    // Again 22 bytes, 1 + 21, with the NUL as the very first.
    const std::string nulFirst = std::string(1, '\0') + "name = abcdefghijklmn";
    struct File {
        const char* what;
        const char* name;
        // Also tells the two files apart in the loop below: 5 stands for the configuration. A new
        // entry in `files` has to keep that true.
        int code;
        const char* source;
        std::string answerBefore;  // in the answer before the reason
        int lineNumber;            // of the line added below what the file holds
    };
    struct Line {
        const char* what;
        std::string text;  // without its line feed
        bool taken;
        // Left empty for lines that are taken; the loop moves on before it would be called.
        std::function<std::string(const std::string& path, int lineNumber)> reason;
    };
    // The line numbers follow from what each file holds before the added line: six lines from
    // ini() give 7, and the two lines of logger properties written below give 3.
    const File files[] = {
        {"the configuration", "vantrel_core.ini", 5, "core", "", 7},
        {"the logger properties", "vantrel_logging.properties", 3, "coreIFC", notLogged, 3},
    };
    // Unlike the reason for an overlong line, this one does not begin with "The INI reader says",
    // because the NUL is not reported in the reader's words.
    const auto nul = [](const std::string& path, int lineNumber) {
        return "Line " + std::to_string(lineNumber) + " of " + path +
               " holds a NUL byte: save the file as plain text, without NUL bytes.";
    };
    // The two long lines sit on either side of the limit: '#' with 1021 more bytes is 1022 and
    // taken, with 1022 more it is 1023 and refused. Being comments, they add no key, so only their
    // length can matter.
    const Line lines[] = {
        {"a line of 22 bytes with a NUL byte inside", nulInside, false, nul},
        {"a line of 22 bytes that starts with a NUL byte", nulFirst, false, nul},
        {"a comment of 1022 bytes", "#" + std::string(1021, 'x'), true, nullptr},
        {"a comment of 1023 bytes", "#" + std::string(1022, 'x'), false,
         [](const std::string& path, int lineNumber) {
             return "The INI reader says: input line too long in " + path + " (" + std::to_string(lineNumber) +
                    "): a line may hold at most 1022 bytes: shorten it.";
         }},
    };
    for (const File& f : files) {
        for (const Line& l : lines) {
            SCOPED_TRACE(std::string(f.what) + ", " + l.what);
            HostRoot root;
            // Gives the host a working configuration first; one of its files is then replaced. The
            // other stays valid, so a failure can only come from the file under test.
            root.writeConfig({plugins});
            const std::string path = root.file(f.name);
            const bool isConfiguration = f.code == 5;
            // Valid contents for the file under test, so that the line added after them is the
            // only thing that can be refused.
            const std::string held = isConfiguration ? ini(root, root.workDir(), plugins)
                                                     : "level = DEBUG\nfilename = " + root.logFile() + "\n";
            writeFile(path, held + l.text + "\n");
            HostProcess host(root);
            // A line that is taken is proved by a real answer and a clean end after the input
            // closes, not merely by the absence of an error.
            if (l.taken) {
                EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), kVersionAnswer) << host.errorText();
                host.closeInput();
                EXPECT_EQ(host.wait().code, 0) << host.errorText();
                continue;
            }
            // The sentence names the configuration by its bare name but the properties by their
            // full path; the reason after it gives the full path for both.
            const std::string reason = (isConfiguration ? std::string(f.name) : path) +
                                       " file is invalid or does not exist. " + l.reason(path, f.lineNumber);
            // Start-up ends with its one answer before it reads a request; a
            // host that started serves nothing and ends.
            host.closeInput();
            std::string answer;
            ASSERT_TRUE(host.readLine(answer)) << "the host started: " << host.errorText();
            const Json::Value error = parseJson(answer)["error"];
            EXPECT_EQ(error["code"].asInt(), f.code) << answer;
            EXPECT_EQ(error["source"].asString(), f.source) << answer;
            EXPECT_EQ(error["message"].asString(), f.answerBefore + reason) << answer;
            EXPECT_EQ(host.wait().code, 1);
            EXPECT_NE(host.errorText().find("-E- some errors occurred while initializing logging, no logging services "
                                            "are available. " +
                                            reason + "\n"),
                      std::string::npos)
                << host.errorText();
        }
    }
}

// What start-up says on standard error, each on a line of its own, beside
// its one answer: a relative plugin directory is named with the directory it
// was looked for in; a refused configuration file is not told as a failure
// of logging; a configuration without logging says how to give it.
TEST(Startup, MessagesSayWhatIsWrongAndWhere)
{
    // Has no trailing space, because one block below requires this sentence to be absent and
    // another adds the space and the reason itself.
    const std::string logging =
        "-E- some errors occurred while initializing logging, no logging services are available.";
    {
        SCOPED_TRACE("a relative search_path entry that is not there");
        HostRoot root;
        root.writeLoggerProperties();
        // "plugins" is never created in the root, so the entry is both relative and missing.
        root.writeIni(ini(root, root.workDir(), "plugins"));
        HostProcess host(root);
        std::string line;
        ASSERT_TRUE(host.readLine(line));
        // The path is made canonical because the host reports its directory with symbolic links
        // resolved, while the root's own path may pass through one.
        EXPECT_EQ(line,
                  "{\"error\":{\"code\":4,\"message\":\"given search path is not a directory: plugins "
                  "(relative to the start directory " +
                      fs::canonical(root.path()).string() + ")\",\"source\":\"core\"}}");
        EXPECT_EQ(host.wait().code, 1);
    }
    {
        SCOPED_TRACE("a configuration file others can write");
        HostRoot root;
        root.writeConfig({testPluginDir()});
        // Set with chmod after the file is written, so the umask of the test process cannot take
        // the write bits away again.
        ASSERT_EQ(::chmod(root.file("vantrel_core.ini").c_str(), 0666), 0);
        HostProcess host(root);
        std::string line;
        ASSERT_TRUE(host.readLine(line));
        const Json::Value error = parseJson(line)["error"];
        EXPECT_EQ(error["code"].asInt(), 5) << line;
        // The wording is not fixed here beyond the path it must contain. What is fixed is that the
        // same text, whatever it says, appears on standard error as a line of its own.
        const std::string refusal = error["message"].asString();
        EXPECT_NE(refusal.find(root.file("vantrel_core.ini")), std::string::npos) << refusal;
        EXPECT_EQ(host.wait().code, 1);
        const std::string errors = host.errorText();
        EXPECT_NE(errors.find("-E- " + refusal + "\n"), std::string::npos) << errors;
        // The same failure must not also be told as a logging problem, as it is for a
        // configuration that is absent or malformed.
        EXPECT_EQ(errors.find(logging), std::string::npos) << errors;
    }
    {
        SCOPED_TRACE("no logging_properties");
        HostRoot root;
        root.writeIni(ini(root, root.workDir(), testPluginDir(), false));
        HostProcess host(root);
        EXPECT_EQ(host.wait().code, 1);
        EXPECT_NE(host.errorText().find(logging + " " + root.file("vantrel_core.ini") +
                                        " names no logger properties file: set logging_properties in its [path] "
                                        "section\n"),
                  std::string::npos)
            << host.errorText();
    }
}

// Under umask 000 the host makes its log no more open than 0644: neither
// the group nor others can write lines into it or cut it.
TEST(Startup, LogMadeUnderAnOpenUmaskIsWritableByTheHostOnly)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostOptions options;
    // With no bits masked, the log's mode is exactly what the host asks for; a usual umask of 022
    // would hide a host that asks for too much.
    options.umask = 0;
    HostProcess host(root, options);
    EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), kVersionAnswer) << host.errorText();
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
    struct stat st;
    ASSERT_EQ(::stat(root.logFile().c_str(), &st), 0);
    // Tests only the write bits of group and others, so a mode stricter than 0644 passes too. For
    // example 0644 leaves 0, while 0666 leaves 0022 and fails.
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << std::oct << (st.st_mode & 07777);
    // Shows that the file whose mode was checked is the one the host really logs to.
    EXPECT_NE(root.readLog().find("Starting request loop."), std::string::npos);
}

TEST(Startup, ConfigurationLocations)
{
    struct Location {
        const char* what;
        // Separate from `env` so that an unset variable is not confused with one set to an empty
        // text.
        bool setEnv;
        std::string env;
    };
    HostRoot root;
    // One configuration serves all the locations. Each host is waited for before the next starts,
    // so two never run on this root together.
    root.writeConfig({testPluginDir()});
    const Location locations[] = {
        {"working directory when the variable is unset", false, ""},
        {"variable with a trailing slash", true, root.path() + "/"},
        {"variable without one", true, root.path()},
    };
    for (const Location& l : locations) {
        SCOPED_TRACE(l.what);
        HostOptions options;
        options.setRootDirEnv = l.setEnv;
        options.rootDirEnv = l.env;
        if (l.setEnv)
            options.workingDir = "/";  // must not be where the file is found
        HostProcess host(root, options);
        EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), kVersionAnswer);
        host.closeInput();
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, 0);
    }
}

TEST(Startup, CreatesTheWorkDirectoryAndSearchesEveryPluginDirectory)
{
    HostRoot root;
    // None of the three levels exists beforehand, so the host has to create the parents as well as
    // the last directory.
    const std::string work = root.file("deep/er/work");
    const std::string second = root.file("second");
    // A plugin lies in a directory of its own name below the search path entry, so the copy has to
    // keep that layout to be found.
    fs::create_directories(second + "/testEcho");
    fs::copy_file(testPluginDir() + "/testEcho/testEcho.so", second + "/testEcho/testEcho.so");
    // Exists but holds no plugin. The echo below can therefore be answered only if the search goes
    // on past the first entry.
    fs::create_directories(root.file("first"));
    root.writeLoggerProperties();
    root.writeIni(ini(root, work, root.file("first") + ";" + second));
    HostProcess host(root);
    EXPECT_EQ(host.request("testEcho Echo 1 {\"from\": \"second\"}"), "{\"result\": {\"from\": \"second\"}}");
    // Looked at after an answer has come, when start-up is known to be over, and before the host
    // is told to end.
    EXPECT_TRUE(fs::is_directory(work + "/jobs"));
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

// An entirely empty search_path is accepted and means no plugins, whereas an empty entry after a
// ';' ends start-up with code 4.
TEST(Startup, EmptySearchPathServesOnlyCore)
{
    HostRoot root;
    root.writeLoggerProperties();
    root.writeIni(ini(root, root.workDir(), ""));
    HostProcess host(root);
    EXPECT_EQ(host.request("core GetApplicationSupportedModules 1 {}"), "{\"result\": [\"core\"]}");
    // A request for a plugin that was not found is answered with an error and does not end the
    // host, which still exits with 0 once its input closes.
    EXPECT_EQ(host.request("testEcho Echo 1 {}"),
              "{\"error\":{\"code\":-32601,\"message\":\"Failed to locate plugin: testEcho\",\"source\":\"core\"}}");
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0);
}

}  // namespace
