// The one whole-buffer write loop: all of the buffer lands, or the errno of the
// write that failed comes back for the caller's message.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kivo_utils/kivo_write_whole.h"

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

}  // namespace
