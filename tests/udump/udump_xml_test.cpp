/*
 * Tests the dump document: building it from sections, looking up data by inputs, writing it as
 * text and parsing it back. One sample document, built out of order on purpose, feeds most tests,
 * and its text is compared with a stored reference file. The same reference is then loaded and
 * written again, so writer and parser are held to one format. The remaining tests pin the error
 * messages, including the position at which parsing stopped.
 */
#include <gtest/gtest.h>

#include "tests/udump/udump_error_of.h"

#include "tests/backend/common/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "udump/udump_exception.h"
#include "udump/udump_xml.h"

using namespace udump;

namespace {

// Without the environment variable the path is relative, so the tests must then run from the
// directory that holds "golden".
std::string golden(const std::string& name)
{
    const char* dir = getenv("VANTREL_GOLDEN_DIR");
    return readFile(std::string(dir ? dir : "golden") + "/" + name);
}

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Byte i holds i modulo 256, so a misplaced or missing byte shows in a comparison.
std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i);
    return out;
}

// Sections added out of name order, inputs out of name order, one key added again,
// and data of 24, 6, 12, 0, 8 and 4 bytes.
UDumpXml sampleDocument()
{
    // The insertion order differs from the sorted order, so the written text shows whether the
    // document orders its sections and entries itself.
    UDumpXml doc;
    InputStrings phyA = {{"PF", "1"}, {"Counter Type", "0"}};
    doc.addData("PhyUC", 1, 2, phyA, counting(16), true);
    EXPECT_EQ(phyA.front().first, "Counter Type");  // sorted in place
    InputStrings cr = {{"section", "crspace"}};
    doc.addData("CrSpace", 1, 0, cr, counting(24), true);
    InputStrings none;
    // Six bytes don't fill a second group of four, which covers the short last group; the empty
    // inputs cover an entry without attributes.
    doc.addData("Fsdump", 1, 0, none, bytes({0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}), true);
    InputStrings x1 = {{"x", "1"}};
    doc.addData("Fsdump", 1, 0, x1, bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}), true);
    InputStrings x2 = {{"x", "2"}};
    // Empty data still makes an entry, and the lookup test counts it.
    doc.addData("Fsdump", 1, 0, x2, {}, true);
    InputStrings phyB = {{"PF", "0"}, {"Counter Type", "0"}};
    doc.addData("PhyUC", 1, 2, phyB, bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}), true);
    InputStrings phyAgain = {{"PF", "1"}, {"Counter Type", "0"}};
    // These inputs equal those of phyA, so the four bytes replace its sixteen and no second entry
    // appears.
    doc.addData("PhyUC", 1, 2, phyAgain, bytes({1, 2, 3, 4}), true);
    return doc;
}

}  // namespace

TEST(UDumpXml, WritesTheDumpFileByteForByte)
{
    EXPECT_EQ(sampleDocument().toString(DeviceArvexa4), golden("dump_document.xml"));
}

TEST(UDumpXml, EmptyDocumentAndUnknownDevice)
{
    EXPECT_EQ(UDumpXml().toString(DeviceUnknown),
              "<VrqaDump device=\"Unknown Device\" version=\"1.0\">\n</VrqaDump>\n");
    // An id without a name gets the same text as DeviceUnknown instead of an error.
    EXPECT_EQ(UDumpXml().toString(static_cast<dm_dev_id_t>(99)),
              "<VrqaDump device=\"Unknown Device\" version=\"1.0\">\n</VrqaDump>\n");
}

TEST(UDumpXml, DataKeysAndLookups)
{
    UDumpXml doc = sampleDocument();
    // The inputs are given out of order and still match, because keys are built from sorted
    // inputs.
    InputStrings q = {{"PF", "1"}, {"Counter Type", "0"}};
    EXPECT_EQ(doc.getData("PhyUC", q), bytes({1, 2, 3, 4}));
    // Keys use lower case, put an underscore for a blank and end each pair with a comma, so
    // "Counter Type" becomes "counter_type=0,".
    EXPECT_EQ(UDumpXml::dataKey(q), "counter_type=0,pf=1,");
    EXPECT_EQ(doc.getUDumpVersion("PhyUC"), std::make_pair(1, 2));
    // An absent section reports version 1.0 and doesn't throw, so this call can't tell whether a
    // section exists.
    EXPECT_EQ(doc.getUDumpVersion("Absent"), std::make_pair(1, 0));
    InputStrings none;
    EXPECT_EQ(errorOf([&] { doc.getData("Absent", none); }), "Can't find udump (Absent)");
    InputStrings other = {{"x", "9"}};
    EXPECT_EQ(errorOf([&] { doc.getData("Fsdump", other); }), "Can't find data section for the given inputs: x=9,");
    // Counts the entry without inputs, x=1 and x=2, whose data is empty.
    EXPECT_EQ(doc.getValidInputs("Fsdump").size(), 3u);
    doc.removeUDump("Fsdump");
    EXPECT_TRUE(doc.getValidInputs("Fsdump").empty());
}

// The listing is a debugging aid: it goes to standard error, never to the host's
// response channel.
TEST(UDumpXml, PrintListsTheDocumentOnStandardError)
{
    UDumpXml doc;
    InputStrings cr = {{"section", "crspace"}};
    doc.addData("CrSpace", 1, 0, cr, counting(6), true);
    // Both streams are captured before the call, so output on the wrong one is caught as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    doc.print();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Four bytes go on a row, so six bytes give one full row and one of two.
    EXPECT_EQ(err, "Udump: CrSpace\n\t input(section=crspace,)\n\t\t00 01 02 03\n\t\t04 05\n\n");
}

