// The dump methods' parameters of a type they cannot take, through the real
// host: the answer names the parameter in front of the converter's own text.
#include <gtest/gtest.h>

#include <string>

#include "tests/backend/plugins/dump_host.h"

using namespace dump_test;

namespace {

// One host answers each malformed request in turn, so a refusal must also leave it able to answer
// the next. The table covers both dump commands and pins the full error text, parameter name
// included.
TEST(DumpParametersEndToEnd, WrongTypeNamesTheParameter)
{
    DumpHost host;
    // The quotes are part of the value, so it can be spliced into the JSON as a string, or inside
    // brackets as an array holding one.
    const std::string dir = "\"" + host.dumpDir() + "\"";
    const std::string device = "\"0000:03:00.0\"";
    const struct {
        const char* method;
        std::string params;
        // Both oversized numbers exceed 2147483647 but get different texts: 1e10 is parsed as a
        // real, 5000000000 as an integer.
        std::string message;
    } cases[] = {
        {kCrDump, "{\"devUid\":5,\"dumpDir\":" + dir + "}", "devUid: Type is not convertible to string"},
        {kCrDump, "{\"devUid\":[" + device + "],\"dumpDir\":" + dir + "}", "devUid: Type is not convertible to string"},
        {kCrDump, "{\"devUid\":" + device + ",\"dumpDir\":{}}", "dumpDir: Type is not convertible to string"},
        {kCrDump, host.params("0000:03:00.0", ",\"runMode\":\"3\""), "runMode: Type is not convertible to int"},
        {kCrDump, host.params("0000:03:00.0", ",\"runMode\":1e10"), "runMode: Real out of signed integer range"},
        {kCrDump, host.params("0000:03:00.0", ",\"dumpCount\":[2]"), "dumpCount: Type is not convertible to int"},
        {kCrDump, host.params("0000:03:00.0", ",\"dumpCount\":5000000000"),
         "dumpCount: integer out of signed integer range"},
        // Read in order: the first wrong parameter is the one named.
        {kCrDump, "{\"devUid\":1,\"dumpDir\":2,\"runMode\":\"x\"}", "devUid: Type is not convertible to string"},
        {kFlashDump, "{\"devUid\":5,\"dumpDir\":" + dir + "}", "devUid: Type is not convertible to string"},
        {kFlashDump, "{\"devUid\":" + device + ",\"dumpDir\":7.5}", "dumpDir: Type is not convertible to string"},
    };
    for (const auto& c : cases) {
        const Json::Value answer = host.sync(c.params, c.method);
        const Json::Value& error = answer["error"];
        EXPECT_EQ(error["code"].asInt(), 4095) << c.params << "\n" << answer.toStyledString();
        EXPECT_EQ(error["message"].asString(), c.message) << c.params;
        // The refusal comes from the host's core, whereas failures inside the dump commands report
        // kivoDebug as their source.
        EXPECT_EQ(error["source"].asString(), "core") << c.params;
    }
    // Checked once after all the rows: even those naming the real dump directory must create
    // nothing there, not even a partial file.
    EXPECT_TRUE(listDir(host.dumpDir()).empty());
}

}  // namespace
