// Fault knobs of the description and virtual sleeps.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"

namespace {

using selftest::cfg_read;
using selftest::cfg_write;
using selftest::Gateway;
using selftest::open_gateway;

// Drives emulated PCI functions that misbehave in set ways and checks what a client sees through
// config space or the driver's ioctls, for which Word is the read and write record. The gateway
// tests mostly keep one order: take the semaphore, select a space, write an address, poll the
// flag, release. Where the client's view is not enough, they ask the emulator itself for its
// counters or stored words. The last test checks that sleeps move the clocks forward and that this
// can be switched off.
struct Word {
    uint32_t space, offset, data;
};
constexpr unsigned long kDriverRead4 = 0x800cd101;
constexpr unsigned long kDriverWrite4 = 0x400cd102;
constexpr unsigned long kDriverSlot = 0x8004d501;
constexpr unsigned long kDriverParams = 0x8028d001;

TEST(Faults, StuckFlagNeverInverts)
{
    Gateway g = open_gateway("0000:10:00.0");
    ASSERT_TRUE(g.take());
    ASSERT_TRUE(g.select(2));
    ASSERT_TRUE(cfg_write(g.fd, g.cap + Gateway::kAddr, 0xf0014));
    // The address went out with bit 31 clear, so a working function would raise that bit once the
    // word is ready; here the wait runs out.
    EXPECT_FALSE(g.wait_flag(1, 5000));
    g.release();
    close(g.fd);
}

TEST(Faults, DelayedFlagInvertsAfterSomePolls)
{
    Gateway g = open_gateway("0000:16:00.0");
    ASSERT_TRUE(g.take());
    ASSERT_TRUE(g.select(2));
    ASSERT_TRUE(cfg_write(g.fd, g.cap + Gateway::kAddr, 0xf0014));
    uint32_t v;
    // Two polls still show bit 31 clear and the third shows it set; only then is the data register
    // read.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kAddr, v));
        EXPECT_EQ(v >> 31, 0u) << i;
    }
    ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kAddr, v));
    EXPECT_EQ(v >> 31, 1u);
    ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kData, v));
    EXPECT_EQ(v, 0x209u);
    g.release();
    close(g.fd);
}

TEST(Faults, SemaphoreHeldByAnotherOwner)
{
    Gateway held = open_gateway("0000:11:00.0");
    EXPECT_FALSE(held.take(3000));
    // Writing 0 clears it, as a client that clears a stale semaphore does; the
    // trace records it as a release by someone other than the owner.
    ASSERT_TRUE(held.release());
    EXPECT_TRUE(held.take());
    held.release();
    vantrel_emulator_stats s{};
    vantrel_emulator_api()->trace_stats("0000:11:00.0", &s);
    // Only the first release counts as foreign. The second follows a successful take, so the owner
    // makes it.
    EXPECT_EQ(s.foreign_releases, 1u);
    close(held.fd);

    Gateway later = open_gateway("0000:12:00.0");  // the owner lets go after 5 reads
    uint32_t sem;
    // The value 0x77 is the other owner's mark. These five reads use up its hold, so the take
    // below finds the semaphore free.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(cfg_read(later.fd, later.cap + Gateway::kSem, sem));
        EXPECT_EQ(sem, 0x77u);
    }
    EXPECT_TRUE(later.take());
    later.release();
    close(later.fd);
}

TEST(Faults, CounterCanHandOutTicketZero)
{
    Gateway g = open_gateway("0000:13:00.0");
    uint32_t t;
    // Reading the counter hands out a ticket and moves it on, which is why the later read gives 1.
    ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kCounter, t));
    EXPECT_EQ(t, 0u);
    // Writing ticket 0 takes nothing: the semaphore stays free.
    ASSERT_TRUE(cfg_write(g.fd, g.cap + Gateway::kSem, 0));
    uint32_t sem;
    ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kSem, sem));
    EXPECT_EQ(sem, 0u);
    ASSERT_TRUE(cfg_read(g.fd, g.cap + Gateway::kCounter, t));
    EXPECT_EQ(t, 1u);
    close(g.fd);
}

TEST(Faults, FailingReadAndWriteAtAnAddress)
{
    Gateway g = open_gateway("0000:14:00.0");
    ASSERT_TRUE(g.take());
    ASSERT_TRUE(g.select(2));
    // Error mode: the write that starts the read fails, twice, then the word works.
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        // The bytes are address 0x100 in little-endian order, as config space stores a register. A
        // direct pwrite lets the test look at errno.
        EXPECT_EQ(pwrite(g.fd, "\x00\x01\x00\x00", 4, g.cap + Gateway::kAddr), -1) << i;
        EXPECT_EQ(errno, EIO);
    }
    uint32_t v;
    ASSERT_TRUE(g.read(0x100, v));
    EXPECT_EQ(v, selftest::unset_word(0x100));
    // Timeout mode: the write never completes and stores nothing.
    EXPECT_FALSE(g.write(0x200, 0x1));
    g.release();
    // Asking the emulator for the word avoids the failing gateway, so an unset value here shows
    // that the write left nothing behind.
    ASSERT_EQ(vantrel_emulator_api()->peek("0000:14:00.0", 2, 0x200, &v), 0);
    EXPECT_EQ(v, selftest::unset_word(0x200));
    close(g.fd);
}

