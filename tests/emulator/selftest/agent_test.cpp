// Device agents: hooks on gateway accesses, stores into the mapped window seen
// by the watcher, and blocks shared between processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/selftest/gateway_client.h"
#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

namespace {

// Checks that agents react to gateway writes, to stores through the mapped BAR and to reads from a
// forked process. The first two tests put a number in word 0x5100 and expect it plus one in
// 0x5104; the third expects reads of word 0x500 in space 3 to advance a count that parent and
// child share.
const char* kBdf = "0000:03:00.0";

TEST(Agents, WriteHookSeesGatewayWrites)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    ASSERT_TRUE(g.write_word(2, 0x5100, 41));
    uint32_t v = 0;
    ASSERT_TRUE(g.read_word(2, 0x5104, v));
    EXPECT_EQ(v, 42u);
    ASSERT_TRUE(g.read_word(2, 0x5100, v));
    EXPECT_EQ(v, 41u);  // the hook let the write be stored
    close(g.fd);
}

TEST(Agents, WriteHookSeesStoresIntoTheMappedWindow)
{
    int fd = open("/sys/bus/pci/devices/0000:03:00.0/resource0", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    void* p = mmap(nullptr, 0x100000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* w = static_cast<volatile uint8_t*>(p);
    w[0x5100] = 0;
    w[0x5101] = 0;
    w[0x5102] = 0x10;
    w[0x5103] = 0x00;  // 0x1000, big-endian
    // The answer to a plain memory store arrives some time later, so the test polls for it.
    EXPECT_TRUE(vantrel_test::waitFor([&] { return selftest::be32(w + 0x5104) == 0x1001u; }, std::chrono::seconds(10)));
    EXPECT_EQ(selftest::be32(w + 0x5104), 0x1001u);
    munmap(p, 0x100000);
    close(fd);
}

TEST(Agents, ReadHookStateIsSharedWithForkedProcesses)
{
    selftest::Gateway g = selftest::open_gateway(kBdf);
    uint32_t first = 0, v = 0;
    ASSERT_TRUE(g.read_word(3, 0x500, first));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        selftest::Gateway c = selftest::open_gateway(kBdf);
        uint32_t x = 0;
        // _exit skips the exit handlers inherited from the test process; the verdict travels in
        // the exit status.
        _exit(c.read_word(3, 0x500, x) && x == first + 1 ? 0 : 1);
    }
    EXPECT_TRUE(vantrel_test::reapChild(child, "the forked reader", std::chrono::seconds(60)).exitedWith(0));
    ASSERT_TRUE(g.read_word(3, 0x500, v));
    // The child's read took first + 1; a count private to each process would give first + 1 here
    // again.
    EXPECT_EQ(v, first + 2);
    close(g.fd);
}

}  // namespace
