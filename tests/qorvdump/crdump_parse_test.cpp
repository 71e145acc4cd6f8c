// The register-list reader, on files alone (no device).
#include <gtest/gtest.h>

#include "tests/backend/common/temp_dir.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qorvdump/crd_lib/crdump.h"

namespace {

// What one run of the reader left behind: `blocks` is filled only when `rc` is CRD_OK and `error`
// only when it is not, so a test can print `error` whatever the outcome.
struct Parsed {
    int rc = -1;
    std::vector<crd_parsed_csv_t> blocks;
    u_int32_t dwords = 0;
    std::string error;
};

// Puts the text through a real file, since the reader takes a path, and copies the result into
// containers so that no test has to free the reader's array.
Parsed parse(const std::string& text, int cause_mode = 0, int is_full = 0)
{
    TempDir dir;
    const std::string path = dir / "list.csv";
    writeFile(path, text);
    crd_parsed_csv_t* blocks = nullptr;
    u_int32_t count = 0;
    Parsed p;
    p.rc = crd_parse_file(path.c_str(), cause_mode, is_full, &blocks, &count, &p.dwords);
    if (p.rc == CRD_OK) {
        p.blocks.assign(blocks, blocks + count);
        free(blocks);
    } else {
        // Copied at once: the text tells of one particular failure, with its path or line, and a
        // later call may replace it.
        p.error = crd_err_str(p.rc);
    }
    return p;
}

}  // namespace

// Numbers follow C's prefixes: 0x100, 256 and 0400 (4 * 64) all give address 256. An empty field
// between two commas is skipped, so "0x100,,4" still has length 4. A row without a third field
// gets the name EMPTY, and one that spells out EMPTY counts the same.
TEST(CrdParse, RowsBecomeBlocks)
{
    struct Case {
        const char* text;
        u_int32_t addr, len, dwords;
        const char* enable;
    } cases[] = {
        {"0x100,4\n", 0x100, 4, 4, "EMPTY"},
        {" 0x100 , 4 \n", 0x100, 4, 4, "EMPTY"},
        {"256,1\n", 256, 1, 1, "EMPTY"},
        {"0400,1\n", 256, 1, 1, "EMPTY"},
        {"0x100,,4\n", 0x100, 4, 4, "EMPTY"},
        {"0x100,4,EMPTY\n", 0x100, 4, 4, "EMPTY"},
        {"0x100,4,SOME_NAME\n", 0x100, 4, 0, "SOME_NAME"},  // extended: not counted without is_full
        {"0x100,0\n", 0x100, 0, 0, "EMPTY"},
        {"0x100,4", 0x100, 4, 4, "EMPTY"},  // last line without a line feed
        {"0x100,4\r\n", 0x100, 4, 4, "EMPTY"},
        {"0x100,4 # trailing comment\n", 0x100, 4, 4, "EMPTY"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        ASSERT_EQ(p.rc, CRD_OK) << c.text << ": " << p.error;
        // Asserted, not just expected, because the checks below index the first block. A row of
        // length 0 makes a block too.
        ASSERT_EQ(p.blocks.size(), 1u) << c.text;
        EXPECT_EQ(p.blocks[0].addr, c.addr) << c.text;
        EXPECT_EQ(p.blocks[0].len, c.len) << c.text;
        EXPECT_STREQ(p.blocks[0].enable_addr, c.enable) << c.text;
        EXPECT_EQ(p.dwords, c.dwords) << c.text;
    }
}

TEST(CrdParse, FullModeCountsExtendedRowsAndCauseModeSplitsWords)
{
    // With is_full the named row counts as well: 4 + 2 = 6, where the plain mode would count only
    // the 2.
    EXPECT_EQ(parse("0x100,4,SOME_NAME\n0x200,2\n", 0, 1).dwords, 6u);
    Parsed cause = parse("0x100,3\n", 1);
    ASSERT_EQ(cause.blocks.size(), 3u);
    for (u_int32_t k = 0; k < 3; ++k) {
        // Lengths count words but addresses count bytes, so the three one-word blocks lie at
        // 0x100, 0x104 and 0x108.
        EXPECT_EQ(cause.blocks[k].addr, 0x100 + 4 * k);
        EXPECT_EQ(cause.blocks[k].len, 1u);
    }
}

TEST(CrdParse, CommentsAndBlankLinesOnly)
{
    // The end of this 409-character comment looks like a row; a reader that took long lines in
    // pieces could mistake it for one.
    const std::string longComment = "#" + std::string(400, 'c') + ",0x100,4\n";
    Parsed p = parse("# header\n\n   \n" + longComment + "#0x100,4");
    EXPECT_EQ(p.rc, CRD_OK) << p.error;
    EXPECT_TRUE(p.blocks.empty());
    EXPECT_EQ(p.dwords, 0u);
}

// The range cases sit at the 32-bit edge: 0x1ffffffff does not fit, and two words from 0xfffffffc
// would put the second at 0x100000000. The last name has 33 characters. The message quotes the row
// without its line feed, and for "0x100," without the trailing comma.
TEST(CrdParse, MalformedRowsAreRefusedWithTheLine)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"0x100\n", "CSV File has bad format, line : 0x100"},
        {"0x100,\n", "CSV File has bad format, line : 0x100"},
        {"0x100,4,a,b\n", "CSV File has bad format, line : 0x100,4,a,b"},
        {"0x100,-4\n", "CSV File has bad format, line : 0x100,-4"},
        {"0x1ffffffff,1\n", "CSV File has bad format, line : 0x1ffffffff,1"},
        {"0xfffffffc,2\n", "CSV File has bad format, line : 0xfffffffc,2"},
        {"0x100,4,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\n",
         "CSV File has bad format, line : 0x100,4,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, CRD_CSV_BAD_FORMAT) << c.text;
        EXPECT_EQ(p.error, c.message);
    }
    Parsed overlong = parse("0x100," + std::string(2000, '1') + "\n");
    EXPECT_EQ(overlong.rc, CRD_CSV_BAD_FORMAT);
}

