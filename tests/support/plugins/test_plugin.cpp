// A plugin for the host's tests, built as several modules that differ by
// compile definitions:
//   TEST_PLUGIN_NAME     the module name
//   TEST_PLUGIN_MAJOR    major version (default 1)
//   TEST_PLUGIN_NO_CLOSE leaves out closePlugin
//   TEST_PLUGIN_OPEN_RC  what openPlugin returns (default 0)
// When VANTREL_TEST_PLUGIN_TRACE names a file, openPlugin and closePlugin
// append "open <module>" and "close <module>" to it. When
// VANTREL_TEST_PLUGIN_LOAD_TRACE names one, the library's constructor appends
// "load <module> from <file>" to it, <file> the path dlopen was given: the host
// reached dlopen, before any entry point, with that path.
//
// Methods (all accept modes 1 and 2):
//   Echo        returns its input as the result
//   EchoCName   the same; the plugin matches this one name as C text, as a
//               plugin written in C would, so "EchoCName\0junk" names it too
//   Fail        returns its input as the error (executeCommand gives false)
//   EchoText    {"text": string}: returns that text as the result, any bytes
//               (the empty text and a NUL included)
//   FailText    the same as the error
//   ThrowFamily throws the plugin's exception family: code 42, source "testPlugin"
//   ThrowStd    throws std::runtime_error("std failure")
//   ThrowOther  throws an int
//   Progress    posts progress 10 and 50 through the job's reporter, returns {"done":true}
//   WaitGate    {"gate": path}: waits until that file exists, returns {"gate":"open"}
//   BusyWaitGate     the same, but busy: allocates and calls functions that
//                    cannot throw between short sleeps, so a cancellation mostly
//                    lands outside any cancellation point
//   Chatter     prints 2000 lines "-D- chatter" on standard output, as device
//               libraries print from job threads, returns {}
//   Complain    prints one line "-E- test plugin complaint" on standard error, returns {}
//   WaitGateBlocked  the same with SIGUSR1 blocked: a job that cannot be cancelled
//                    until its gate opens
//   EchoAfterGate    {"gate": path, ...}: waits like WaitGate, then returns its input
//   EndProcess  {"signal": n} sends the process that signal, {"status": n} exits
//               with that status at once: a host that dies in a request
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <ctime>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/core_base_exception.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/plugin_ifc.h"

#ifndef TEST_PLUGIN_MAJOR
#define TEST_PLUGIN_MAJOR 1
#endif
#ifndef TEST_PLUGIN_OPEN_RC
#define TEST_PLUGIN_OPEN_RC 0
#endif

namespace {

// "<event> <module>", then `more` when given.
void traceTo(const char* pathVariable, const char* event, const std::string& more = "")
{
    const char* path = std::getenv(pathVariable);
    if (!path)
        return;
    std::ofstream out(path, std::ios::app);
    out << event << ' ' << TEST_PLUGIN_NAME << more << '\n';
}

void trace(const char* event)
{
    traceTo("VANTREL_TEST_PLUGIN_TRACE", event);
}

// The file is named as the loader was given it (dladdr), links and all: the
// kernel's maps would show it resolved.
__attribute__((constructor)) void traceLoad()
{
    Dl_info info;
    const bool named = dladdr(reinterpret_cast<const void*>(&traceLoad), &info) != 0 && info.dli_fname;
    traceTo("VANTREL_TEST_PLUGIN_LOAD_TRACE", "load", std::string(" from ") + (named ? info.dli_fname : "?"));
}

class TestPluginException : public MCoreBaseException {
public:
    TestPluginException(int code, const std::string& message) : MCoreBaseException(code, message) {}
    std::string getModule() const override { return "testPlugin"; }
};

class TestCommand : public AbsPraviaCommandIFC {
public:
    explicit TestCommand(const std::string& name)
        : AbsPraviaCommandIFC(name, CMD_TYPE_DEBUG, CMD_SCOPE_SYSTEM, 3, "test command " + name, "any JSON",
                              "depends on the method", "")
    {
    }

