// The removal of what hosts make anew: it ends with the directory removed
// while a thread makes it again and again, and fails the test, naming the
// error, when the directory cannot go (a mount point on it).
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/own_meeting_place.h"
#include "tests/support/remove_until_gone.h"
#include "tests/support/scoped_threads.h"

namespace fs = std::filesystem;
using namespace vantrel_test;

namespace {

const char kBusy[] = "/run/busy";

// First: the private /run is made before any thread.
TEST(RemoveUntilGone, FailsNamingTheErrorWhenItCannotGo)
{
    ASSERT_TRUE(ownMeetingPlace()) << "no namespaces of the test's own";
    ASSERT_EQ(::mkdir(kBusy, 0700), 0);
    ASSERT_EQ(::mkdir("/run/busy/mounted", 0700), 0);
    ASSERT_EQ(::mount("vantrel-test-busy", "/run/busy/mounted", "tmpfs", 0, nullptr), 0);
    const Bound bound = milliseconds(200);
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter caught(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        EXPECT_FALSE(removeUntilGone(kBusy, bound));
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
    const std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("could not remove /run/busy within " + bound.text() + ": " + std::strerror(EBUSY)),
              std::string::npos)
        << said;
    EXPECT_EQ(::umount("/run/busy/mounted"), 0);
    EXPECT_TRUE(removeUntilGone(kBusy));
    EXPECT_FALSE(fs::exists(kBusy));
}

TEST(RemoveUntilGone, RemovesWhatAThreadMakesAgainMeanwhile)
{
    ASSERT_TRUE(ownMeetingPlace()) << "no namespaces of the test's own";
    const std::string dir = "/run/remade";
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    ScopedThreads maker([&] { stop = true; });
    maker.start([&] {
        for (; !stop; ++made) {
            std::error_code ec;
            for (int i = 0; i < 100; ++i)
                fs::create_directories(dir + "/" + std::to_string(i % 10) + "/" + std::to_string(i), ec);
            // As hosts do, now and then: a removal between two rounds ends clean.
            pauseBetweenLooks();
        }
    });
    // Removed again and again while the thread makes it 200 times: many
    // removals meet names made in their midst.
    EXPECT_TRUE(waitFor([&] { return !removeUntilGone(dir) || made >= 200; }));
    stop = true;
    maker.joinAll();
    EXPECT_TRUE(removeUntilGone(dir));
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
