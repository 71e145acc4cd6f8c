// Appending whole or not at all: what a write that stops short leaves in a
// file, in a file another writer appends to meanwhile, through a descriptor
// whose writes take nothing, and in a pipe.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/common/src/whole_append.h"
#include "tests/backend/common/child_process.h"
#include "tests/backend/common/file_size_limit.h"
#include "tests/backend/common/temp_dir.h"

namespace {

const std::string kOthers = "a line of another writer\n";

int g_otherWriter = -1;

// The write that found no room raises SIGXFSZ: another writer appends just
// then, after the bytes that did fit, before they can be cut back.
void appendAsAnotherWriter(int)
{
    limitFileSize(RLIM_INFINITY);
    ssize_t ignored = ::write(g_otherWriter, kOthers.data(), kOthers.size());
    (void)ignored;
}

// From now on, every write to fd in this process takes nothing and reports
// no error: it returns 0, as the write of a device or a FUSE file system that
// accepts no byte does. The kernel answers these calls itself (a seccomp
// filter returning the "error" 0), without running them.
bool makeWritesTakeNothing(int fd)
{
    const unsigned writes[] = {__NR_write, __NR_writev, __NR_pwrite64, __NR_pwritev, __NR_pwritev2};
    std::vector<sock_filter> prog = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
                                     BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 1, 0),
                                     BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                     BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (unsigned nr : writes) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(prog.size()), prog.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

enum class Target {
    File,          // a file open for appending, on a disk with `room` bytes left
    TakesNothing,  // that file, written through a descriptor whose writes take nothing
    Pipe,          // a pipe that takes `room` more bytes without blocking
    ClosedPipe,    // a pipe whose reader has gone
};

struct Case {
    const char* name;
    Target target;
    long room;  // -1: no limit
    bool anotherWriter;
    int error;
    size_t oursKept;         // how many of the appended bytes stay
    bool mayCutBack = true;  // false: the caller holds no lock that keeps other writers off
};

TEST(WholeAppend, WhatAWriteThatStopsShortLeaves)
{
    const std::string ours = std::string(8191, 'o') + "\n";
    const std::string earlierLine = "an earlier line\n";
    // A pipe of two pages, one of them taken: the write fills the other one.
    const int kPipeBytes = 8192;
    const std::string earlierInPipe(4096, 'e');
    const Case cases[] = {
        {"a write that fits is whole", Target::File, -1, false, 0, ours.size()},
        {"a short write is cut back to where its bytes began", Target::File, 10, false, EFBIG, 0},
        {"a write that takes nothing leaves the file as it was", Target::File, 0, false, EFBIG, 0},
        {"a file another writer appended to after the bytes is not cut", Target::File, 10, true, EFBIG, 10},
        {"a short write of a caller without the lock is not cut back", Target::File, 10, false, EFBIG, 10, false},
        {"a write that returns 0, taking nothing, is no success", Target::TakesNothing, -1, false, ENOSPC, 0},
        {"a pipe keeps what a short write put in it", Target::Pipe, 4096, false, EAGAIN, 4096},
        {"a pipe without a reader takes nothing", Target::ClosedPipe, 0, false, EPIPE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const bool toFile = c.target == Target::File || c.target == Target::TakesNothing;
        // A file's content, or what the child reads back out of the pipe.
        const std::string held = dir / "held";
        const std::string earlier = c.target == Target::Pipe ? earlierInPipe : toFile ? earlierLine : std::string();
        if (toFile)
            writeFile(held, earlier);
        ChildResult r = runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            signal(SIGPIPE, SIG_IGN);
            int fd = -1;
            int readEnd = -1;
            if (toFile) {
                fd = ::open(held.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (c.anotherWriter) {
                    g_otherWriter = ::open(held.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    signal(SIGXFSZ, appendAsAnotherWriter);
                }
                if (c.room >= 0)
                    limitFileSize(static_cast<rlim_t>(earlier.size()) + static_cast<rlim_t>(c.room));
                if (c.target == Target::TakesNothing && !makeWritesTakeNothing(fd)) {
                    std::printf("no filter of the writes: %s\n", std::strerror(errno));
                    return;
                }
            } else {
                int fds[2];
                if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0 || fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes) != kPipeBytes ||
                    ::write(fds[1], earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size())) {
                    std::printf("no pipe of %d bytes\n", kPipeBytes);
                    return;
                }
                readEnd = fds[0];
                fd = fds[1];
                if (c.target == Target::ClosedPipe) {
                    ::close(readEnd);
                    readEnd = -1;
                }
            }
            std::printf("%d\n", vantrel_ifc::appendWhole(fd, ours.data(), ours.size(), c.mayCutBack));
            if (readEnd >= 0) {
                std::string got;
                char buf[4096];
                for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;)
                    got.append(buf, static_cast<size_t>(n));
                writeFile(held, got);
            }
        });
        EXPECT_CHILD_OK(r);
        EXPECT_EQ(r.output, std::to_string(c.error) + "\n");
        const std::string expected = earlier + ours.substr(0, c.oursKept) + (c.anotherWriter ? kOthers : "");
        const std::string got = readFile(held);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "holds " << got.size() << " bytes, not the " << expected.size() << " expected";
    }
}

}  // namespace