TEST(UDumpXml, SaveWritesTheTextAndReportsFailures)
{
    TempDir dir;
    const std::string file = dir / "doc.xml";
    UDumpXml doc = sampleDocument();
    doc.save(file, DeviceArvexa4);
    EXPECT_EQ(readFile(file), golden("dump_document.xml"));
    // The parent directories don't exist and save doesn't create them, so opening fails and the
    // system's reason ends the message.
    const std::string missing = dir / "no/such/doc.xml";
    EXPECT_EQ(errorOf([&] { doc.save(missing, DeviceArvexa4); }),
              "Failed to open file \"" + missing + "\" for writing: No such file or directory");
    // A full device: the short write is reported, never taken as success.
    if (access("/dev/full", W_OK) == 0) {
        // This device can be opened but refuses data for lack of space, which separates a write
        // failure from an open failure. It isn't present on every system, hence the access check.
        EXPECT_EQ(errorOf([&] { doc.save("/dev/full", DeviceArvexa4); }),
                  "Failed to write to file: No space left on device");
    }
}

TEST(UDumpXml, ReadsItsOwnFileBack)
{
    UDumpXml back;
    back.loadFromString(golden("dump_document.xml"));
    EXPECT_EQ(back.getDevID(), DeviceArvexa4);
    // Identical text after loading and writing shows that order, versions, input names and data
    // all survive the round trip.
    EXPECT_EQ(back.toString(back.getDevID()), golden("dump_document.xml"));
    // Lower-case names with underscores find entries added as "Counter Type" and "PF", because
    // both spellings give the same key.
    InputStrings q = {{"counter_type", "0"}, {"pf", "0"}};
    EXPECT_EQ(back.getData("PhyUC", q), bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));

    UDumpXml numeric;
    // The device may be given as a number, hexadecimal digits may mix cases, and both version
    // attributes may be left out. Data without attributes is found under empty inputs.
    numeric.loadFromString("<VrqaDump device=\"0x14\"><udump name=\"a\"><data>0a0B</data></udump></VrqaDump>");
    EXPECT_EQ(numeric.getDevID(), DeviceArvexa6);
    InputStrings none;
    EXPECT_EQ(numeric.getData("a", none), bytes({0x0a, 0x0b}));
}

TEST(UDumpXml, ReadBackErrorsNameTheProblemAndPosition)
{
    // Lines count from 1 and columns restart on each line. The first tag is 24 characters long,
    // giving column 24. Bad data is reported after its closing tag: 27 + 16 + 6 characters of
    // opening tags, 3 of data and 7 of closing tag make 59. Repeated inputs are reported already
    // at the second opening tag, column 76, before its data is read.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<VrqaDump version=\"1.0\"></VrqaDump>",
         "Missing device type attribute in VrqaDump tag at line: 1 column: 24"},
        {"<VrqaDump device=\"Nope\"></VrqaDump>", "Failed to parse device id: Nope at line: 1 column: 24"},
        {"<VrqaDump device=\"Arvexa4\" version=\"2.0\"></VrqaDump>",
         "Unsupported file version \"2.0\" at line: 1 column: 41"},
        {"<VrqaDump device=\"Arvexa4\" version=\"x\"></VrqaDump>", "Bad UDump Version: x at line: 1 column: 39"},
        {"<udump name=\"a\"/>", "udump element must be sub element of VrqaDump at line: 1 column: 17"},
        {"<VrqaDump device=\"Arvexa4\">\n<udump name=\"a\"></udump></VrqaDump>",
         "Empty udump element, missing data section at line: 2 column: 24"},
        {"<VrqaDump device=\"Arvexa4\"><udump name=\"a\"><data>abc</data></udump></VrqaDump>",
         "Bad data length, must be even, data: abc at line: 1 column: 59"},
        {"<VrqaDump device=\"Arvexa4\"><udump name=\"a\"><data>zz</data></udump></VrqaDump>",
         "Bad data, can't be converted to integer: (zz) at line: 1 column: 58"},
        {"<VrqaDump device=\"Arvexa4\"><udump name=\"a\"><data x=\"1\">00</data><data x=\"1\">00</data>"
         "</udump></VrqaDump>",
         "The same inputs are given twice at line: 1 column: 76"},
        {"<VrqaDump device=\"Arvexa4\"><other/></VrqaDump>", "Unsupported tag: \"other\" at line: 1 column: 35"},
        {"<VrqaDump device=\"Arvexa4\">", "XML parsing issues: no element found at line: 1 column: 27"},
    };
    // The position is where the parser stopped: the end of the offending tag.
    for (const auto& c : cases) {
        // A new document for each case keeps what a failed load left behind out of the next one.
        UDumpXml doc;
        EXPECT_EQ(errorOf([&] { doc.loadFromString(c.text); }), c.message) << c.text;
    }
    UDumpXml doc;
    // A file that can't be opened never reaches the parser, so this message carries no line or
    // column.
    EXPECT_EQ(errorOf([&] { doc.load("/nonexistent/dump.xml"); }),
              "Can't open file (/nonexistent/dump.xml) for reading: No such file or directory");
}
