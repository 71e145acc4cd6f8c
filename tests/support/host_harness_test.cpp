// The harness against a host that has ended: the first request after the end
// throws HostEnded, which says how the host ended; the request and the job
// waits after it report nothing more, so one dead host makes one failure.
// Against a host that hangs: a request it does not take or answer within the
// bound, and an end it does not reach, kill it and fail naming what was waited for.
#include <signal.h>

#include <functional>
#include <string>

#include "tests/support/time_bound.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/host_harness.h"

using namespace vantrel_test;

namespace {

struct Ending {
    const char* name;
    // Ends the host; a request that the host dies in throws from here.
    std::function<void(HostProcess&)> end;
    const char* said;  // in the exception's text
};

// The text of the HostEnded that `call` throws; a call that throws nothing fails.
std::string endedText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HostEnded& e) {
        return e.what();
    }
    ADD_FAILURE() << "no HostEnded thrown";
    return std::string();
}

TEST(HostEnds, TheFirstRequestSaysHowAndTheRestReportNothing)
{
    const Ending endings[] = {
        {"killed", [](HostProcess& h) { h.sendSignal(SIGKILL); }, "ended by signal 9 (Killed)"},
        {"input ended",
         [](HostProcess& h) {
             h.closeInput();
             ASSERT_TRUE(waitFor([&] { return h.hasEnded(); }));
         },
         "exited with status 0"},
        {"signal in a request", [](HostProcess& h) { h.request("testEcho EndProcess 1 {\"signal\":6}"); },
         "ended by signal 6 (Aborted)"},
        {"exit in a request", [](HostProcess& h) { h.request("testEcho EndProcess 1 {\"status\":3}"); },
         "exited with status 3"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        HostRoot root;
        root.writeConfig({testPluginDir()});
        HostProcess host(root);
        ASSERT_NE(host.request("core GetApplicationVersion 1 {}"), "");
        const std::string text = endedText([&] {
            ending.end(host);
            host.request("core GetApplicationVersion 1 {}");
        });
        EXPECT_NE(text.find("the host (pid " + std::to_string(host.pid()) + ") has ended: " + ending.said),
                  std::string::npos)
            << text;
        EXPECT_TRUE(host.endReported());

        ::testing::TestPartResultArray failures;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            host.send("core GetApplicationVersion 1 {}");
            EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), "");
            EXPECT_TRUE(jobReport(host, "testEcho.Echo.1.1.0").isNull());
            EXPECT_TRUE(waitForJobEnd(host, "testEcho.Echo.1.1.0").isNull());
        }
        for (int i = 0; i < failures.size(); ++i)
            ADD_FAILURE() << "after the end was reported: " << failures.GetTestPartResult(i).message();
        EXPECT_EQ(host.endText(), ending.said);
        host.wait();
        EXPECT_EQ(host.endText(), ending.said);  // the same once reaped
    }
}

// A request that holds the real host's request loop for good: a synchronous
// wait for a gate file that never comes.
std::string hangingRequest(const HostRoot& root)
{
    return "testEcho WaitGate 1 {\"gate\":\"" + root.file("never") + "\"}";
}

struct Hang {
    const char* name;
    // Runs into the hang; HostEnded comes from here.
    std::function<void(HostProcess&, const std::string& hanging)> wait;
    // What the exception's text starts with, after the hanging request's text.
    std::function<std::string(const std::string& hanging)> said;
};

TEST(HostHangs, AWaitedOutRequestKillsTheHostAndNamesIt)
{
    const Bound shortBound = milliseconds(300);
    const std::string pad(1 << 20, 'x');
    const Hang hangs[] = {
        {"no answer", [&](HostProcess& h, const std::string& hanging) { h.request(hanging, shortBound); },
         [&](const std::string& hanging) { return "no answer to: " + hanging + " within " + shortBound.text(); }},
        // Of requests sent at once, the first one without its answer is named.
        {"no answer to a pipelined request",
         [&](HostProcess& h, const std::string& hanging) {
             h.send("core GetApplicationVersion 1 {}\n" + hanging + "\ncore GetApplicationVersion 1 {}");
             std::string line;
             ASSERT_TRUE(h.readLine(line));
             h.readLine(line, shortBound);
         },
         [&](const std::string& hanging) { return "no answer to: " + hanging + " within " + shortBound.text(); }},
        // A loop that no longer reads lets the pipe fill up.
        {"request not taken",
         [&](HostProcess& h, const std::string& hanging) {
             h.send(hanging);
             h.send("testEcho Echo 1 {\"pad\":\"" + pad + "\"}", shortBound);
         },
         [&](const std::string&) { return std::string("the host did not take the request: testEcho Echo 1 {"); }},
    };
    for (const Hang& hang : hangs) {
        SCOPED_TRACE(hang.name);
        HostRoot root;
        root.writeConfig({testPluginDir()});
        HostProcess host(root);
        const std::string hanging = hangingRequest(root);
        const std::string text = endedText([&] { hang.wait(host, hanging); });
        EXPECT_EQ(text.rfind(hang.said(hanging), 0), 0u) << text;
        EXPECT_NE(text.find("; the host (pid " + std::to_string(host.pid()) + ") was killed"), std::string::npos)
            << text;
        EXPECT_TRUE(host.endReported());
        EXPECT_EQ(host.endText(), "ended by signal 9 (Killed)");
        EXPECT_EQ(host.request("core GetApplicationVersion 1 {}"), "");  // nothing more is asked
    }
}

TEST(HostHangs, AHostThatDoesNotEndIsKilledAndTheWaitFails)
{
    HostRoot root;
    root.writeConfig({testPluginDir()});
    HostProcess host(root);
    host.send(hangingRequest(root));
    host.closeInput();  // its loop never gets to the end of its input
    const Bound shortBound = milliseconds(300);
    ExitStatus status;
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        status = host.wait(shortBound);
    }
    ASSERT_EQ(failures.size(), 1);
    const std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("the host (pid " + std::to_string(host.pid()) + ") did not end within " + shortBound.text() +
                        " and was killed"),
              std::string::npos)
        << said;
    EXPECT_TRUE(status.timedOut);
    EXPECT_EQ(status.signal, SIGKILL);
}

}  // namespace
