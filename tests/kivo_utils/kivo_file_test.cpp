// The owned stream: a close on purpose reports a write the buffer lost.
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kivo_utils/kivo_file.h"

namespace {

TEST(KivoFile, CloseReportsWhatTheWriteLost)
{
    char path[] = "/tmp/kivo_file_test.XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    kivo::File ok(fopen(path, "w"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(5u, fwrite("hello", 1, 5, ok.get()));
    EXPECT_EQ(0, kivo::close_file(ok));
    EXPECT_FALSE(ok);
    kivo::File back(fopen(path, "r"));
    ASSERT_TRUE(back);
    char text[8] = {};
    EXPECT_EQ(5u, fread(text, 1, sizeof text, back.get()));
    EXPECT_EQ(std::string("hello"), text);
    unlink(path);

    // /dev/full takes the buffered bytes only at the flush, and refuses them there.
    kivo::File full(fopen("/dev/full", "w"));
    if (!full) {
        GTEST_SKIP() << "no /dev/full";
    }
    ASSERT_EQ(5u, fwrite("hello", 1, 5, full.get()));
    EXPECT_EQ(ENOSPC, kivo::close_file(full));
    EXPECT_FALSE(full);

    kivo::File none;
    EXPECT_EQ(EBADF, kivo::close_file(none));
}

}  // namespace
