// Exceptions, the command and plugin bases, and the JSON converters.
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "backend/common/src/command_ifc.h"
#include "backend/common/src/ifc_exceptions.h"
#include "backend/common/src/json_convert.h"
#include "backend/common/src/plugin_ifc.h"

namespace {

// A family defined in another deliverable, built the way plugins build theirs.
class PluginException : public MCoreBaseException {
public:
    // The attribute counts the implicit this as argument 1, so fmt is 3 and the variadic arguments
    // start at 4. The base begins with an empty text, which the macro in the body fills from the
    // format.
    PluginException(int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)))
    : MCoreBaseException(code, std::string())
    {
        VANTREL_FORMAT_MESSAGE(fmt);
    }
    // toJson() takes its "source" field from this override, where the core families report
    // coreIFC.
    std::string getModule() const override { return "kivoDebug"; }
};

TEST(IfcException, PrintfMessageIsCutAfter1022Characters)
{
    // The lengths straddle the limit: 1021 and 1022 come back whole, 1023 loses one character and
    // 1500 loses 478. substr(0, 1022) returns a shorter string unchanged, so one expectation
    // covers both sides.
    for (size_t len : {1021u, 1022u, 1023u, 1500u}) {
        const std::string text(len, 'x');
        MCoreIFCException e(9, "%s", text.c_str());
        EXPECT_EQ(e.what_s(), text.substr(0, 1022)) << len;
        EXPECT_STREQ(e.what(), text.substr(0, 1022).c_str()) << len;
    }
}

TEST(IfcException, TextFormIsKeptVerbatimAndWhole)
{
    // 1511 characters, well past the printf cut, with conversions that have no arguments. Passed
    // through printf as a format, %s and %n would read missing arguments, which is undefined
    // behaviour.
    const std::string text = std::string(1500, 'y') + " 100% %s %n";
    EXPECT_EQ(MCoreIFCException(4, text).what_s(), text);
    EXPECT_EQ(MCoreLoggerException(text).what_s(), text);
    EXPECT_EQ(MCoreReportMngrException(text).what_s(), text);
}

TEST(IfcException, CodesAndDefaults)
{
    // An integer alone replaces the code and keeps the default message; without one the code is 1.
    EXPECT_EQ(MCoreIFCException().toJson(), R"({"code":1,"message":"MCoreException: no info","source":"coreIFC"})");
    EXPECT_EQ(MCoreIFCException(12).toJson(), R"({"code":12,"message":"MCoreException: no info","source":"coreIFC"})");

    // A leading format string picks the printf constructor with the family's default code, 3 here
    // and 5 for the report manager; a leading int replaces that code.
    MCoreLoggerException byDefault("%s file is invalid or does not exist.", "x.properties");
    EXPECT_EQ(byDefault.getErrorCode(), 3);
    EXPECT_EQ(byDefault.getModule(), "coreIFC");
    EXPECT_EQ(byDefault.what_s(), "x.properties file is invalid or does not exist.");
    EXPECT_EQ(MCoreLoggerException(7, "%s file is invalid or does not exist.", "x").getErrorCode(), 7);
    // The explicit std::string matters: a bare literal would bind to the const char* format
    // constructor instead of the verbatim one.
    EXPECT_EQ(MCoreLoggerException(std::string("m")).getErrorCode(), 3);
    EXPECT_EQ(MCoreLoggerException(8, std::string("m")).getErrorCode(), 8);

    EXPECT_EQ(MCoreReportMngrException("Report manager not initialized.").toJson(),
              R"({"code":5,"message":"Report manager not initialized.","source":"coreIFC"})");
    EXPECT_EQ(MCoreReportMngrException(6, "n=%d", 4).toJson(), R"({"code":6,"message":"n=4","source":"coreIFC"})");
    EXPECT_EQ(MCoreReportMngrException(std::string("m")).getErrorCode(), 5);
}

