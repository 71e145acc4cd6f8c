// The text listing of recorded flow-steering dumps, both layout families, with and
// without "No Zero": read back from the dump file, it prints byte for byte the text
// recorded with it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "udump/fsdump/fsdump.h"
#include "udump/udump_xml.h"

namespace {

std::string goldenPath(const std::string& name)
{
    // Without the variable, the directory is "golden" relative to the working directory.
    const char* dir = getenv("VANTREL_GOLDEN_DIR");
    return std::string(dir ? dir : "golden") + "/" + name;
}

std::string readGolden(const std::string& name)
{
    std::ifstream in(goldenPath(name), std::ios::binary);
    // An ASSERT cannot be used in a function that returns a value, so a missing file is recorded
    // as a failure and an empty string is returned.
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string listing(const std::string& dump, bool noZero)
{
    udump::UDumpXml doc;
    doc.load(goldenPath(dump));
    udump::Fsdump d;
    d.init(&doc);
    udump::InputValues set = d.getValidInputs().at(0);
    // The read uses the input set exactly as the document lists it. "No Zero" is changed only
    // afterwards, so it affects the printing of data already read.
    d.setInputValues(set);
    d.read();
    set[udump::Fsdump::kNoZeroParamName].boolVal = noZero;
    d.setInputValues(set);
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    d.printData(f);
    // text and len are settled only once the stream is closed.
    fclose(f);
    const std::string out(text, len);
    free(text);
    return out;
}

}  // namespace

TEST(RecordedListing, PrintsWhatWasRecordedWithTheDump)
{
    struct Case {
        const char* dump;
        bool noZero;
        const char* text;
    };
    const Case cases[] = {
        {"fsdump_arvexa4.xml", false, "fsdump_arvexa4.txt"},
        {"fsdump_arvexa4.xml", true, "fsdump_arvexa4_no_zero.txt"},
        {"fsdump_arvexa6dx.xml", false, "fsdump_arvexa6dx.txt"},
        {"fsdump_arvexa6dx.xml", true, "fsdump_arvexa6dx_no_zero.txt"},
    };
    // Each dump is loaded afresh for both settings, so the two listings share no state.
    for (const Case& c : cases) {
        EXPECT_EQ(readGolden(c.text), listing(c.dump, c.noZero)) << c.text;
    }
}
