/*
 * Checks the text form of address maps, the maps built into the program and the filling of
 * bracketed path indices. Map text goes through CrAddressMap::parse together with a model prefix,
 * and its entries are then found under "prefix->name". The built-in texts take the same route, so
 * a malformed line in one of them fails here with that line shown. The cr_eval_path tests cover
 * substitution, how long a returned text stays readable, and use from two threads. No test here
 * opens a device.
 */
#include "dev_mgt/cr_address_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One map line and what parsing it should give. With ok false the three numbers are not looked at.
struct Line {
    const char* text;
    bool ok;
    u_int32_t addr, start_bit, size;
};

TEST(CrAddressMap, LineFormsAndMalformedLines)
{
    const Line cases[] = {
        {"a.b 0x1f00c.8 4", true, 0x1f00c, 8, 4},
        {"a.b 0x1f010 8", true, 0x1f010, 0, 8},
        {"  a.b\t0xABCdef 32  ", true, 0xabcdef, 0, 32},
        {"a.b 0x10 4\r", true, 0x10, 0, 4},
        {"a.b 0x10 4 trailing words", true, 0x10, 0, 4},
        {"a.b 0xffffffff.31 1", true, 0xffffffff, 31, 1},
        {"a.b 0x10 0", true, 0x10, 0, 0},
        {"a.b 1f010 8", false, 0, 0, 0},  // address without its 0x
        {"a.b 0X10 8", false, 0, 0, 0},
        {"a.b 0x 8", false, 0, 0, 0},
        {"a.b 0x100000000 8", false, 0, 0, 0},  // beyond 32 bits
        {"a.b 0x10. 8", false, 0, 0, 0},
        {"a.b 0x10.-1 8", false, 0, 0, 0},
        {"a.b 0x10 33", false, 0, 0, 0},  // wider than a word
        {"a.b 0x10 -4", false, 0, 0, 0},
        {"a.b 0x10 4abc", false, 0, 0, 0},
        {"a.b 0x10", false, 0, 0, 0},
        {"a.b", false, 0, 0, 0},
        {"a.b 0x10g 4", false, 0, 0, 0},
    };
    // Each case gets a fresh map, so an entry from an earlier line can't satisfy the lookup.
    for (const Line& c : cases) {
        SCOPED_TRACE(c.text);
        CrAddressMap map;
        std::string bad;
        const std::string text = c.text;
        ASSERT_EQ(c.ok, map.parse(text.data(), text.size(), "CR_X", bad));
        if (!c.ok) {
            // The refused line comes back whole, not just the word that was wrong.
            EXPECT_EQ(text, bad);
            continue;
        }
        cr_reg_t* reg = map.find("CR_X->a.b");
        ASSERT_NE(nullptr, reg);
        // The entry carries its full name with the prefix, not the name as written in the text.
        EXPECT_STREQ("CR_X->a.b", reg->path);
        EXPECT_EQ(c.addr, reg->addr);
        EXPECT_EQ(c.start_bit, reg->start_bit);
        EXPECT_EQ(c.size, reg->size);
    }
}

TEST(CrAddressMap, BlankLinesSkippedLastLineOfANameWinsOtherPrefixesNotFound)
{
    const std::string text = "\n\nx 0x10 4\n   \n%s%n%x 0x20.3 2\nx 0x30.1 1\n";
    CrAddressMap map;
    std::string bad;
    ASSERT_TRUE(map.parse(text.data(), text.size(), "CR_KELVANE", bad));
    // Three entries are parsed but x appears twice, so two remain. The line of spaces counts as
    // blank, like the empty ones.
    EXPECT_EQ(2u, map.size());
    cr_reg_t* x = map.find("CR_KELVANE->x");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0x30u, x->addr);
    EXPECT_EQ(1u, x->start_bit);
    // A name is data, whatever characters it holds.
    ASSERT_NE(nullptr, map.find("CR_KELVANE->%s%n%x"));
    EXPECT_EQ(nullptr, map.find("CR_ARVEXA4->x"));
    EXPECT_EQ(nullptr, map.find("x"));
}

TEST(CrAddressMap, BadLineStopsTheParseAndIsNamed)
{
    const std::string text = "a 0x10 4\nb 0x20 nope\nc 0x30 4\n";
    CrAddressMap map;
    std::string bad;
    EXPECT_FALSE(map.parse(text.data(), text.size(), "P", bad));
    // The reported line has no newline, and the valid line before it does not hide the failure.
    EXPECT_EQ("b 0x20 nope", bad);
}

TEST(CrAddressMap, EmptyTextGivesAnEmptyMap)
{
    CrAddressMap map;
    std::string bad;
    // Empty text is a success with no entries, not a parse error.
    EXPECT_TRUE(map.parse("", 0, "P", bad));
    EXPECT_EQ(0u, map.size());
}

// The map text is released with free, so a plain unique_ptr, which uses delete, would not match
// it.
struct FreeText {
    void operator()(char* p) const { free(p); }
};

