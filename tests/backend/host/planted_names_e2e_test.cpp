// A root host started in a sticky directory open to all, as /tmp is, where
// another user has planted what the host takes by name: its configuration, the
// logger's properties, the log's directory, the work directory or its jobs/.
// Each is refused at start-up, naming the path and what is wrong with it, on
// standard output and standard error, and nothing is read or written through
// it: a root file the planted properties name as their log stays as it was,
// and no report goes where the other user pointed. Root's own files in the
// same directory serve as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const uid_t kOtherUser = 65534;
const char* const kSecretText = "root's own lines\n";

// <root>/start, sticky and open to all, where the host starts; the
// configuration is read from it (VANTREL_BACKEND_ROOT_DIR unset). A root file
// <root>/private/secret (0600) that a planted log name points at.
struct StickyStart {
    HostRoot root;
    std::string start = fs::canonical(root.path()).string() + "/start";
    std::string secret = fs::canonical(root.path()).string() + "/private/secret";

    StickyStart()
    {
        EXPECT_EQ(::mkdir(start.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(start.c_str(), 01777), 0);
        EXPECT_EQ(::mkdir((root.path() + "/private").c_str(), 0700), 0);
        writeFile(secret, kSecretText);
        EXPECT_EQ(::chmod(secret.c_str(), 0600), 0);
    }
    std::string at(const std::string& name) const { return start + "/" + name; }
    // A file of root's, 0644.
    void write(const std::string& name, const std::string& text) const
    {
        writeFile(at(name), text);
        EXPECT_EQ(::chmod(at(name).c_str(), 0644), 0);
    }
    // A file, directory or link another user made.
    void plantFile(const std::string& name, const std::string& text) const
    {
        write(name, text);
        other(name);
    }
    void plantDir(const std::string& name) const
    {
        EXPECT_EQ(::mkdir(at(name).c_str(), 0755), 0) << name;
        other(name);
    }
    void plantLink(const std::string& name, const std::string& target) const
    {
        EXPECT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
        other(name);
    }
    void other(const std::string& name) const
    {
        EXPECT_EQ(::lchown(at(name).c_str(), kOtherUser, kOtherUser), 0) << name;
    }
    // vantrel_core.ini naming the properties file, the work directory and the test plugins.
    std::string ini(const std::string& properties, const std::string& work = "work") const
    {
        return "[path]\ntmp_files = " + work + "\nlogging_properties = " + properties + "\n[plugin]\nsearch_path = \"" +
               testPluginDir() + "\"\n";
    }
    // Properties that back the named log up at once: a planted log name
    // would move that file's lines to a backup and empty it.
    static std::string properties(const std::string& logFile)
    {
        return "level = DEBUG\nfilename = " + logFile + "\nmaxFileSize = 1\n";
    }
    HostOptions options() const
    {
        HostOptions o;
        o.workingDir = start;
        o.setRootDirEnv = false;
        return o;
    }
};

struct PlantedCase {
    const char* what;
    std::function<void(const StickyStart&)> plant;
    int code;
    const char* source;
    std::function<std::string(const StickyStart&)> message;
    std::function<void(const StickyStart&)> expectUntouched;
};

std::string errorLine(int code, const std::string& message, const std::string& source)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\",\"source\":\"" + source +
           "\"}}";
}

