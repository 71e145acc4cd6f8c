// Every record printer of the flow-steering listing, over pseudo-random records of
// each kind and every entry type and format, prints byte for byte the text recorded
// from the listing before it walked the generated layout tables. The recorded dumps
// hold only some records; this covers the others too.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/udump/fsdump/record_printers_listing.h"

namespace {

std::string recorded(const std::string& name)
{
    const char* dir = getenv("VANTREL_GOLDEN_DIR");
    std::ifstream in(std::string(dir ? dir : "golden") + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RecordPrinters, PrintWhatWasRecorded)
{
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ASSERT_NE(f, nullptr);
    record_printers::write_listing(f);
    fclose(f);
    const std::string out(text, len);
    free(text);
    const std::string want = recorded("fsdump_record_printers.txt");
    ASSERT_FALSE(want.empty());
    // Compare line by line first so a difference names its record.
    std::istringstream got_lines(out), want_lines(want);
    std::string got_line, want_line, record;
    for (int line = 1; std::getline(want_lines, want_line); ++line) {
        if (want_line.rfind("== ", 0) == 0) {
            record = want_line;
        }
        ASSERT_TRUE(std::getline(got_lines, got_line)) << "listing ends before line " << line;
        ASSERT_EQ(got_line, want_line) << "line " << line << " under " << record;
    }
    EXPECT_EQ(out, want);
}

}  // namespace