TEST(CrAddressMap, EveryBuiltInMapUnpacksAndParses)
{
    const dm_dev_id_t models[] = {DeviceKelvane,   DeviceArvexa3,   DeviceTolmera,  DeviceArvexa4,
                                  DeviceArvexa4LX, DeviceArvexa5,   DeviceArvexa6,  DeviceOrrinth,
                                  DeviceOrrinth2,  DeviceArvexa6DX, DeviceArvexa6LX};
    for (dm_dev_id_t id : models) {
        SCOPED_TRACE(dm_dev_type2str(id));
        std::unique_ptr<char, FreeText> text(cr_builtin_map_text(id));
        ASSERT_TRUE(text);
        const char* prefix = cr_map_prefix(id);
        ASSERT_NE(nullptr, prefix);
        CrAddressMap map;
        std::string bad;
        ASSERT_TRUE(map.parse(text.get(), strlen(text.get()), prefix, bad)) << bad;
        // These models all keep the hardware id in the 16-bit field at 0xf0014, so this one lookup
        // checks prefix, name and address together.
        cr_reg_t* hw = map.find(std::string(prefix) + "->device_id.hw_dev_id");
        ASSERT_NE(nullptr, hw);
        EXPECT_EQ(0xf0014u, hw->addr);
        EXPECT_EQ(16u, hw->size);
    }
    // A model without a map gives null for both the text and the prefix.
    EXPECT_EQ(nullptr, cr_builtin_map_text(DeviceLumora));
    EXPECT_EQ(nullptr, cr_map_prefix(DeviceLumora));
}

TEST(CrAddressMap, KelvaneMapHoldsTheFsmDebugFields)
{
    std::unique_ptr<char, FreeText> text(cr_builtin_map_text(DeviceKelvane));
    ASSERT_TRUE(text);
    CrAddressMap map;
    std::string bad;
    ASSERT_TRUE(map.parse(text.get(), strlen(text.get()), "CR_KELVANE", bad));
    // These are the names the lookups on the emulated Kelvane adapter depend on; a map that parses
    // could still lack them.
    for (const char* f : {"phy_debug_ptr", "phy_debug_byte_size", "snapshot_rev"}) {
        EXPECT_NE(nullptr, map.find(std::string("CR_KELVANE->SMA.ScratchPad.constant_address.") + f)) << f;
    }
}

TEST(CrEvalPath, BracketGroupsTakeTheArgumentsInOrder)
{
    // A group that already holds a number takes no argument: [x] becomes 5, [3] stays, and [y]
    // gets 7, the second argument.
    EXPECT_STREQ("A.b[5].c[3].d[7]", cr_eval_path("A.b[x].c[3].d[y]", 2, 5, 7));
    EXPECT_STREQ("p[-1][12]", cr_eval_path("p[port][lane]", 2, -1, 12));
    // Groups beyond the arguments, and an unclosed bracket, stay as written.
    EXPECT_STREQ("a[1].b[y]", cr_eval_path("a[x].b[y]", 1, 1));
    EXPECT_STREQ("a[1].b[y", cr_eval_path("a[x].b[y", 2, 1, 2));
    // An empty group takes an argument like a named one.
    EXPECT_STREQ("a[9]", cr_eval_path("a[]", 1, 9));
    // The path is never used as a format.
    EXPECT_STREQ("%s%n[4]%d", cr_eval_path("%s%n[i]%d", 1, 4));
    const char* same = "A.b[x]";
    // This compares addresses: with no arguments the caller's own pointer comes back, not a copy.
    EXPECT_EQ(same, cr_eval_path(same, 0));
    EXPECT_EQ(nullptr, cr_eval_path(nullptr, 1, 1));
}

TEST(CrEvalPath, TextStaysValidWhileEightMoreAreMadeAndThePoolStaysBounded)
{
    // The pointer is kept, not the characters, so the check after eight more calls fails if the
    // text's storage was reused too early.
    const char* first = cr_eval_path("keep[i]", 1, 42);
    for (int i = 0; i < 8; ++i)
        cr_eval_path("other[i]", 1, i);
    EXPECT_STREQ("keep[42]", first);
    // Many more texts: the newest ones stay readable throughout.
    const char* recent[8] = {};
    for (int i = 0; i < 1000; ++i) {
        recent[i % 8] = cr_eval_path("n[i]", 1, i);
        if (i >= 8) {
            // At i = 8, slot 0 has just been replaced by n[8], so slot (8 - 7) % 8 = 1 holds the
            // oldest pointer left. It must still read n[1] after seven newer calls.
            EXPECT_STREQ(("n[" + std::to_string(i - 7) + "]").c_str(), recent[(i - 7) % 8]);
        }
    }
}

TEST(CrEvalPath, TwoThreadsEvaluateWithoutSharingTexts)
{
    auto work = [](int base, bool* ok) {
        *ok = true;
        for (int i = 0; i < 2000; ++i) {
            // The threads use different bases, so a text written by the other thread shows as a
            // wrong first index. Once false, *ok stays false.
            const char* t = cr_eval_path("t[x].y[z]", 2, base, i);
            *ok = *ok && std::string(t) == "t[" + std::to_string(base) + "].y[" + std::to_string(i) + "]";
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread a(work, 1, &ok1), b(work, 2, &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(CrAccess, NullArgumentsAreRefused)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, cr_get_path_data(nullptr, "CR_KELVANE->x"));
    EXPECT_EQ("FATAL - NULL argument\n", testing::internal::GetCapturedStderr());
    // A null register on a null handle gives 1, the same result as a failed read.
    u_int32_t v = 0;
    EXPECT_EQ(1, cr_read_reg(nullptr, nullptr, &v));
}

}  // namespace
