// The harness against a host that has ended: the first request after the end
// throws HostEnded, which says how the host ended; the request and the job
// waits after it report nothing more, so one dead host makes one failure.
#include <signal.h>

#include <functional>
#include <string>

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

}  // namespace