void expectSecretUnchanged(const StickyStart& s)
{
    std::vector<std::string> lines = readLines(s.secret);
    EXPECT_EQ(lines, std::vector<std::string>{"root's own lines"});
    struct stat st;
    ASSERT_EQ(::stat(s.secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(s.secret + ".1")) << "the root file was backed up";
}

void expectEmpty(const std::string& dir)
{
    EXPECT_TRUE(fs::is_empty(dir)) << "the host wrote into " << dir;
}

TEST(PlantedNames, EachIsRefusedAtStartUpNamingIt)
{
    if (geteuid() != 0) {
        std::cout << "skipped without root: another user's files need root to make\n";
        return;
    }
    const PlantedCase cases[] = {
        {"planted configuration and properties naming a root file as the log",
         [](const StickyStart& s) {
             s.plantFile("vantrel_core.ini", s.ini("vantrel_logging.properties"));
             s.plantFile("vantrel_logging.properties", StickyStart::properties(s.secret));
         },
         5, "core",
         [](const StickyStart& s) {
             return "configuration file is owned by another user: " + s.at("vantrel_core.ini");
         },
         [](const StickyStart& s) {
             expectSecretUnchanged(s);
             EXPECT_FALSE(fs::exists(s.at("work")));
         }},
        {"root's configuration naming planted properties",
         [](const StickyStart& s) {
             s.write("vantrel_core.ini", s.ini(s.at("vantrel_logging.properties")));
             s.plantFile("vantrel_logging.properties", StickyStart::properties(s.secret));
         },
         3, "coreIFC",
         [](const StickyStart& s) {
             return "logger properties file is owned by another user: " + s.at("vantrel_logging.properties");
         },
         [](const StickyStart& s) {
             expectSecretUnchanged(s);
             // Start-up ends at the logging step: no work directory is made.
             EXPECT_FALSE(fs::exists(s.at("work")));
         }},
        {"root's properties naming a log in another user's directory",
         [](const StickyStart& s) {
             s.write("vantrel_core.ini", s.ini("vantrel_logging.properties"));
             s.write("vantrel_logging.properties", StickyStart::properties(s.at("logs/vantrel.log")));
             s.plantDir("logs");
         },
         3, "coreIFC",
         [](const StickyStart& s) {
             return "Failed to create and open logger file " + s.at("logs/vantrel.log") +
                    ". The host's trust rule refuses it (log directory is owned by another user: " + s.at("logs") +
                    "): mend the path named, as docs/host.md says for that refusal, or set filename in the logger "
                    "properties to a log in a directory that only root or this user can change.";
         },
         [](const StickyStart& s) { expectEmpty(s.at("logs")); }},
        {"work a link of another user to their directory",
         [](const StickyStart& s) {
             s.write("vantrel_core.ini", s.ini("vantrel_logging.properties"));
             s.write("vantrel_logging.properties", "level = DEBUG\nfilename = vantrel.log\n");
             s.plantDir("theirs");
             s.plantLink("work", s.at("theirs"));
         },
         4095, "core",
         [](const StickyStart& s) {
             return "work directory is reached through a link of another user: " + s.at("work");
         },
         [](const StickyStart& s) { expectEmpty(s.at("theirs")); }},
        {"work/jobs a directory of another user",
         [](const StickyStart& s) {
             s.write("vantrel_core.ini", s.ini("vantrel_logging.properties", s.at("work")));
             s.write("vantrel_logging.properties", "level = DEBUG\nfilename = vantrel.log\n");
             ASSERT_EQ(::mkdir(s.at("work").c_str(), 0755), 0);
             s.plantDir("work/jobs");
         },
         4095, "core",
         [](const StickyStart& s) { return "report directory is owned by another user: " + s.at("work/jobs"); },
         [](const StickyStart& s) { expectEmpty(s.at("work/jobs")); }},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.what);
        StickyStart s;
        c.plant(s);
        HostProcess host(s.root, s.options());
        const std::string message = c.message(s);
        std::string line, extra;
        ASSERT_TRUE(host.readLine(line));
        EXPECT_EQ(line, errorLine(c.code, message, c.source));
        EXPECT_FALSE(host.readLine(extra, milliseconds(3000))) << extra;  // output ends after one line
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 1) << host.endText();
        EXPECT_NE(host.errorText().find(message), std::string::npos) << host.errorText();
        c.expectUntouched(s);
    }
}

struct LogCase {
    const char* what;
    bool needsRoot;  // another user's file takes root to make
    std::string log;
    std::function<void(const StickyStart&)> plant;
    std::vector<std::string> reason;  // what is wrong and what to do, each in the answer
};

