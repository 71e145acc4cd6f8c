// Status texts and the translation of mailbox codes.
#include <gtest/gtest.h>

#include <string>

#include "cmdif/gcif_status.h"
#include "pelk/pelk_ul/merror.h"

// Two fixed tables pin down what callers see of an error: the text for each gcif status, and the
// gcif status that convert_rc makes of each mailbox library code. A changed number or wording
// fails here.
TEST(GcifStatus, EveryStatusText)
{
    // The position in the array is the status code, so the order matters and the loop's upper
    // bound must follow the array's length. Codes 15 and 16 share a text.
    const char* texts[] = {"OK",
                           "Invalid opcode",
                           "Invalid cmd",
                           "Operational error",
                           "command interface bad param",
                           "cr-space access failure",
                           "unsupported opcode was used",
                           "timed out while trying to take semaphore",
                           "timed out while waiting for command to execute",
                           "command-interface is busy executing another command",
                           "bad parameter",
                           "General error",
                           "command interface not ready",
                           "Unsupported icmd version",
                           "ICM not available",
                           "Unknown error",
                           "Unknown error",
                           "Size exceeds limit",
                           "icmd not supported",
                           "icmd initialization failed",
                           "icmd busy",
                           "Unknown ICMD Status."};
    for (int rc = 0; rc <= 21; ++rc)
        EXPECT_EQ(std::string(texts[rc]), gcif_err_str(rc)) << rc;
    // Codes outside 0 to 21 get the plain unknown text, which differs from the text of code 21.
    EXPECT_STREQ("Unknown error", gcif_err_str(-1));
    EXPECT_STREQ("Unknown error", gcif_err_str(22));
    EXPECT_STREQ("Deprecated: General Error", gcif_get_last_err());
}

TEST(GcifStatus, ConvertRcTable)
{
    // Codes 0x200 to 0x210 have their own statuses, for example 0x20a becomes 9, the busy text
    // above. The remaining rows all become 11, the general error.
    const struct {
        int me, gcif;
    } table[] = {
        {0x200, 5},  {0x201, 1},  {0x202, 2},  {0x203, 3},  {0x204, 4},  {0x205, 20},    {0x206, 19},
        {0x207, 18}, {0x208, 7},  {0x209, 8},  {0x20a, 9},  {0x20b, 12}, {0x20c, 13},    {0x20d, 21},
        {0x20e, 14}, {0x20f, 15}, {0x210, 17}, {0x211, 11}, {0x300, 11}, {ME_ERROR, 11}, {-1, 11},
    };
    for (const auto& c : table)
        EXPECT_EQ(c.gcif, convert_rc(c.me)) << std::hex << c.me;
}