TEST(IfcException, SourceComesFromTheMostDerivedFamilyAndSurvivesCopies)
{
    // Catching by reference keeps the thrown object's dynamic type, so the virtual getModule()
    // still answers kivoDebug through the base.
    try {
        throw PluginException(1, "bad \"%s\"\n", "dev");
    } catch (MCoreBaseException& e) {
        // The raw literal holds a backslash followed by n, not a line break: the quotes and the
        // newline of the message must come out escaped.
        EXPECT_EQ(e.toJson(), R"({"code":1,"message":"bad \"dev\"\n","source":"kivoDebug"})");
        Json::Value obj = e.toJsonObject();
        EXPECT_TRUE(obj["code"].isInt());
        EXPECT_EQ(obj["source"].asString(), "kivoDebug");
    }
    try {
        throw MCoreReportMngrException("Job does not exist.");
    } catch (std::exception& e) {
        EXPECT_STREQ(e.what(), "Job does not exist.");
    }
}

class EchoCommand : public AbsPraviaCommandIFC {
public:
    // The texts all differ, so StoresItsRowAndHasNoMetadata would notice two of them swapped.
    EchoCommand() : AbsPraviaCommandIFC("Echo", CMD_TYPE_DEBUG, CMD_SCOPE_DEVICE, 3, "desc", "in", "out", "extra") {}
    bool executeCommand(const std::string& in, std::string& out, const execOpt_t&) override
    {
        out = in;
        return true;
    }
};

class TestPlugin : public AbsPraviaPlugInIFC {
public:
    explicit TestPlugin(const plugin_ver_t& v) : AbsPraviaPlugInIFC("test", "a test plugin", v) {}
    AbsPraviaCommandIFC* createCommand(const std::string& name) override
    {
        // The match is exact and case-sensitive, and an unknown name gives null, not an exception.
        // The caller owns the new command, so the plugin test puts it straight into a unique_ptr.
        return name == "Echo" ? new EchoCommand : nullptr;
    }
    string_vec_t getCommandsList() const override { return {"Echo"}; }
};

TEST(IfcCommand, StoresItsRowAndHasNoMetadata)
{
    EchoCommand cmd;
    EXPECT_EQ(cmd.getCommandName(), "Echo");
    EXPECT_EQ(cmd.getCommandType(), CMD_TYPE_DEBUG);
    EXPECT_EQ(cmd.getCommandScope(), CMD_SCOPE_DEVICE);
    EXPECT_EQ(cmd.getCommandSuppExecModes(), 3);
    EXPECT_EQ(cmd.getCommandDesc(), "desc");
    EXPECT_EQ(cmd.getCommandInputDesc(), "in");
    EXPECT_EQ(cmd.getCommandOutputDesc(), "out");
    EXPECT_EQ(cmd.getCommandExtraStr(), "extra");
    EXPECT_EQ(cmd.getCommandCliMetaData(), "");
    EXPECT_EQ(cmd.getCommandGUIMetaData(), "");
    // Declared without braces, so the values checked below must come from execOpt_t's own
    // initialisation; plain members would be indeterminate.
    execOpt_t opt;
    EXPECT_EQ(opt.execMode, 1);
    EXPECT_EQ(opt.reporter, nullptr);
    EXPECT_EQ(opt.logger, nullptr);
}

TEST(IfcPlugin, InterfaceVersionIsAlwaysOneZero)
{
    for (plugin_ver_t v : {plugin_ver_t(1, 0), plugin_ver_t(2, 5)}) {
        // The constructor's version is the plugin's own: for 2.5, getPluginVersion() returns 2.5
        // while the interface version stays at 1.0.
        TestPlugin p(v);
        EXPECT_EQ(p.getPluginVersion(), v);
        EXPECT_EQ(p.getPluginIFVersion(), plugin_ver_t(1, 0));
        EXPECT_EQ(p.getPluginName(), "test");
        EXPECT_EQ(p.getPluginDescription(), "a test plugin");
    }
    TestPlugin p(plugin_ver_t(1, 0));
    std::unique_ptr<AbsPraviaCommandIFC> cmd(p.createCommand("Echo"));
    ASSERT_TRUE(cmd);
    EXPECT_EQ(p.createCommand("echo"), nullptr);
}

// ---- JSON converters ----

Json::Value parsed(const char* text)
{
    Json::Value v;
    // EXPECT and not ASSERT, because ASSERT_TRUE needs a function returning void. After a refused
    // text the test is marked failed but goes on with a null value.
    EXPECT_TRUE(vjson::parse(text, v)) << text;
    return v;
}

