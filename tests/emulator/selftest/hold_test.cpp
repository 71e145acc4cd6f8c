// The hold a test puts on an emulated function: the chosen transaction waits
// before it begins, holding nothing of the device, until the test releases it;
// then it completes as it would have.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tests/emulator/emulator_api.h"
#include "tests/support/scoped_threads.h"
#include "tests/support/time_bound.h"

namespace {

const char* const kBdf = "0000:03:00.0";
constexpr uint32_t kSemaphoreRegister = 0x60 + 0xc;  // the gateway's, behind the vendor capability
constexpr unsigned long kDriverRead4 = 0x800cd101;

struct DriverWord {
    uint32_t space, offset, data;
};

struct Path {
    const char* name;
    const char* file;
    // One transaction on the path; true when the device answered it.
    std::function<bool(int fd)> transaction;
};

const Path kPaths[] = {
    {"gateway semaphore take", "/sys/bus/pci/devices/0000:03:00.0/config",
     [](int fd) {
         const uint32_t ticket = 0x51;
         uint32_t seen = 0;
         // Take and give back: the thread that takes is the owner.
         return pwrite(fd, &ticket, 4, kSemaphoreRegister) == 4 && pread(fd, &seen, 4, kSemaphoreRegister) == 4 &&
                seen == ticket && pwrite(fd, "\0\0\0\0", 4, kSemaphoreRegister) == 4;
     }},
    {"driver request", "/dev/0000:03:00.0_qorvcr",
     [](int fd) {
         DriverWord w{2, 0x1000, 0};  // a word the description sets
         return ioctl(fd, kDriverRead4, &w) == 0 && w.data == 0x11223344u;
     }},
};

void PrintTo(const Path& path, std::ostream* os)
{
    *os << path.name;
}

class HoldTest : public testing::TestWithParam<Path> {
protected:
    void SetUp() override
    {
        emu = vantrel_emulator_api();
        ASSERT_NE(emu, nullptr);
        fd = open(GetParam().file, O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    // No hold left: a held transaction goes on, and none waits again, so a
    // test leaving early can join its thread.
    void releaseForGood() const
    {
        emu->hold_arm(kBdf, 0);
        emu->hold_release(kBdf);
    }
    const VantrelEmulatorApi* emu = nullptr;
    int fd = -1;
};

TEST_P(HoldTest, WaitsUntilReleasedThenCompletes)
{
    ASSERT_EQ(emu->hold_arm(kBdf, 2), 0);
    EXPECT_TRUE(GetParam().transaction(fd)) << "the first passes";
    EXPECT_EQ(emu->hold_waiting(kBdf), 0);

    std::atomic<int> answered{-1};
    vantrel_test::ScopedThreads held([&] { releaseForGood(); });
    held.start([&] { answered = GetParam().transaction(fd) ? 1 : 0; });
    ASSERT_TRUE(vantrel_test::waitFor([&] { return emu->hold_waiting(kBdf) == 1; }))
        << "the second transaction was not held";
    // Held before it began: the device stays free to everyone else meanwhile.
    EXPECT_EQ(answered.load(), -1);
    EXPECT_TRUE(GetParam().transaction(fd)) << "a transaction beside the held one";
    vantrel_emulator_stats stats{};
    ASSERT_EQ(emu->trace_stats(kBdf, &stats), 0);
    EXPECT_EQ(stats.semaphore, 0u);
    EXPECT_EQ(answered.load(), -1);

    ASSERT_EQ(emu->hold_release(kBdf), 0);
    EXPECT_TRUE(vantrel_test::waitFor([&] { return answered.load() != -1; }));
    held.joinAll();
    EXPECT_EQ(answered.load(), 1) << "the held transaction answered as the device would have";
    EXPECT_EQ(emu->hold_waiting(kBdf), 0);
    EXPECT_TRUE(GetParam().transaction(fd)) << "the hold is spent";
}

// Armed again while a caller waits, then released: the caller's transaction and
// the next pass, the one after them waits.
TEST_P(HoldTest, ArmedWhileWaitingHoldsAgainLater)
{
    ASSERT_EQ(emu->hold_arm(kBdf, 1), 0);
    std::atomic<int> done{0};
    std::atomic<bool> allAnswered{true};
    vantrel_test::ScopedThreads worker([&] { releaseForGood(); });
    worker.start([&] {
        for (int i = 0; i < 3; ++i) {
            if (!GetParam().transaction(fd)) {
                allAnswered = false;
            }
            ++done;
        }
    });
    const auto waiting = [&] { return emu->hold_waiting(kBdf) == 1; };
    EXPECT_TRUE(vantrel_test::waitFor(waiting));
    EXPECT_EQ(done.load(), 0);
    ASSERT_EQ(emu->hold_arm(kBdf, 2), 0);
    ASSERT_EQ(emu->hold_release(kBdf), 0);
    EXPECT_TRUE(vantrel_test::waitFor(waiting));
    EXPECT_EQ(done.load(), 2);
    emu->hold_arm(kBdf, 0);
    ASSERT_EQ(emu->hold_release(kBdf), 0);
    EXPECT_TRUE(vantrel_test::waitFor([&] { return done.load() == 3; }));
    worker.joinAll();
    EXPECT_TRUE(allAnswered.load());
}

INSTANTIATE_TEST_SUITE_P(Paths, HoldTest, testing::ValuesIn(kPaths), [](const testing::TestParamInfo<Path>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        c = c == ' ' ? '_' : c;
    }
    return name;
});

}  // namespace
