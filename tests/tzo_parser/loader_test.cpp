/*
 * Checks loading from real files: how includes are found, skipped and limited, how failures are
 * located, and how collected problems are kept. The fixture gives each test a temporary directory;
 * tests write their descriptions there with write and pass the returned path to load, a short form
 * of Tzo::load. They then examine the Tzo object for its nodes, include records, last error and
 * collected messages. The closing test drives TzoParser directly on a text instead of going
 * through a file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/tzo_parser/tzo_test_util.h"
#include "tzo_parser/tzo_parser.h"

using namespace tzotest;
namespace fs = std::filesystem;

namespace {

// A small complete node. Files that should load need at least one node, because a project without
// nodes is refused.
const char kNodeA[] = "<node name=\"a\" size=\"0x4.0\"><field name=\"f\" offset=\"0\" size=\"0x4.0\"/></node>";

// GoogleTest creates a new fixture object for each test, so tests share neither the directory nor
// the files in it.
class TzoLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tzo_load_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Takes a path relative to the test directory, creates missing parent directories and returns
    // the full path, which is what messages and include records are compared with.
    std::string write(const std::string& rel, const std::string& text)
    {
        fs::path p = fs::path(dir) / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a load reads it.
        std::ofstream(p) << text;
        return p.string();
    }

    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path);
        // istreambuf_iterator copies the bytes as they are, line ends included. A file that can't
        // be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool load(Tzo& t, const std::string& file, const std::string& includePath = "", const std::string& includeDir = "",
              bool collect = false, const std::string& log = "")
    {
        return t.load(file, false, nullptr, false, includePath, includeDir, false, collect, log);
    }

    // Has no trailing slash, so tests add "/" themselves.
    std::string dir;
};

TEST_F(TzoLoad, MissingAndEmptyFiles)
{
    Tzo t;
    std::string log = dir + "/parse.log";
    EXPECT_FALSE(load(t, dir + "/none.tzo", "", "", false, log));
    EXPECT_EQ(t.getLastError(), "Can't open file (" + dir + "/none.tzo) for reading: No such file or directory");
    // The log line is written before the file is opened, so a missing file appears in the log too.
    EXPECT_EQ(readAll(log), "Opening " + dir + "/none.tzo\n");

    Tzo e;
    std::string empty = write("empty.tzo", "");
    EXPECT_FALSE(load(e, empty));
    // Just the start is compared; the rest of the message is a reason that this test doesn't pin
    // down.
    EXPECT_EQ(e.getLastError().rfind("Failed to read file (" + empty + "): ", 0), 0u) << e.getLastError();

    Tzo l;
    // The description is fine here. The load fails because the log file can't be created in a
    // directory that doesn't exist.
    EXPECT_FALSE(load(l, write("ok.tzo", doc(kNodeA)), "", "", false, dir + "/no/such/dir/log"));
    EXPECT_EQ(l.getLastError().rfind("Can't open file (" + dir + "/no/such/dir/log) for writing: ", 0), 0u);
}

TEST_F(TzoLoad, MainFileAndIncludes)
{
    // The file includes itself first. Include records are keyed by base name and main.tzo is
    // already recorded, so this include is skipped instead of recursing.
    std::string main =
        write("dir/main.tzo", doc(std::string("<include file=\"main.tzo\"/><include file=\"sub.tzo\"/>") +
                                  "<include file=\"other/sub.tzo\"/>" + kNodeA));
    write("dir/sub.tzo", doc("<node name=\"s1\" size=\"4\"><field name=\"x\" size=\"4\"/></node>"));
    write("dir/other/sub.tzo", doc("<node name=\"s2\" size=\"4\"><field name=\"x\" size=\"4\"/></node>"));
    Tzo t;
    std::string log = dir + "/parse.log";
    ASSERT_TRUE(load(t, main, "", "", false, log)) << t.getLastError();
    // No include path was passed; the directory of the main file is added by the load, and that is
    // how sub.tzo is found.
    EXPECT_EQ(t.includePaths, (StringVector{dir + "/dir"}));
    EXPECT_EQ(t.includedFiles.at("main.tzo").includedFromFile, "ROOT");
    EXPECT_EQ(t.includedFiles.at("sub.tzo").fullPath, dir + "/dir/sub.tzo");
    EXPECT_EQ(t.includedFiles.at("sub.tzo").includedFromFile, main);
    EXPECT_EQ(t.includedFiles.at("sub.tzo").includedFromLine, 2);
    EXPECT_TRUE(t.nodesMap.count("s1"));
    EXPECT_FALSE(t.nodesMap.count("s2"));  // same base name: skipped
    // Two lines for three include tags: skipped files are never opened.
    EXPECT_EQ(readAll(log), "Opening " + main + "\nOpening " + dir + "/dir/sub.tzo\n");
}

TEST_F(TzoLoad, IncludePathsAndDirectories)
{
    write("p1/x.tzo", doc("<node name=\"x\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    write("p2/sub.tzo", doc("<node name=\"sub\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    std::string main = write("main.tzo", doc(std::string("<include file=\"sub.tzo\"/>") + kNodeA));
    Tzo t;
    // Search directories are separated by ";". p1 exists but has no sub.tzo, so the search goes on
    // to p2.
    ASSERT_TRUE(load(t, main, dir + "/p1;" + dir + "/p2")) << t.getLastError();
    EXPECT_EQ(t.includedFiles.at("sub.tzo").fullPath, dir + "/p2/sub.tzo");

    write("inc/a.tzo", doc("<node name=\"ia\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    write("inc/b.txt", doc("<node name=\"ib\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    write("inc/c.tzo/d.tzo", doc("<node name=\"ic\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    Tzo d;
    ASSERT_TRUE(load(d, write("m2.tzo", doc(kNodeA)), "", dir + "/inc")) << d.getLastError();
    // From an include directory, files ending in .tzo directly inside it are loaded. b.txt has
    // another ending, and c.tzo is itself a directory, so d.tzo below it isn't reached.
    EXPECT_TRUE(d.nodesMap.count("ia"));
    EXPECT_FALSE(d.nodesMap.count("ib"));
    EXPECT_FALSE(d.nodesMap.count("ic"));
    // The file came from the directory argument and not from an include tag, so there is no line
    // to record.
    EXPECT_EQ(d.includedFiles.at("a.tzo").includedFromLine, -1);
}

TEST_F(TzoLoad, IncludeFailuresAreLocated)
{
    std::string main = write("main.tzo", doc(std::string(kNodeA) + "\n<include file=\"gone.tzo\"/>"));
    Tzo t;
    EXPECT_FALSE(load(t, main));
    EXPECT_EQ(t.getLastError(), "Can't find the file: gone.tzo in file: " + main + " at line: 3 column: 0");

    // A failure inside an included file keeps the nested file's location; the
    // exception travels through both XML readers without unwinding their frames.
    write("bad.tzo", doc("\n\n<bogus/>"));
    std::string outer = write("outer.tzo", doc(std::string("<include file=\"bad.tzo\"/>") + kNodeA));
    Tzo n;
    EXPECT_FALSE(load(n, outer));
    EXPECT_EQ(n.getLastError(), "Unsupported tag: bogus in file: " + dir + "/bad.tzo at line: 4 column: 0");
    // The include stands before node a in outer.tzo, so a missing a shows that nothing after the
    // failing include was read.
    EXPECT_FALSE(n.nodesMap.count("a"));  // the including parse stopped
}

// A chain of includes far deeper than any description ends with a clear error,
// not an exhausted stack; one at the limit loads.
TEST_F(TzoLoad, IncludeChainsHaveADepthLimit)
{
    // Writes files numbered from 0, where each one but the last includes its successor, and
    // returns the path of the first.
    auto chain = [&](const std::string& prefix, int files) {
        for (int i = 0; i < files; ++i) {
            const std::string next =
                i + 1 < files ? "<include file=\"" + prefix + std::to_string(i + 1) + ".tzo\"/>" : "";
            write(prefix + std::to_string(i) + ".tzo",
                  doc(next + "<node name=\"" + prefix + std::to_string(i) + "\" size=\"4\"/>"));
        }
        return dir + "/" + prefix + "0.tzo";
    };
    Tzo ok;
    // The main file isn't counted as an include, so a limit of 64 levels allows 65 files, numbered
    // 0 to 64. In the deep chain, the refused include is number 65.
    EXPECT_TRUE(load(ok, chain("ok", kMaxIncludeDepth + 1))) << ok.getLastError();
    EXPECT_EQ(ok.nodesMap.size(), (size_t)kMaxIncludeDepth + 1);
    Tzo deep;
    EXPECT_FALSE(load(deep, chain("deep", 3000)));
    const std::string want =
        "Include nesting deeper than 64 levels: file " + dir + "/deep65.tzo included from " + dir + "/deep64.tzo";
    EXPECT_EQ(deep.getLastError().substr(0, want.size()), want) << deep.getLastError();
}

TEST_F(TzoLoad, CollectedProblemsBelongToOneLoad)
{
    std::string bad = write(
        "bad.tzo", doc(std::string(kNodeA) + "<foo/><enum name=\"e\" value=\"1\"/><node name=\"b\" size=\"4\"/>"));
    Tzo first;
    // Collecting lets the parse reach the end of the file, but the load still returns false when
    // problems were found.
    EXPECT_FALSE(load(first, bad, "", "", true));
    ASSERT_EQ(first.tzoExceptionMap["FATAL"].size(), 1u);
    ASSERT_EQ(first.tzoExceptionMap["ERROR"].size(), 1u);
    EXPECT_EQ(first.tzoExceptionMap["FATAL"].front(), "Unsupported tag: foo, in file: \"" + bad + "\" line: 2");
    EXPECT_TRUE(first.nodesMap.count("b"));  // the parse went on after the report

    // A later collecting load of a clean file passes and gets no earlier messages.
    Tzo second;
    // Uses a second Tzo while the first still holds its messages; a list shared between objects
    // would make this load fail.
    EXPECT_TRUE(load(second, write("good.tzo", doc(kNodeA)), "", "", true)) << second.getLastError();
    EXPECT_TRUE(second.tzoExceptionMap.empty());

    // A text load after a collecting load still stops at its first problem.
    Loaded text = loadText(doc(std::string(kNodeA) + "<foo/>"));
    EXPECT_FALSE(text.ok);
}

TEST_F(TzoLoad, ParserSwitchedToCollectingGoesOnAfterProblems)
{
    const std::string text = doc(std::string(kNodeA) + "<foo/><bar/><node name=\"b\" size=\"4\"/>");
    Tzo stopped;
    TzoParser first("", &stopped, false, nullptr, false, "", false);
    EXPECT_FALSE(first.loadFromString(text.c_str()));

    Tzo collecting;
    TzoParser parser("", &collecting, false, nullptr, false, "", false);
    // Has to be called before loadFromString, since it decides whether the parse stops at the
    // first problem.
    parser.setAllowMultipleExceptionsTrue();
    // Here the result stays true despite two problems, unlike Tzo::load in collecting mode, so
    // callers have to look at collected().
    EXPECT_TRUE(parser.loadFromString(text.c_str())) << parser.getError();
    EXPECT_EQ(parser.collected().getNumberOfExceptions(), 2);
    EXPECT_TRUE(collecting.nodesMap.count("b"));
}

}  // namespace