    bool executeCommand(const std::string& in, std::string& out, const execOpt_t& opt) override
    {
        const std::string& name = getCommandName();
        if (name == "Echo" || name == "EchoCName") {
            out = in;
            return true;
        }
        if (name == "Fail") {
            out = in;
            return false;
        }
        if (name == "EchoText" || name == "FailText") {
            Json::Value root;
            vjson::parse(in, root);
            out = vjson::asString(vjson::member(root, "text"));
            return name == "EchoText";
        }
        if (name == "ThrowFamily")
            throw TestPluginException(42, "family failure");
        if (name == "ThrowStd")
            throw std::runtime_error("std failure");
        if (name == "ThrowOther")
            throw 7;
        if (name == "BusyWaitGate") {
            Json::Value root;
            vjson::parse(in, root);
            const std::string gate = vjson::asString(vjson::member(root, "gate"));
            static const timespec kShortPause = {0, 100000};
            struct stat st;
            size_t work = 0;
            for (unsigned i = 1; stat(gate.c_str(), &st) != 0; ++i) {
                std::string scratch(64 + i % 64, 'x');
                work += std::strlen(scratch.c_str());
                if (i % 200 == 0)
                    nanosleep(&kShortPause, nullptr);
            }
            out = "{\"work\":" + std::to_string(work > 0) + "}";
            return true;
        }
        if (name == "Chatter") {
            for (int i = 0; i < 2000; ++i)
                std::printf("-D- chatter\n");
            std::fflush(stdout);
            out = "{}";
            return true;
        }
        if (name == "Complain") {
            std::fputs("-E- test plugin complaint\n", stderr);
            out = "{}";
            return true;
        }
        if (name == "EndProcess") {
            Json::Value root;
            vjson::parse(in, root);
            if (root.isMember("signal"))
                kill(getpid(), root["signal"].asInt());
            else
                _exit(root["status"].asInt());
            pause();  // the signal ends the process
        }
        if (name == "Progress") {
            if (opt.reporter) {
                opt.reporter->post(10, "", "null", "", true);
                opt.reporter->post(50, "", "null", "", true);
            }
            out = "{\"done\":true}";
            return true;
        }
        // WaitGate, WaitGateBlocked, EchoAfterGate
        sigset_t cancel, previous;
        sigemptyset(&cancel);
        sigaddset(&cancel, SIGUSR1);
        const bool blocked = name == "WaitGateBlocked";
        if (blocked)
            pthread_sigmask(SIG_BLOCK, &cancel, &previous);
        Json::Value root;
        vjson::parse(in, root);
        const std::string gate = vjson::asString(vjson::member(root, "gate"));
        struct stat st;
        // nanosleep straight from here: a cancellation unwinds out of it, and
        // AddressSanitizer (GCC 12) trips over the stack poison that an
        // instrumented helper frame such as sleep_for would leave behind.
        static const timespec kPause = {0, 2000000};
        while (stat(gate.c_str(), &st) != 0)
            nanosleep(&kPause, nullptr);
        if (blocked)
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        out = name == "EchoAfterGate" ? in : "{\"gate\":\"open\"}";
        return true;
    }
};

class TestPlugin : public AbsPraviaPlugInIFC {
public:
    TestPlugin()
        : AbsPraviaPlugInIFC(TEST_PLUGIN_NAME, "plugin for the host's tests", plugin_ver_t(TEST_PLUGIN_MAJOR, 0))
    {
    }

    AbsPraviaCommandIFC* createCommand(const std::string& name) override
    {
        // Read up to its first NUL, as C text is: only the host keeps a name
        // with a NUL in it from reaching this method.
        if (std::strcmp(name.c_str(), "EchoCName") == 0)
            return new TestCommand("EchoCName");
        for (const std::string& method : getCommandsList()) {
            if (method == name)
                return new TestCommand(name);
        }
        return nullptr;
    }

    string_vec_t getCommandsList() const override
    {
        return {"Echo",     "EchoCName",     "Fail",     "EchoText",  "FailText",        "ThrowFamily",
                "ThrowStd", "ThrowOther",    "Progress", "WaitGate",  "WaitGateBlocked", "BusyWaitGate",
                "Chatter",  "EchoAfterGate", "Complain", "EndProcess"};
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int openPlugin(AbsPraviaPlugInIFC** plugin)
{
    trace("open");
    if (TEST_PLUGIN_OPEN_RC != 0)
        return TEST_PLUGIN_OPEN_RC;
    *plugin = new TestPlugin();
    return 0;
}

#ifndef TEST_PLUGIN_NO_CLOSE
extern "C" __attribute__((visibility("default"))) int closePlugin(AbsPraviaPlugInIFC* plugin)
{
    trace("close");
    delete plugin;
    return 0;
}
#endif
