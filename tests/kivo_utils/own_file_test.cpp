// The judgement of a file the host keeps for itself: one row a fault, and the
// order in which a file with several faults is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo_utils/kivo_own_file.h"

namespace {

// Checks kivo_judge_own_file on hand-made stat records, so that no file, link or second user has
// to exist. statusOf zeroes a record and fills in only type with mode, owner and link count; the
// one test pairs each record with the permission bits its caller wants closed and compares the
// fault named.
struct stat statusOf(mode_t mode, uid_t uid, nlink_t links)
{
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_nlink = links;
    return st;
}

TEST(OwnFile, EachFaultIsNamed)
{
    const uid_t self = ::geteuid();
    // One past the effective user differs from it whoever runs the test, so the owner rows need no
    // root.
    const uid_t other = self + 1;
    const struct {
        const char* what;
        struct stat st;
        // Permission bits that must be clear: 0664 against S_IWGRP | S_IWOTH leaves 0020 set and
        // is refused, while 0 refuses no mode, not even 0777.
        mode_t closed;
        kivo_own_file_fault expected;
    } rows[] = {
        {"own private file", statusOf(S_IFREG | 0600, self, 1), S_IRWXG | S_IRWXO, KIVO_OWN_FILE_OK},
        {"readable by others where only writing is closed", statusOf(S_IFREG | 0644, self, 1), S_IWGRP | S_IWOTH,
         KIVO_OWN_FILE_OK},
        {"group-writable", statusOf(S_IFREG | 0664, self, 1), S_IWGRP | S_IWOTH, KIVO_OWN_FILE_OPEN_TO_OTHERS},
        {"readable where all access is closed", statusOf(S_IFREG | 0640, self, 1), S_IRWXG | S_IRWXO,
         KIVO_OWN_FILE_OPEN_TO_OTHERS},
        {"open to all, the caller narrows it", statusOf(S_IFREG | 0777, self, 1), 0, KIVO_OWN_FILE_OK},
        {"link", statusOf(S_IFLNK | 0777, self, 1), 0, KIVO_OWN_FILE_NOT_REGULAR},
        {"directory", statusOf(S_IFDIR | 0700, self, 2), 0, KIVO_OWN_FILE_NOT_REGULAR},
        {"FIFO", statusOf(S_IFIFO | 0600, self, 1), 0, KIVO_OWN_FILE_NOT_REGULAR},
        {"another user's", statusOf(S_IFREG | 0600, other, 1), 0, KIVO_OWN_FILE_OTHER_OWNER},
        {"second name", statusOf(S_IFREG | 0600, self, 2), 0, KIVO_OWN_FILE_SECOND_NAME},
        {"owner before names", statusOf(S_IFREG | 0666, other, 2), S_IWGRP | S_IWOTH, KIVO_OWN_FILE_OTHER_OWNER},
        {"names before mode", statusOf(S_IFREG | 0666, self, 2), S_IWGRP | S_IWOTH, KIVO_OWN_FILE_SECOND_NAME},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kivo_judge_own_file(&row.st, row.closed), row.expected) << row.what;
}

}  // namespace