TEST(Faults, StuckBitsAndStuckFlush)
{
    Gateway g = open_gateway("0000:15:00.0");
    // Writes 0 to the whole word, so a set bit 0 on reading back cannot come from the client.
    ASSERT_TRUE(g.write_word(3, 0x0, 0x0));
    uint32_t v;
    ASSERT_TRUE(g.read_word(3, 0x0, v));
    EXPECT_EQ(v & 1u, 1u);  // a busy bit that never clears
    close(g.fd);

    // The driver CR node's flush word (0xf0384 + 4 x slot 2) never reads 0.
    int fd = open("/dev/0000:15:00.0_qorvcr", O_RDWR);
    ASSERT_GE(fd, 0);
    // 99 is a value the ioctl has to overwrite. With slot 2 the flush word is at 0xf0384 + 8 =
    // 0xf038c.
    uint32_t slot = 99;
    ASSERT_EQ(ioctl(fd, kDriverSlot, &slot), 0);
    EXPECT_EQ(slot, 2u);
    Word w{0, 0xf0384 + 4 * slot, 0};
    ASSERT_EQ(ioctl(fd, kDriverWrite4, &w), 0);
    // The same record is reused: its data is 0 after the write, so a non-zero value must come from
    // this read.
    ASSERT_EQ(ioctl(fd, kDriverRead4, &w), 0);
    EXPECT_NE(w.data, 0u);
    close(fd);
}

TEST(Faults, DriverRequestsThatFail)
{
    int fd = open("/dev/0000:17:00.0_qorvcr", O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t slot;
    errno = 0;
    // The node itself opens; it is the requests on it that fail.
    EXPECT_EQ(ioctl(fd, kDriverSlot, &slot), -1);
    EXPECT_EQ(errno, EINVAL);
    uint32_t params[10];
    EXPECT_EQ(ioctl(fd, kDriverParams, params), -1);
    close(fd);
}

TEST(VirtualSleep, SleepsReturnAtOnceAndMoveEveryClock)
{
    const auto* api = vantrel_emulator_api();
    ASSERT_NE(api, nullptr);
    timespec m0, r0, m1, r1;
    clock_gettime(CLOCK_MONOTONIC, &m0);
    clock_gettime(CLOCK_REALTIME, &r0);
    const time_t t0 = time(nullptr);
    const uint64_t off0 = api->clock_offset();
    const auto steady0 = std::chrono::steady_clock::now();

    // The sleeps from here on add up to 1.5 + 2 + 100 x 0.01 + 0.5 + 1 = 6 seconds, and the 5.9
    // second bounds below leave a little slack.
    usleep(1500000);
    sleep(2);
    timespec ten_ms{0, 10000000};
    for (int i = 0; i < 100; ++i)
        nanosleep(&ten_ms, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    timespec abs;
    clock_gettime(CLOCK_MONOTONIC, &abs);
    // The deadline is absolute and taken from the already shifted clock, so clock_nanosleep must
    // compare it with that same clock to add one more second.
    abs.tv_sec += 1;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &abs, nullptr);

    clock_gettime(CLOCK_MONOTONIC, &m1);
    clock_gettime(CLOCK_REALTIME, &r1);
    const double mono = double(m1.tv_sec - m0.tv_sec) + (m1.tv_nsec - m0.tv_nsec) / 1e9;
    const double real = double(r1.tv_sec - r0.tv_sec) + (r1.tv_nsec - r0.tv_nsec) / 1e9;
    EXPECT_GE(mono, 5.9);
    EXPECT_GE(real, 5.9);
    // time() counts whole seconds, so 5.9 seconds can show as a difference of 5.
    EXPECT_GE(time(nullptr) - t0, 5);
    EXPECT_GE(api->clock_offset() - off0, 5900000000ull);
    EXPECT_GE(std::chrono::steady_clock::now() - steady0, std::chrono::milliseconds(5900));
    timeval tv;
    gettimeofday(&tv, nullptr);
    EXPECT_GE(tv.tv_sec, r1.tv_sec);

    api->set_virtual_sleep(0);
    const uint64_t before = api->clock_offset();
    // With virtual sleep off, a sleep must leave the offset exactly where it was.
    usleep(1000);
    EXPECT_EQ(api->clock_offset(), before);
    // Switched back on so that tests run later in this process still get virtual sleeps.
    api->set_virtual_sleep(1);
}

}  // namespace
