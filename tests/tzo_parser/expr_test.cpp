/*
 * Feeds expression strings to TzoExpr and checks the value, the returned status and the exact
 * error texts. Nearly all tests go through evaluate, which sets the variables and runs expr on a
 * private copy of the text; errorOf wraps it and turns a TzoException into its message. The tables
 * therefore fix the operator precedence, number formats and wording that layout texts may rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tzo_parser/tzo_exception.h"
#include "tzo_parser/tzo_expr.h"

namespace {

struct Evaluated {
    int rc;
    u_int64_t value;
};

Evaluated evaluate(const std::string& text, AttrsMap* vars = nullptr)
{
    // expr takes a char**, so it gets a writable, terminated copy that lives until the call is
    // over.
    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    char* p = work.data();
    TzoExpr e;
    e.setVars(vars);
    Evaluated r{0, 0};
    r.rc = e.expr(&p, &r.value);
    return r;
}

std::string errorOf(const std::string& text, AttrsMap* vars = nullptr)
{
    try {
        evaluate(text, vars);
    } catch (const TzoException& e) {
        return e.what_s();
    }
    // Matches none of the expected messages, so a missing exception shows up as a plain mismatch.
    return "<no error>";
}

struct ValueCase {
    const char* text;
    u_int64_t value;
};

TEST(TzoExpr, Values)
{
    // Precedence is not quite that of C. + binds tighter than <<, so 2 << 3 + 1 is 2 << 4 = 32,
    // but | binds tighter than ^: (1 | 2) ^ 3 is 0 where C gives 1. A literal 010 is decimal. LOG2
    // rounds up, so 5 gives 3, and LOG2 0 is 0. SWAP32 drops the upper half of a 64-bit value.
    // Sums wrap at 64 bits, and a shift by 65 acts as a shift by 1.
    const ValueCase cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 2 - 3", 5},
        {"2 << 3 + 1", 32},
        {"1 | 2 ^ 3", 0},
        {"0x1F", 31},
        {"0b101", 5},
        {"010", 10},
        {"POW2 3", 8},
        {": 70", 64},
        {"LOG2 1", 0},
        {"LOG2 5", 3},
        {"LOG2 0", 0},
        {"' 3", 2},
        {"LOG2 0x8000000000000001", 64},
        {"SWAP32 0x11223344", 0x44332211},
        {"SWAP16 0x11223344", 0x22114433},
        {"SWAP32 0x1122334455667788", 0x88776655},
        {"-1", ~0ull},
        {"-~5", 6},
        {"!5", 0},
        {"~0 >> 63", 1},
        {"3 AND 0", 0},
        {"3 OR 0", 1},
        {"3 XOR 1", 0},
        {"5 >= 5 && 4 LESS 5", 1},
        {"7 % 4 == 3", 1},
        {"0xffffffffffffffff + 2", 1},
        {"1 SHIFT_L 65", 2},
        {"6 BIT_AND 3 BIT_OR 8", 10},
    };
    for (const ValueCase& c : cases) {
        Evaluated r = evaluate(c.text);
        // Negative results are error statuses, like those in StatusTexts below.
        EXPECT_GE(r.rc, 0) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(TzoExpr, ConsumesOnlyTheExpression)
{
    Evaluated r = evaluate("1 2");
    EXPECT_EQ(r.value, 1u);
    // 2 is the length of the number and the blank after it; the second number stays unread.
    EXPECT_EQ(r.rc, 2);
}

TEST(TzoExpr, Names)
{
    // The text 010 is 8 as a variable but 10 as a literal. An empty variable counts as 0, and one
    // that isn't wholly a number, such as 12z, is reported as if the name were unknown.
    AttrsMap vars{{"A", "010"}, {"B.c", "0x10"}, {"3AND0", "4"}, {"E", ""}, {"BAD", "12z"}};
    EXPECT_EQ(evaluate("A + 1", &vars).value, 9u);  // variable texts read octal
    EXPECT_EQ(evaluate("B.c", &vars).value, 16u);
    EXPECT_EQ(evaluate("3AND0", &vars).value, 4u);  // one name without blanks
    EXPECT_EQ(evaluate("E", &vars).value, 0u);
    EXPECT_EQ(errorOf("Z + 1", &vars), "Expression evaluation error: Symbolic name \"Z\" not resolved.\n");
    EXPECT_EQ(errorOf("BAD", &vars), "Expression evaluation error: Symbolic name \"BAD\" not resolved.\n");
    EXPECT_EQ(errorOf("x", nullptr), "Expression evaluation error: Symbolic name \"x\" not resolved.\n");
}

TEST(TzoExpr, ErrorTexts)
{
    // && does not short-circuit: in 0 && 1 / 0 the right side is still evaluated and its division
    // fails.
    const std::pair<const char*, const char*> cases[] = {
        {"5 / 0", "Expression evaluation error: Zero divide attempt.\n"},
        {"5 % 0", "Expression evaluation error: Zero modulo attempt.\n"},
        {"0 && 1 / 0", "Expression evaluation error: Zero divide attempt.\n"},
        {"(1 + 2",
         "Expression evaluation error: Unexpected end in expression \"(1 + 2\" - right parentheses "
         "expected.\n"},
        {"(1 + 2 ]", "Expression evaluation error: Instead of\"]\" right parentheses expected.\n"},
        {"+",
         "Expression evaluation error: Unexpected end in expression \"+\" - value or unary operation "
         "expected.\n"},
        {"1 + ]", "Expression evaluation error: Instead of \"]\" value or unary operation expected.\n"},
        {"0xg", "Expression evaluation error: \"0xg\" -- bad constant syntax.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.first), c.second) << c.first;
    }
}

TEST(TzoExpr, StatusTexts)
{
    // The comparison is exact, so the blank at the end of the -3 text counts.
    EXPECT_STREQ(TzoExpr::statusStr(-6), "Variable Name not resolved");
    EXPECT_STREQ(TzoExpr::statusStr(-3), "Binary operation expected ");
    EXPECT_STREQ(TzoExpr::statusStr(-1), "Right parentheses expected");
    EXPECT_STREQ(TzoExpr::statusStr(5), "Unknown error");
}

TEST(TzoExpr, DeepNestingIsAnErrorNotACrash)
{
    // Parentheses and unary operators are tried separately, as both nest. Each must reach the
    // limit before the stack runs out.
    std::string parens(100000, '(');
    EXPECT_NE(errorOf(parens + "1").find("nested too deeply"), std::string::npos);
    std::string unary(100000, '-');
    EXPECT_NE(errorOf(unary + "1").find("nested too deeply"), std::string::npos);
    // Nesting within the limit still evaluates.
    std::string ok = std::string(Expr::MAX_NESTING - 1, '(') + "7" + std::string(Expr::MAX_NESTING - 1, ')');
    // The accepted depth follows MAX_NESTING if that changes, while the refused cases need it to
    // stay below 100000.
    EXPECT_EQ(evaluate(ok).value, 7u);
}

}  // namespace
