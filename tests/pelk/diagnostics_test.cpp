// The device libraries' one way out for diagnostics: each text goes whole to its
// stream and, when the program exports the host's hook (this test program stands
// for the host and does), the same text goes to the host's log.
#include <errno.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/pelk_ul/pelk_diag.h"

namespace {

std::vector<std::string> g_logged;

std::string contents(FILE* f)
{
    std::string out;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) {
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

extern "C" void vantrel_host_library_line(const char* line)
{
    g_logged.push_back(line);
}

namespace {

// Up to the line buffer's size and past it: a long text (a path, a register
// description) is never cut. The host's log takes it line by line, since it
// stamps each line it is given.
TEST(Diagnostics, EachTextGoesWholeToItsStreamAndLineByLineToTheHostLog)
{
    const std::string a(4607, 'a'), b(4608, 'b'), longest(20000, 'c');
    const struct {
        std::string text;
        std::vector<std::string> logged;
    } cases[] = {
        {"-E- short\n", {"-E- short"}},
        {a + "\n", {a}},
        {b, {b}},
        {"-E- " + longest + "\n", {"-E- " + longest}},
        {"\n-W- Array field size is not 32 bit aligned.\n", {"-W- Array field size is not 32 bit aligned."}},
        {"first\n\nsecond\r\nthird", {"first", "second\r", "third"}},
        {"\n", {}},
    };
    for (const auto& c : cases) {
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        g_logged.clear();
        pelk_diag(f, "%s", c.text.c_str());
        EXPECT_EQ(contents(f), c.text) << c.text.size() << " bytes";
        EXPECT_EQ(g_logged, c.logged) << c.text.size() << " bytes";
        fclose(f);
    }
}

TEST(Diagnostics, SystemErrorTextKeepsErrno)
{
    g_logged.clear();
    errno = ENOENT;
    pelk_diag_errno("open map");
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "open map: No such file or directory");
}

}  // namespace