// Turns the outcome of f into text that a table can compare. runtime_error is caught first because
// it derives from std::exception; another type gets a prefix, so it cannot pass for the expected
// message.
std::string conversionError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a runtime_error: ") + e.what();
    }
    return "no error";
}

TEST(IfcJson, ParseAllowsCommentsAndRefusesNonJson)
{
    EXPECT_EQ(parsed("/* c */ {\"a\": 1} // end")["a"].asInt(), 1);
    EXPECT_TRUE(parsed("null").isNull());
    // The 5 is a marker that each refusal must leave in place, so one variable serves the whole
    // loop. Empty and blank texts are refusals, unlike the text null, which is a valid value.
    Json::Value v(5);
    for (const char* bad : {"", " ", "{", "{\"a\":}", "nul"}) {
        EXPECT_FALSE(vjson::parse(bad, v)) << bad;
        EXPECT_EQ(v.asInt(), 5) << "output kept on failure: " << bad;
    }
}

TEST(IfcJson, CompactFormIsSortedWithoutBlanksOrNewline)
{
    // Keys are sorted at each level, b and a as well as y and x, while array elements keep their
    // order.
    EXPECT_EQ(vjson::toCompact(parsed(R"({ "b" : [1, 2], "a" : {"y": "t\"x", "x": null} })")),
              R"({"a":{"x":null,"y":"t\"x"},"b":[1,2]})");
    EXPECT_EQ(vjson::toCompact(Json::Value("Success")), "\"Success\"");
    // The two UTF-8 bytes of the accented letter pass through unescaped; the control character,
    // the newline and the backslash do not.
    EXPECT_EQ(vjson::toCompact(Json::Value("caf\xc3\xa9 \x01\n\\")), "\"caf\xc3\xa9 \\u0001\\n\\\\\"");
}

TEST(IfcJson, StringConversion)
{
    EXPECT_EQ(vjson::asString(Json::Value()), "");
    EXPECT_EQ(vjson::asString(parsed("\"0000:03:00.0\"")), "0000:03:00.0");
    EXPECT_EQ(vjson::asString(parsed("true")), "true");
    EXPECT_EQ(vjson::asString(parsed("false")), "false");
    // Numbers are refused, not formatted, although booleans become words.
    for (const char* bad : {"1", "-1", "2.5", "[]", "{}"})
        EXPECT_EQ(conversionError([&] { vjson::asString(parsed(bad)); }), "Type is not convertible to string") << bad;
}