// The log the sample names, ./vantrel.log, or another, that logging cannot
// start with: the request loop's answer, code 3, names it and says what is
// wrong and what to do, after the text of a logger used before logging is
// initialised; standard error says the same in the logging step's line. A
// planted name is neither written nor backed up through (the properties back
// the log up at once).
TEST(PlantedNames, EachLogThatCannotBeHadAnswersNamingItAndWhy)
{
    const LogCase cases[] = {
        {"the log's directory missing",
         false,
         "./logs/vantrel.log",
         [](const StickyStart&) {},
         {"Its directory ./logs does not exist", "mkdir -p ./logs"}},
        {"another user's file",
         true,
         "./vantrel.log",
         [](const StickyStart& s) { s.plantFile("vantrel.log", kSecretText); },
         {"It is owned by another user (uid 65534)", "remove it"}},
        {"a link to root's file",
         false,
         "./vantrel.log",
         [](const StickyStart& s) { EXPECT_EQ(::symlink(s.secret.c_str(), s.at("vantrel.log").c_str()), 0); },
         {"It is a symbolic link", "remove it"}},
        {"a FIFO",
         false,
         "./vantrel.log",
         [](const StickyStart& s) { EXPECT_EQ(::mkfifo(s.at("vantrel.log").c_str(), 0600), 0); },
         {"It is a FIFO", "remove it"}},
        {"a second hard link to root's file",
         false,
         "./vantrel.log",
         [](const StickyStart& s) { EXPECT_EQ(::link(s.secret.c_str(), s.at("vantrel.log").c_str()), 0); },
         {"It has 2 names (hard links)", "remove it"}},
        {"a directory",
         false,
         "./vantrel.log",
         [](const StickyStart& s) { EXPECT_EQ(::mkdir(s.at("vantrel.log").c_str(), 0755), 0); },
         {"It is a directory", "set filename"}},
        {"root's log that group and others can write",
         false,
         "./vantrel.log",
         [](const StickyStart& s) {
             s.write("vantrel.log", kSecretText);
             EXPECT_EQ(::chmod(s.at("vantrel.log").c_str(), 0666), 0);
         },
         {"It is writable by group or others", "chmod go-w ./vantrel.log"}},
        {"root's log that only its group can write",
         false,
         "./vantrel.log",
         [](const StickyStart& s) {
             s.write("vantrel.log", kSecretText);
             EXPECT_EQ(::chmod(s.at("vantrel.log").c_str(), 0664), 0);
         },
         {"It is writable by group or others", "chmod go-w ./vantrel.log"}},
    };
    const std::string notInitialised = "MLogger::initializeLogging() was not called, cannot retrieve logger instance. ";
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped without root: " << c.what << "\n";
            continue;
        }
        StickyStart s;
        s.write("vantrel_core.ini", s.ini("vantrel_logging.properties"));
        s.write("vantrel_logging.properties", StickyStart::properties(c.log));
        c.plant(s);
        HostProcess host(s.root, s.options());
        std::string line, extra;
        ASSERT_TRUE(host.readLine(line));
        EXPECT_FALSE(host.readLine(extra, milliseconds(3000))) << extra;  // output ends after one line
        const Json::Value error = parseJson(line)["error"];
        EXPECT_EQ(error["code"].asInt(), 3) << line;
        EXPECT_EQ(error["source"].asString(), "coreIFC") << line;
        const std::string message = error["message"].asString();
        ASSERT_EQ(message.compare(0, notInitialised.size(), notInitialised), 0) << message;
        const std::string why = message.substr(notInitialised.size());
        const std::string named = "Failed to create and open logger file " + c.log + ". ";
        EXPECT_EQ(why.compare(0, named.size(), named), 0) << why;
        for (const std::string& part : c.reason)
            EXPECT_NE(why.find(part), std::string::npos) << part << " not in: " << why;
        EXPECT_NE(host.errorText().find(
                      "-E- some errors occurred while initializing logging, no logging services are available. " + why +
                      "\n"),
                  std::string::npos)
            << host.errorText();
        const ExitStatus status = host.wait();
        EXPECT_TRUE(status.exited && status.code == 1) << host.endText();
        expectSecretUnchanged(s);
        if (fs::is_regular_file(fs::symlink_status(s.at("vantrel.log"))) &&
            !fs::equivalent(s.at("vantrel.log"), s.secret)) {
            EXPECT_EQ(readLines(s.at("vantrel.log")), std::vector<std::string>{"root's own lines"})
                << "the refused log was written";
        }
    }
}

TEST(PlantedNames, RootsOwnFilesInAStickyStartDirectoryServe)
{
    StickyStart s;
    s.write("vantrel_core.ini", s.ini("vantrel_logging.properties"));
    s.write("vantrel_logging.properties", "level = DEBUG\nfilename = vantrel.log\n");
    HostProcess host(s.root, s.options());
    EXPECT_EQ(host.request("testEcho Echo 1 {\"served\": true}"), "{\"result\": {\"served\": true}}");
    const std::string token = jobToken(host.request("testEcho Echo 2 {\"job\": 1}"));
    const Json::Value report = waitForJobEnd(host, token);
    ASSERT_TRUE(report.isArray());
    EXPECT_EQ(report[report.size() - 1]["status"].asString(), "Complete");
    EXPECT_TRUE(fs::is_directory(s.at("work/jobs")));
    host.closeInput();
    EXPECT_EQ(host.wait().code, 0) << host.errorText();
    EXPECT_NE(readLines(s.at("vantrel.log")).size(), 0u);
}

}  // namespace
