// Request lines, job tokens and response envelopes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/host/core_exceptions.h"
#include "backend/host/dispatcher.h"
#include "backend/host/job_token.h"
#include "backend/host/response_generator.h"

namespace {

// One request line and the fields it must split into. The mode is held as a number, so a line with
// "01" expects 1, and params is the text left once the white space around it is gone.
struct GoodLine {
    const char* line;
    const char* module;
    const char* method;
    int mode;
    const char* params;
};

// Blanks before and between the fields are skipped, but those inside the parameters stay: "{\"a\":
// 1}" keeps its blank. Percent signs in names must come back as plain text.
TEST(RequestParsing, WellFormedLines)
{
    const GoodLine cases[] = {
        {"core GetApplicationVersion 1 {}", "core", "GetApplicationVersion", 1, "{}"},
        {"  \t core   m   2   {\"a\": 1}  ", "core", "m", 2, "{\"a\": 1}"},    // blanks, leading white space
        {"a\tb m 1 {}", "a\tb", "m", 1, "{}"},                                 // a tab is no separator
        {"core m 01 {}", "core", "m", 1, "{}"},                                // leading zeros
        {"core m 1 {\"x\": \"a b\"} \r", "core", "m", 1, "{\"x\": \"a b\"}"},  // trailing CR and blanks go
        {"core m 0 {}", "core", "m", 0, "{}"},
        {"core%s m%d 1 x", "core%s", "m%d", 1, "x"},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const MDispacher::MCoreRequestSt r = MDispacher::parseRequest(c.line);
        EXPECT_EQ(r.moduleName, c.module);
        EXPECT_EQ(r.methodName, c.method);
        EXPECT_EQ(r.execMode, c.mode);
        // The number alone cannot show that a mode was too large, so the flag is checked for
        // ordinary modes too.
        EXPECT_TRUE(r.execModeFits);
        EXPECT_EQ(r.params, c.params);
    }
}

TEST(RequestParsing, MalformedLinesAreCode2)
{
    const char* cases[] = {
        "",                 // empty
        "core",             // one token
        "core m 1",         // no blank after the mode
        "core m 1 ",        // empty parameters
        "core m 1    \t ",  // parameters of white space only
        "core m +1 {}",     // sign
        "core m -1 {}",
        "core m 1x {}",    // non-digit
        "core\tm\t1\t{}",  // tabs only: one token
    };
    // The result of the parse is dropped, as only the exception counts. ADD_FAILURE does not end
    // the test, so the lines after an accepted one are still tried.
    for (const char* line : cases) {
        SCOPED_TRACE(line);
        try {
            MDispacher::parseRequest(line);
            ADD_FAILURE() << "accepted";
        } catch (const MCoreException& e) {
            // The whole text is compared, which fixes the code, the message, the source and the
            // order of the keys for every malformed line.
            EXPECT_EQ(e.toJson(),
                      "{\"code\":2,\"message\":\"Request Format: <module name> <method name> <execMode> "
                      "<params>\",\"source\":\"core\"}");
        }
    }
}

TEST(RequestParsing, ModeBeyond32BitsIsMarked)
{
    // The first value is one past the largest 32-bit int. The second is 2^32 + 1, which would pass
    // for mode 1 if cut to 32 bits. The third does not fit in 64 bits either.
    for (const char* digits : {"2147483648", "4294967297", "99999999999999999999999"}) {
        SCOPED_TRACE(digits);
        const auto r = MDispacher::parseRequest(std::string("core m ") + digits + " {}");
        EXPECT_FALSE(r.execModeFits);
        // The digits are kept as text, so the mode can still be shown as it was written.
        EXPECT_EQ(r.execModeText, digits);
    }
    EXPECT_TRUE(MDispacher::parseRequest("core m 2147483647 {}").execModeFits);
}

TEST(JobToken, FieldsReadLikeTheScanFormat)
{
    // Expected is the number of leading fields read: two names, then an integer. Reading stops at
    // the first that fails: "core..1" has an empty second name and gives 1, "core.m.x" has no
    // integer and gives 2. Blanks or a sign before the integer are accepted, and what follows it
    // adds nothing. Empty text gives -1, as sscanf does at the end of its input.
    const std::pair<const char*, int> cases[] = {
        {"", -1},
        {".", 0},
        {".a.1", 0},
        {"core", 1},
        {"core.", 1},
        {"core..1", 1},
        {"core.m", 2},
        {"core.m.", 2},
        {"core.m.x", 2},
        {"core.m.1", 3},
        {"core.m. 12.3.4", 3},
        {"core.m.-5", 3},
        {"core.GetApplicationVersion.140.1797322214.5", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jobTokenFieldCount(c.first), c.second) << c.first;
    // No length limit on the parts.
    EXPECT_EQ(jobTokenFieldCount(std::string(500, 'm') + "." + std::string(500, 'n') + ".1.2.3"), 3);
}

TEST(ResponseEnvelope, CommandTextIsWrappedUnchanged)
{
    // Text goes in as it is, with a blank after the colon that the exception forms below do not
    // have.
    EXPECT_EQ(ResponseGenerator::generateResult("{\"a\":1}"), "{\"result\": {\"a\":1}}");
    EXPECT_EQ(ResponseGenerator::generateErrorResponse(std::string()), "{\"error\": }");
    EXPECT_EQ(ResponseGenerator::generateErrorResponse(std::string("[1, 2]")), "{\"error\": [1, 2]}");
}

TEST(ResponseEnvelope, ExceptionsAreCompact)
{
    // The format is filled in first, then the quotes are escaped for JSON. With no code given,
    // this class reports 6.
    EXPECT_EQ(ResponseGenerator::generateErrorResponse(MCorePluginException("x \"%d\"", 3)),
              "{\"error\":{\"code\":6,\"message\":\"x \\\"3\\\"\",\"source\":\"core\"}}");
    // A standard exception carries no code, so the caller passes one.
    EXPECT_EQ(ResponseGenerator::generateErrorResponse(4095, std::runtime_error("boom")),
              "{\"error\":{\"code\":4095,\"message\":\"boom\",\"source\":\"core\"}}");
}

TEST(HostExceptions, DefaultCodesAndMessages)
{
    EXPECT_EQ(MCoreException().toJson(), "{\"code\":1,\"message\":\"MCoreException: no info\",\"source\":\"core\"}");
    EXPECT_EQ(MCoreException(9).toJson(), "{\"code\":9,\"message\":\"MCoreException: no info\",\"source\":\"core\"}");
    EXPECT_EQ(MPluginCtxException(std::string("p")).getErrorCode(), 4);
    EXPECT_EQ(MConfParserException("%s", "c").getErrorCode(), 5);
    EXPECT_EQ(MPluginLoaderException(std::string("l")).getErrorCode(), 3);
    // A leading integer is the code, not a format argument, and replaces the default of 6.
    EXPECT_EQ(MCorePluginException(2, "%s", "x").getErrorCode(), 2);
    // Printf forms keep 1022 characters.
    const std::string longText(1500, 'x');
    // The format is only two characters long, so the cut applies to the formatted result: 1500
    // characters become 1022.
    EXPECT_EQ(std::string(MPluginCtxException("%s", longText.c_str()).what()).size(), 1022u);
}

}  // namespace