TEST(IfcJson, IntConversion)
{
    // Reals are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Both ends of the int
    // range are still accepted.
    const std::pair<const char*, int> good[] = {
        {"null", 0}, {"true", 1},  {"false", 0}, {"-2147483648", INT_MIN}, {"2147483647", INT_MAX},
        {"2.9", 2},  {"-2.9", -2}, {"7", 7}};
    for (const auto& c : good)
        EXPECT_EQ(vjson::asInt(parsed(c.first)), c.second) << c.first;
    // The integers 2147483648 and -2147483649 lie one past each end. With ".0" the same number is
    // read as a real and gets the other message. A string is refused even when it holds digits.
    const std::pair<const char*, const char*> bad[] = {
        {"\"3\"", "Type is not convertible to int"},
        {"[]", "Type is not convertible to int"},
        {"{}", "Type is not convertible to int"},
        {"2147483648", "integer out of signed integer range"},
        {"-2147483649", "integer out of signed integer range"},
        {"18446744073709551615", "integer out of signed integer range"},
        {"2147483648.0", "Real out of signed integer range"},
        {"-1e300", "Real out of signed integer range"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(conversionError([&] { vjson::asInt(parsed(c.first)); }), c.second) << c.first;
}

TEST(IfcJson, UnsignedConversion)
{
    EXPECT_EQ(vjson::asUInt(parsed("4294967295")), 4294967295u);
    EXPECT_EQ(vjson::asUInt(parsed("3")), 3u);
    EXPECT_EQ(vjson::asUInt(parsed("null")), 0u);
    // -0.5e1 is -5, but its notation makes it a real, so it fails the range check and not the
    // negative-integer one.
    const std::pair<const char*, const char*> bad[] = {
        {"-1", "Negative integer can not be converted to unsigned integer"},
        {"4294967296", "integer out of unsigned integer range"},
        {"-0.5e1", "Real out of unsigned integer range"},
        {"\"2\"", "Type is not convertible to uint"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(conversionError([&] { vjson::asUInt(parsed(c.first)); }), c.second) << c.first;
}

TEST(IfcJson, BoolAndIntegerKinds)
{
    for (const char* f : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(vjson::asBool(parsed(f))) << f;
    // Strings and containers count by being non-empty, not by content: "no" and [0] are both true.
    for (const char* t : {"true", "1", "-3", "0.5", "\"no\"", "[0]", "{\"a\":0}"})
        EXPECT_TRUE(vjson::asBool(parsed(t))) << t;
    EXPECT_TRUE(vjson::isInteger(parsed("-4")));
    EXPECT_TRUE(vjson::isInteger(parsed("18446744073709551615")));
    // The kind as parsed decides, not the value: 2.0 is a real and so no integer.
    for (const char* n : {"2.0", "\"2\"", "null", "true"})
        EXPECT_FALSE(vjson::isInteger(parsed(n))) << n;
}

TEST(IfcJson, MemberOfAnObjectOrNull)
{
    Json::Value obj = parsed(R"({"jobToken":"t"})");
    EXPECT_EQ(vjson::asString(vjson::member(obj, "jobToken")), "t");
    EXPECT_TRUE(vjson::member(obj, "startIdx").isNull());
    // A null value acts as an object without members; other non-objects throw.
    EXPECT_TRUE(vjson::member(Json::Value(), "x").isNull());
    for (const char* other : {"[1]", "3", "\"text\""})
        EXPECT_EQ(conversionError([&] { vjson::member(parsed(other), "x"); }), "Value is not a JSON object") << other;
}

// The parameter readers convert as the converters do, absent as null, and a
// failure names the member before the converter's unchanged text.
TEST(IfcJson, ParameterReadersNameTheMember)
{
    // One member per conversion rule: flag becomes the word true, runMode is truncated to 2, and
    // bad and neg are there to fail.
    const Json::Value obj = parsed(R"({"devUid":"d","flag":true,"runMode":2.9,"startIdx":7,"bad":[1],"neg":-1})");
    EXPECT_EQ(vjson::stringMember(obj, "devUid"), "d");
    EXPECT_EQ(vjson::stringMember(obj, "flag"), "true");
    EXPECT_EQ(vjson::stringMember(obj, "absent"), "");
    EXPECT_EQ(vjson::intMember(obj, "runMode"), 2);
    EXPECT_EQ(vjson::intMember(obj, "absent"), 0);
    EXPECT_EQ(vjson::uintMember(obj, "startIdx"), 7u);
    const std::pair<std::function<void()>, const char*> bad[] = {
        {[&] { vjson::stringMember(obj, "bad"); }, "bad: Type is not convertible to string"},
        {[&] { vjson::intMember(obj, "devUid"); }, "devUid: Type is not convertible to int"},
        {[&] { vjson::uintMember(obj, "neg"); }, "neg: Negative integer can not be converted to unsigned integer"},
        // Not the member's fault: the text names none.
        {[&] { vjson::stringMember(parsed("[1]"), "devUid"); }, "Value is not a JSON object"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(conversionError(c.first), c.second);
}

TEST(IfcJson, EscapedTextStaysOneLineAndWhole)
{
    // std::string keys, so that the explicit length 3 carries the NUL; built from the bare
    // literal, the text would end after the a. Unlike toCompact(), escapedText() adds no
    // surrounding quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"0000:03:00.0", "0000:03:00.0"},
        {std::string("a\0b", 3), "a\\u0000b"},  // whole, not cut at the NUL
        {"a\nb\r", "a\\nb\\r"},                 // one line
        {"q\"\\", "q\\\"\\\\"},
        {"bad\xff", "bad\xef\xbf\xbd"},  // invalid UTF-8 replaced
        {"", ""},
    };
    // The failure note prints the expected escaped form, since the raw input may hold NULs or line
    // breaks.
    for (const auto& c : cases)
        EXPECT_EQ(vjson::escapedText(c.first), c.second) << c.second;
}

}  // namespace
