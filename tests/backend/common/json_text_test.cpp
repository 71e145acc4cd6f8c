// What counts as JSON: the strict check of a command's output and the reader.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "backend/common/src/json_convert.h"

namespace {

using namespace std::string_literals;

std::string nested(size_t depth, const char* open, const char* inner, const char* close)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

TEST(JsonText, StrictGrammar)
{
    struct Case {
        std::string text;
        bool json;
    } cases[] = {
        {"{}", true},
        {"[]", true},
        {" {\"a\": [1, -2.5e+3, 0, 0.25E-1, true, false, null, \"x\"]}\t\r\n", true},
        {"\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\"", true},
        {"\"bytes \xc3\xa9 \xff\"", true},  // no UTF-8 check: the writer mends those bytes
        {"{\"a\":{\"b\":[{}, [], [[]]]}, \"c\" : 1}", true},
        {"-0", true},
        {"", false},
        {"   ", false},
        {"notjson", false},
        {"{\"a\":1} trailing", false},
        {"{}{}", false},
        {"1 2", false},
        {"1.", false},
        {".5", false},
        {"01", false},
        {"-", false},
        {"+1", false},
        {"1e", false},
        {"1e+", false},
        {"/*c*/1", false},
        {"1 // c", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"[,1]", false},
        {"{\"a\"}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"{'a':1}", false},
        {"[1", false},
        {"{\"a\":1", false},
        {"]", false},
        {"[1]]", false},
        {"\"open", false},
        {"\"tab\there\"", false},
        {"\"line\nbreak\"", false},
        {"\"\\x\"", false},
        {"\"\\u12G4\"", false},
        {"\"\\u12\"", false},
        {"tru", false},
        {"nul", false},
        {"True", false},
        {"NaN", false},
        {"[1]\v", false},  // only blank, tab, CR and LF are white space
        {std::string("1\0", 2), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vjson::isJsonText(c.text), c.json) << c.text;
}

// The strict check and the reader take the same depths, so that output that
// passes the check can always be read into a report line.
TEST(JsonText, DepthLimitIsTheReaders)
{
    const size_t limit = vjson::kMaxJsonDepth;
    struct Case {
        const char* what;
        std::string text;
        bool json;
    } cases[] = {
        {"arrays around a number", nested(limit - 1, "[", "1", "]"), true},
        {"one more array", nested(limit, "[", "1", "]"), false},
        {"arrays around nothing", nested(limit, "[", "", "]"), true},
        {"one more empty array", nested(limit + 1, "[", "", "]"), false},
        {"objects around a number", nested(limit - 1, "{\"a\":", "1", "}"), true},
        {"one more object", nested(limit, "{\"a\":", "1", "}"), false},
        {"mixed, at the limit", nested(limit / 2 - 1, "[{\"k\":", "[1]", "}]"), true},
        {"mixed, past it", nested(limit / 2, "[{\"k\":", "1", "}]"), false},
        {"far deeper than a stack would hold", nested(200000, "[", "", "]"), false},
        // An escaped quote ends no string: the brackets after it count.
        {"after an escaped quote, at the limit", "[\"\\\"\", " + nested(limit - 2, "[", "1", "]") + "]", true},
        {"after an escaped quote, past it", "[\"\\\"\", " + nested(limit - 1, "[", "1", "]") + "]", false},
    };
    for (const Case& c : cases) {
        Json::Value value;
        EXPECT_EQ(vjson::isJsonText(c.text), c.json) << c.what;
        EXPECT_EQ(vjson::parse(c.text, value), c.json) << c.what;  // refused, never thrown
        EXPECT_EQ(vjson::readerTakesWhole(c.text, limit), c.json) << c.what;
    }
}

// The library's reader, nesting at most `limit` values, the outermost counting one.
bool readerWithin(const std::string& text, int limit)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = limit;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    } catch (const std::exception&) {
        return false;  // nested past the limit
    }
}

// Brackets inside strings and comments are no nesting, and only what the
// reader takes for a string or a comment hides them: each text is one value,
// and the depth check agrees with the reader itself at a small limit.
TEST(JsonText, DepthCountsWhatStringsAndCommentsDoNotHide)
{
    const size_t limit = 4;  // three arrays around a number, four around nothing
    const struct {
        const char* what;
        std::string text;
        bool takes;
    } cases[] = {
        {"at the limit", "[[[1]]]", true},
        {"past it", "[[[[1]]]]", false},
        {"around nothing, at the limit", "[[[[]]]]", true},
        {"brackets in a string", "[\"[[[[\", [[1]]]", true},
        {"brackets in a string that holds an escaped quote", "[\"\\\"[[[[\", [[1]]]", true},
        {"after an escaped quote, at the limit", "[\"\\\"\", [[1]]]", true},
        {"after an escaped quote, past it", "[\"\\\"\", [[[1]]]]", false},
        {"after an escaped quote, far past it", "[\"\\\"\", [[[[1]]]]]", false},
        {"after an escaped backslash, past it", "[\"\\\\\", [[[1]]]]", false},
        {"a comment opener in a string opens nothing", "[\"/*\", [[[1]]], \"*/\"]", false},
        {"brackets in a comment", "/* [[[[ */ [[[1]]]", true},
        {"a comment's star is not its end: /*/ goes on", "/*/ [[[[ */ [[[1]]]", true},
        {"/*/ goes on past a quote to the comment's end", "/*/ \"*/ [[[[1]]]] // \"", false},
        {"an empty comment ends", "/**/ [[[[1]]]]", false},
        {"a comment of stars ends", "/***/ [[[[1]]]]", false},
        {"a quote in a comment opens no string", "/* \" */ [[[[1]]]] // \"", false},
        {"brackets in a line comment", "// [[[[\n [[[1]]]", true},
        {"a line comment ends at a carriage return", "// x\r[[[[1]]]]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vjson::readerTakesWhole(c.text, limit), c.takes) << c.what << ": " << c.text;
        EXPECT_EQ(readerWithin(c.text, static_cast<int>(limit)), c.takes) << "the reader, " << c.what;
    }
}

// The reader takes one whole value, with comments, and nothing after it.
TEST(JsonText, ReaderTakesTheWholeText)
{
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {"{\"a\":1}", true},
        {" {\"a\":1} \n", true},
        {"/* c */ {\"a\":1} // c", true},
        {"{\"a\":1} x", false},
        {"{}{}", false},
        {"1 2", false},
        {"[1] /* c */ 2", false},
        {"", false},
        // The reader itself would end the text at a NUL between tokens.
        {"{\"a\":1}\0 x"s, false},
        {"[1]\0"s, false},
        {"[1,\0 2]"s, false},
        {"\0"s, false},
        // Inside strings and comments a NUL is a byte like any other.
        {"\"a\0b\""s, true},
        {"{\"k\0\":1}"s, true},
        {"/*\0*/ 1"s, true},
        {"// \0\n 1"s, true},
    };
    for (const Case& c : cases) {
        Json::Value value(7);
        EXPECT_EQ(vjson::parse(c.text, value), c.parses) << c.text;
        if (!c.parses) {
            EXPECT_EQ(value, Json::Value(7)) << "a refused text leaves the value alone: " << c.text;
        }
    }
    Json::Value value;
    ASSERT_TRUE(vjson::parse("\"a\0b\""s, value));
    EXPECT_EQ(value.asString(), "a\0b"s);
}

// The compact form is one line of plain JSON: no comment reaches it, whether
// read with the text or set on a value (a line comment would end the line).
TEST(JsonText, CommentsNeverReachTheCompactForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"{\"a\": 1 /* note */}", "{\"a\":1}"},
        {"/* c */ 1 // c", "1"},
        {"[1, // one\n 2]", "[1,2]"},
        {"// first\n{\"a\": [] /* none */}", "{\"a\":[]}"},
    };
    for (const auto& c : cases) {
        Json::Value value;
        ASSERT_TRUE(vjson::parse(c.first, value)) << c.first;
        EXPECT_EQ(vjson::toCompact(value), c.second) << c.first;
    }
    Json::Value commented(Json::arrayValue);
    commented.append(1);
    commented[0].setComment(std::string("// one"), Json::commentAfterOnSameLine);
    commented.append(2);
    EXPECT_EQ(vjson::toCompact(commented), "[1,2]");
}

}  // namespace