TEST(CrdParse, MissingFileAndFixedTexts)
{
    crd_parsed_csv_t* blocks = nullptr;
    u_int32_t count = 0, dwords = 0;
    EXPECT_EQ(crd_parse_file("/nonexistent/x.csv", 0, 0, &blocks, &count, &dwords), CRD_OPEN_FILE_ERROR);
    // Must follow the failed parse directly, as this text carries the path of that failure; the
    // ones below are fixed.
    EXPECT_STREQ(crd_err_str(CRD_OPEN_FILE_ERROR), "Failed to open csv file : '/nonexistent/x.csv'");
    EXPECT_STREQ(crd_err_str(CRD_INVALID_PARM), "Invalid parameter");
    EXPECT_STREQ(crd_err_str(CRD_UNKOWN_DEVICE), "Unknown/Unsupported device");
    EXPECT_STREQ(crd_err_str(CRD_EXCEED_VALUE), "Value exceed");
    EXPECT_STREQ(crd_err_str(99), "Unknown error");
    // A non-null start value, never dereferenced, so the null check below proves that crd_init
    // cleared the pointer even while refusing.
    crd_ctxt_t* ctx = reinterpret_cast<crd_ctxt_t*>(1);
    EXPECT_EQ(crd_init(&ctx, nullptr, 0, -1, -1, "dir/"), CRD_INVALID_PARM);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(crd_get_dword_num(nullptr, &dwords), CRD_INVALID_PARM);
    EXPECT_EQ(crd_dump_data(nullptr, nullptr, nullptr), CRD_INVALID_PARM);
}

// Two dumps on two threads: each keeps its own failure text.
TEST(CrdParse, ErrorTextIsPerThread)
{
    pthread_barrier_t failed;
    pthread_barrier_init(&failed, nullptr, 2);
    std::string seen[2];
    // Each worker writes only its own element of `seen`, and the main thread reads them after the
    // joins, so no lock is needed.
    auto worker = [&](int i) {
        const std::string path = "/nonexistent/list" + std::to_string(i) + ".csv";
        crd_parsed_csv_t* blocks = nullptr;
        u_int32_t count = 0, dwords = 0;
        crd_parse_file(path.c_str(), 0, 0, &blocks, &count, &dwords);
        pthread_barrier_wait(&failed);  // both have failed before either reads its text
        seen[i] = crd_err_str(CRD_OPEN_FILE_ERROR);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    pthread_barrier_destroy(&failed);
    // With one shared text both workers would read the same path, and one of these two checks
    // would fail.
    EXPECT_EQ(seen[0], "Failed to open csv file : '/nonexistent/list0.csv'");
    EXPECT_EQ(seen[1], "Failed to open csv file : '/nonexistent/list1.csv'");
}

TEST(CrdParse, FieldSplitterAndTrim)
{
    struct Case {
        const char* record;
        const char* delim;
        // On a refusal `count` tells how many fields were stored before it: 3 when a fourth field
        // follows, 0 when the first field is itself too long at 34 characters.
        int rc, count;
        std::vector<std::string> fields;
    } cases[] = {
        {"0x100,4,NAME", ",", CRD_OK, 3, {"0x100", "4", "NAME"}},
        {",,0x100,,4,", ",", CRD_OK, 2, {"0x100", "4"}},  // runs count once; no empty fields
        {"", ",", CRD_OK, 0, {}},
        {"a=b", "=", CRD_OK, 2, {"a", "b"}},
        {"1,2,3,4", ",", CRD_CSV_BAD_FORMAT, 3, {"1", "2", "3"}},
        {"0123456789012345678901234567890123,1", ",", CRD_CSV_BAD_FORMAT, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        char arr[CRD_MAX_FIELDS][CRD_FIELD_SIZE] = {};
        // Starts at a value no case expects, so a count left unset shows even where 0 is right.
        int count = -1;
        EXPECT_EQ(c.rc, crd_parse(c.record, c.delim, arr, &count));
        ASSERT_EQ(c.count, count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(c.fields[i], arr[i]);
        }
    }
    // A writable array, not a literal, because crd_trim ends the string inside it. The result
    // points past the leading blanks, which stay in the array.
    char text[] = " \tvalue \n";
    EXPECT_STREQ("value", crd_trim(text));
    EXPECT_STREQ(" \tvalue", text);  // trailing blanks cut in place
}
