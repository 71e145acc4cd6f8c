/*
 * Checks the text conversions of the parameter kinds and the exception that reports their
 * failures. Each kind turns input text into a ParamVal, using the field that belongs to it, and
 * turns a ParamVal back into text. Rejected text raises a UDumpException, whose message the tests
 * compare word for word.
 */
#include <gtest/gtest.h>

#include "tests/udump/udump_error_of.h"

#include <cstdint>
#include <functional>
#include <string>

#include "udump/udump_exception.h"
#include "udump/udump_param.h"

using namespace udump;

namespace {

}  // namespace

TEST(UDumpException, FormattedMessageIsCutAt1023TextMessageIsWhole)
{
    const std::string longText(1500, 'x');
    // The format constructor keeps the first 1023 of the 1500 characters; the plain string
    // constructor has no such limit, so long messages should go through it.
    EXPECT_EQ(UDumpException("%s", longText.c_str()).what(), longText.substr(0, 1023));
    EXPECT_EQ(UDumpException(longText).what(), longText);
    // Not a standard exception: a std::exception handler lets it through.
    bool caughtOwn = false;
    try {
        try {
            throw UDumpException("x");
        } catch (const std::exception&) {
            FAIL() << "caught as std::exception";
        }
    } catch (const UDumpException&) {
        caughtOwn = true;
    }
    EXPECT_TRUE(caughtOwn);
}

TEST(ParamBool, ReadsAndWrites)
{
    // Empty text reads as true, so naming a flag without a value switches it on.
    struct Case {
        const char* text;
        bool value;
    } accepted[] = {{"TRUE", true}, {"True", true}, {"1", true}, {"", true}, {"FALSE", false}, {"0", false}};
    for (const auto& c : accepted) {
        EXPECT_EQ(ParamBool::fromString(c.text).boolVal, c.value) << c.text;
    }
    // Neither other numbers nor surrounding blanks are tolerated: " true" fails because the text
    // isn't trimmed.
    for (const char* bad : {"yes", "2", " true"}) {
        EXPECT_EQ(errorOf([&] { ParamBool::fromString(bad); }),
                  std::string("Value: ") + bad + " is not allowed for a boolean parameter");
    }
    ParamBool p("full", "d", true);
    EXPECT_EQ(p.paramToString(p.defaultParam()), "1");
    // A default-constructed value is false, whatever default the parameter declares.
    EXPECT_EQ(p.paramToString(ParamVal()), "0");
}

TEST(ParamUInt, ReadsWithBaseAndChecksRange)
{
    ParamUInt p("port", "d", 0, 18, 0);
    // The prefix picks the base: "0x12" is 16 + 2 = 18, and the leading zero makes "012" octal, 8
    // + 2 = 10. Empty text gives 0.
    struct Case {
        const char* text;
        uint64_t value;
    } accepted[] = {{"0x12", 18}, {"18", 18}, {"012", 10}, {"", 0}};
    for (const auto& c : accepted) {
        EXPECT_EQ(p.paramFromString(c.text).intVal, c.value) << c.text;
    }
    // The bounds are inclusive, so 18 passes and 19 fails. The message shows hexadecimal even when
    // the input was decimal.
    EXPECT_EQ(errorOf([&] { p.paramFromString("19"); }), "Value: 0x13 is out of range [0x0-0x12]");
    EXPECT_EQ(errorOf([&] { p.paramFromString("0x13"); }), "Value: 0x13 is out of range [0x0-0x12]");
    // The whole text must be a number: trailing letters and a prefix without digits are both
    // refused.
    for (const char* bad : {"12ab", "0x"}) {
        EXPECT_EQ(errorOf([&] { p.paramFromString(bad); }), std::string("Can't convert: ") + bad + " to intger");
    }
    ParamUInt open("addr", "d", 0, UINT64_MAX, 0);
    // A minus sign wraps around in unsigned arithmetic, so -1 becomes the largest 64-bit value,
    // which only a range this wide lets through.
    EXPECT_EQ(open.paramFromString("-1").intVal, UINT64_MAX);
    ParamVal v;
    v.intVal = 255;
    EXPECT_EQ(open.paramToString(v), "0xff");
    EXPECT_EQ(open.paramToString(ParamVal()), "0x0");
}

TEST(ParamEnum, NamesValuesExactlyAndExtendsDescription)
{
    ParamEnum p("Port", "Port", {{"Port0", 0}, {"Port1", 1}}, 0);
    EXPECT_EQ(p.paramFromString("Port1").enumVal, 1);
    EXPECT_EQ(errorOf([&] { p.paramFromString("port1"); }), "Can't find enum definition for: port1");
    ParamVal v;
    v.enumVal = 1;
    EXPECT_EQ(p.paramToString(v), "Port1");
    v.enumVal = 7;
    // Writing a value that has no name gives empty text, not an error, unlike reading an unknown
    // name.
    EXPECT_EQ(p.paramToString(v), "");
    // The names are appended to the description, each followed by a comma and a blank, the last
    // one too.
    EXPECT_EQ(ParamEnum("Port", "Port", {{"0", 0}, {"1", 1}}, 0).getDesc(), "Port (Allowed values: 0, 1, )");
    // Two names for one value: the smaller name is written.
    ParamEnum shared("s", "d", {{"b", 5}, {"a", 5}}, 5);
    EXPECT_EQ(shared.paramToString(shared.defaultParam()), "a");
}

TEST(ParamText, AcceptsAnyTextAndKindChecksWork)
{
    ParamText p("name", "d", "def", "[0-9]+");
    // The pattern is only stored for callers to fetch; reading doesn't apply it, so text without a
    // digit passes.
    EXPECT_EQ(p.paramFromString("not digits").textVal, "not digits");
    EXPECT_EQ(p.getPattern(), "[0-9]+");
    // The kind checks return the object itself for its own kind and null for another, so callers
    // must test the result.
    EXPECT_EQ(p.asConstText(), &p);
    EXPECT_EQ(p.asConstUInt(), nullptr);
}
