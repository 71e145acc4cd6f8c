// The one whole-buffer write loop: all of the buffer lands, or the errno of the
// write that failed comes back for the caller's message.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kivo_utils/kivo_write_whole.h"
#include "tests/support/time_bound.h"

namespace {

TEST(WriteWhole, AllOfTheBufferLands)
{
    char path[] = "/tmp/write_whole_test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    std::string text(3 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7 + i / 4096);
    }
    EXPECT_EQ(kivo_write_whole(fd, text.data(), text.size()), 0);
    EXPECT_EQ(kivo_write_whole(fd, "", 0), 0);
    std::string back(text.size() + 1, '\0');
    EXPECT_EQ(pread(fd, &back[0], back.size(), 0), static_cast<ssize_t>(text.size()));
    back.resize(text.size());
    EXPECT_TRUE(back == text);
    close(fd);
}

TEST(WriteWhole, FailureGivesTheErrnoOfTheWrite)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(readOnly, 0);
    const struct {
        const char* what;
        int fd;
        int error;
    } cases[] = {
        {"a full device", full, ENOSPC},
        {"a descriptor open for reading", readOnly, EBADF},
        {"no descriptor", -1, EBADF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kivo_write_whole(c.fd, "line\n", 5), c.error) << c.what;
    }
    close(full);
    close(readOnly);
}

std::atomic<int> g_interruptions{0};

void countInterruption(int)
{
    ++g_interruptions;
}

// True while thread `tid` of this process sleeps in a write to `fd`.
bool sleepsInWriteTo(pid_t tid, int fd)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string firstArgument;
    if (!(syscall >> number >> firstArgument))
        return false;  // "running", or the thread has gone
    std::ostringstream descriptor;
    descriptor << "0x" << std::hex << fd;
    return number == SYS_write && firstArgument == descriptor.str();
}

// A signal whose handler was installed without SA_RESTART interrupts a write
// that waits for room in a full pipe before it took a byte: the write fails
// with EINTR, and the loop tries it again, so all of the buffer still lands.
TEST(WriteWhole, AnInterruptedWriteIsTriedAgain)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int flags = fcntl(ends[1], F_GETFL);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags | O_NONBLOCK), 0);
    size_t filled = 0;
    for (const size_t piece : {size_t{4096}, size_t{1}}) {
        const std::string block(piece, 'f');
        while (write(ends[1], block.data(), block.size()) > 0)
            filled += piece;
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags), 0);

    struct sigaction interrupt = {}, before = {};
    interrupt.sa_handler = &countInterruption;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;  // no SA_RESTART: the write is not resumed by the kernel
    ASSERT_EQ(sigaction(SIGUSR2, &interrupt, &before), 0);
    // Should the writer still wait when the reading end closes, its write fails instead of ending the test.
    struct sigaction ignore = {}, pipeBefore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipeBefore), 0);

    std::string text(256 << 10, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 13 + i / 997);
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> returned{false};
    int rc = -1;
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(syscall(SYS_gettid));
        rc = kivo_write_whole(ends[1], text.data(), text.size());
        returned = true;
    });
    EXPECT_TRUE(vantrel_test::waitFor([&] { return writerTid != 0 && sleepsInWriteTo(writerTid, ends[1]); }))
        << "the write never waited for room";
    pthread_kill(writer.native_handle(), SIGUSR2);
    EXPECT_TRUE(vantrel_test::waitFor([&] { return g_interruptions.load() > 0; }));

    // Read what the pipe holds until all of it came, or the writer gave up
    // and nothing more is there.
    std::string back;
    const vantrel_test::Deadline deadline(std::chrono::seconds(10));
    while (back.size() < filled + text.size() && !deadline.passed()) {
        struct pollfd ready = {ends[0], POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) {
            if (returned)
                break;
            continue;
        }
        char buf[65536];
        const ssize_t n = read(ends[0], buf, sizeof buf);
        if (n <= 0)
            break;
        back.append(buf, static_cast<size_t>(n));
    }
    // Whatever happened, the writer is let go before the join.
    close(ends[0]);
    writer.join();
    close(ends[1]);
    sigaction(SIGUSR2, &before, nullptr);
    sigaction(SIGPIPE, &pipeBefore, nullptr);
    EXPECT_EQ(rc, 0) << "errno " << rc << " (" << strerror(rc) << ") came back from an interrupted write";
    ASSERT_EQ(back.size(), filled + text.size());
    EXPECT_TRUE(back.compare(filled, text.size(), text) == 0);
}

}  // namespace
