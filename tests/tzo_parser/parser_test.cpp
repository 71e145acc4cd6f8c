/*
 * Checks how description text is turned into nodes, fields and settings, and which messages bad
 * input gives. The first tests call static TzoParser helpers for the bytes.bits notation and for
 * names. The later ones build a document, load it from memory with loadText and read the resulting
 * nodes through node, fieldList and condList. Many errors are compared by their start, because a
 * position and a note about the array byte order can follow.
 */
#include <gtest/gtest.h>

#include "tests/tzo_parser/tzo_test_util.h"
#include "tzo_parser/tzo_parser.h"

using namespace tzotest;

namespace {

// Added to the end of many messages when the project doesn't set big_endian_arr. Tests that
// compare the whole message need it; those that compare the start don't.
const char kLittleNote[] = "\nNOTE: this project is configured to work with: \"Little Endian Arrays\"";

TEST(TzoNotation, SizesAndOffsets)
{
    // The part before the dot counts bytes and the part after it bits, so the result is bytes * 8
    // + bits: "0x4.8" is 4 * 8 + 8 = 40. Without a dot the number is bytes, and a missing part
    // counts as 0. A leading 0 means octal, so "010" is 8 bytes or 64 bits.
    const std::pair<const char*, u32> cases[] = {
        {"0x10.0", 128}, {"0x4.0", 32}, {"0x4.8", 40}, {".16", 16},   {"4", 32},      {"4.", 32},
        {"0x.8", 8},     {"010", 64},   {"", 0},       {"0X4.8", 40}, {"0x0.31", 31},
    };
    for (const auto& c : cases) {
        // addr2int changes its argument, so it needs a std::string variable and can't take the
        // literal.
        std::string text = c.first;
        EXPECT_EQ(TzoParser::addr2int(text), c.second) << c.first;
    }
    std::string three = "1.2.3";
    try {
        TzoParser::addr2int(three);
        // Reached when no exception was thrown; without it a missing error would pass the test.
        ADD_FAILURE();
    } catch (const TzoException& e) {
        EXPECT_EQ(e.what_s(), "Failed to retrieve integer from string: Invalid size: 1.2.3");
    }
    std::string bad = "ZZ";
    try {
        TzoParser::addr2int(bad);
        ADD_FAILURE();
    } catch (const TzoException& e) {
        // For text that isn't a number the message ends after the colon, unlike the case above,
        // where the reason and the text follow.
        EXPECT_EQ(e.what_s(), "Failed to retrieve integer from string: ");
    }
    EXPECT_EQ(bad, "zz");  // lower-cased in place
}

// Both parts read as strtoul reads them, at the edges of the 64-bit range too.
TEST(TzoNotation, FullWidthSizes)
{
    const u_int64_t kMax = ~(u_int64_t)0;
    // Byte counts that no longer fit after the multiplication by 8 give the largest 64-bit value
    // instead of wrapping. 2^60 bytes are 2^63 bits and fit; 2^61 bytes would be 2^64 and give
    // kMax. "-1" is read as the largest unsigned number and so ends at kMax as well. The bit part
    // follows the same number bases: in "0x1.012" it is octal 12, so the result is 8 + 10 = 18.
    const std::pair<const char*, u_int64_t> cases[] = {
        {"0xfffffffffffffff", 0x7ffffffffffffff8ull},
        {"0x1000000000000000", 1ull << 63},
        {"0x2000000000000000", kMax},
        {"1000000000000000000", 8000000000000000000ull},
        {"10000000000000000000", kMax},
        {"0x00000000000000004.1", 33},
        {"007", 56},
        {" 4", 32},
        {"+4", 32},
        {"-1", kMax},
        {".0x10", 16},
        {"0x1.012", 18},
        {"0xA.0", 80},
        {"0x", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        EXPECT_EQ(TzoParser::addr2int64(text), c.second) << c.first;
    }
    // Anything left over after the number is refused. "08" fails because 8 isn't an octal digit,
    // and "1 " because of the trailing blank, although a leading blank is accepted above.
    for (const char* bad : {"4x", "0x4.z", "08", "1 ", "0x.-"}) {
        std::string text = bad;
        EXPECT_THROW(TzoParser::addr2int64(text), TzoException) << bad;
    }
}

TEST(TzoNotation, Checks)
{
    // A name may start with a digit but can't consist of digits alone, and brackets are accepted
    // around a number, not around letters.
    for (const char* ok : {"a1", "_x", "arr[3]", "1abc"}) {
        EXPECT_TRUE(TzoParser::checkSpecialChars(ok)) << ok;
    }
    for (const char* bad : {"123", "a-b", "a.b", "arr[x]"}) {
        EXPECT_FALSE(TzoParser::checkSpecialChars(bad)) << bad;
    }
    EXPECT_TRUE(TzoParser::checkHEXFormat("0x10.0"));
    EXPECT_TRUE(TzoParser::checkHEXFormat("4.8"));
    EXPECT_FALSE(TzoParser::checkHEXFormat("4.z"));
    // Looks at the bit part, which has to stay within one 32-bit word: 31 is the last valid value
    // and 32 already counts as too big. Without a dot there is nothing to exceed.
    EXPECT_TRUE(TzoParser::checkBigger32("0x0.32"));
    EXPECT_FALSE(TzoParser::checkBigger32("0x0.31"));
    EXPECT_FALSE(TzoParser::checkBigger32("0x4"));
    // A backslash followed by a semicolon stands for a line break in descriptions, also at the
    // very end of the text.
    EXPECT_EQ(TzoParser::descXmlToNative("a\\;b\\;"), "a\nb\n");
}

TEST(TzoParserVersion, RootElement)
{
    const char* body = "<node name=\"a\" size=\"0x4.0\"><field name=\"f\" offset=\"0x0.0\" size=\"0x4.0\"/></node>";
    // versionOrError has two meanings: the stored version when ok is true, otherwise the start of
    // the error message.
    struct Case {
        const char* start;
        bool ok;
        const char* versionOrError;
    };
    // The version is stored in a normalised form: "1.0" becomes "1", and a root element without
    // the attribute counts as version 1.
    const Case cases[] = {
        {"<NodesDefinition>", true, "1"},
        {"<NodesDefinition version=\"1.0\">", true, "1"},
        {"<NodesDefinition version=\"2\">", true, "2"},
        {"<NodesDefinition version=\"3\">", false,
         "Requested Tzo Version (3) is not supported. Supporting only version 1 or 2"},
        {"<NodesDefinition version=\"2\" x=\"1\">", false,
         "\"NodesDefinition\" tag can only have \"version\" attribute and only once"},
    };
    for (const Case& c : cases) {
        // The document is put together by hand because the start tag of the root element is what
        // varies; doc supplies its own.
        Loaded l = loadText(std::string(c.start) + body + "</NodesDefinition>");
        EXPECT_EQ(l.ok, c.ok) << c.start;
        if (c.ok) {
            EXPECT_EQ(l.tzo->version, c.versionOrError);
        } else {
            EXPECT_EQ(l.error().rfind(c.versionOrError, 0), 0u) << l.error();
        }
    }
}

TEST(TzoParserText, EmptyUnfinishedAndUnsupported)
{
    Loaded empty = loadText("");
    EXPECT_FALSE(empty.ok);
    // Empty text isn't reported as an XML problem. It gets as far as the check that at least one
    // node was found.
    EXPECT_EQ(empty.error(), "Empty project, no nodes were found");

    // No closing tag of the root element: node a is complete and loads.
    Loaded open =
        loadText("<NodesDefinition><node name=\"a\" size=\"0x4.0\"><field name=\"f\" size=\"0x4.0\"/></node>");
    EXPECT_TRUE(open.ok) << open.error();
    EXPECT_NE(node(open, "a"), nullptr);

    Loaded foo = loadText("<foo/>");
    EXPECT_FALSE(foo.ok);
    EXPECT_EQ(foo.error(), std::string("Unsupported tag: foo in file: \"STRING\" at line: 1 column: 0") + kLittleNote);

    // The node inside the RCSheaders element is read as if it stood directly below the root.
    Loaded rcs =
        loadText(doc("<RCSheaders><node name=\"a\" size=\"4\"><field name=\"f\" size=\"4\"/></node></RCSheaders>"));
    EXPECT_TRUE(rcs.ok) << rcs.error();

    // The closing field tag meets an open node element, so the XML reader itself stops; its
    // message is passed on with the position added.
    Loaded xml = loadText("<NodesDefinition><node name=\"a\" size=\"4\"></field></NodesDefinition>");
    EXPECT_FALSE(xml.ok);
    EXPECT_EQ(xml.error().rfind("XML parsing issues: mismatched tag in file: \"STRING\" at line: 1", 0), 0u)
        << xml.error();
}

TEST(TzoParserFields, OffsetsDescriptionsAndRoot)
{
    Loaded l = loadText(doc(
        "<node name=\"root\" size=\"0x8.0\"><field name=\"top\" offset=\"0\" size=\"0x8.0\" subnode=\"top\"/></node>"
        "<node name=\"top\" size=\"0x8.0\" descr=\"a\\;b\">"
        "<field name=\"a\" size=\".8\"/><field name=\"b\" size=\".8\"/><field name=\"c\" offset=\"0x4.0\" "
        "size=\"0x4.0\"/>"
        "</node>"));
    ASSERT_TRUE(l.ok) << l.error();
    // rootNode is not the node called "root" but the subnode that its field refers to.
    EXPECT_EQ(l.tzo->rootNode, "top");
    TzoNode* top = node(l, "top");
    EXPECT_EQ(top->desc, "a\nb");
    // A field without an offset starts where the one before it ends: a at 0, then b at 8. c has
    // its own offset, byte 4, which is bit 32.
    EXPECT_EQ(fieldList(top), "a@0:8 b@8:8 c@32:32");
    EXPECT_EQ(top->fileName, "\"STRING\"");
    // The attribute keeps the text as written, besides the offset in bits held by the field.
    EXPECT_EQ(top->fields[2]->attrs.at("offset"), "0x4.0");
}

// One node with holes: fields and nodeSize go into the node element, and expected is the field
// list after the holes have been filled.
struct GapCase {
    const char* fields;
    const char* nodeSize;
    const char* expected;
};

TEST(TzoParserFields, ReservedGaps)
{
    // A hole that starts or ends inside a 32-bit word is cut at word borders. From bit 8 to 72
    // this gives 24 bits up to the border at 32, one whole word, and 8 bits of the next. Whole
    // words in the middle stay together as one field, such as 32:96 in the last case. Space after
    // the last field is filled as well: in the first case b ends at 32 and the node at 64.
    const GapCase cases[] = {
        {"<field name=\"a\" offset=\"0\" size=\".8\"/><field name=\"b\" offset=\".16\" size=\".16\"/>", "0x8.0",
         "a@0:8 reserved@8:8 b@16:16 reserved@32:32"},
        // gap from bit 8 to bit 72
        {"<field name=\"a\" offset=\"0\" size=\".8\"/><field name=\"b\" offset=\"0x9.0\" size=\".24\"/>", "0xc.0",
         "a@0:8 reserved@8:24 reserved@32:32 reserved@64:8 b@72:24"},
        // gap from 0 to 96 stays one field
        {"<field name=\"b\" offset=\"0xc.0\" size=\"0x4.0\"/>", "0x10.0", "reserved@0:96 b@96:32"},
        // gap from 16 to 48
        {"<field name=\"a\" offset=\"0\" size=\".16\"/><field name=\"b\" offset=\"0x6.0\" size=\".16\"/>", "0x8.0",
         "a@0:16 reserved@16:16 reserved@32:16 b@48:16"},
        // gap from 8 to 136: head, whole words, tail
        {"<field name=\"a\" offset=\"0\" size=\".8\"/><field name=\"b\" offset=\"0x11.0\" size=\".24\"/>", "0x14.0",
         "a@0:8 reserved@8:24 reserved@32:96 reserved@128:8 b@136:24"},
    };
    for (const GapCase& c : cases) {
        // The second argument of loadText asks for reserved fields to be added. Without it the
        // holes stay, as the field lists of other tests show.
        Loaded l =
            loadText(doc(std::string("<node name=\"n\" size=\"") + c.nodeSize + "\">" + c.fields + "</node>"), true);
        ASSERT_TRUE(l.ok) << l.error();
        EXPECT_EQ(fieldList(node(l, "n")), c.expected);
    }
}

TEST(TzoParserFields, Overlaps)
{
    Loaded l =
        loadText(doc("<node name=\"n\" size=\"0x4.0\"><field name=\"a\" offset=\"0\" size=\".8\"/>"
                     "<field name=\"b\" offset=\"0\" size=\".8\"/></node>"));
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error().rfind("Field: b 0x0.0:8 overlaps with Field: a 0x0.0:8 in file: \"STRING\" at line: 2", 0), 0u)
        << l.error();
    // The same two fields at the same bits are accepted once the node is a union, since union
    // members share their space.
    Loaded u =
        loadText(doc("<node name=\"n\" size=\"0x4.0\" attr_is_union=\"1\"><field name=\"a\" offset=\"0\" "
                     "size=\".8\"/><field name=\"b\" offset=\"0\" size=\".8\"/></node>"));
    EXPECT_TRUE(u.ok) << u.error();
    EXPECT_TRUE(node(u, "n")->isUnion);
}

// Lines are counted as the XML reader counts them: "\n", "\r\n" and a lone "\r"
// each end one, also inside an attribute value.
TEST(TzoParserText, LineNumbersForEveryLineBreak)
{
    // The number is how many lines the break ends. "\r\n" is a single break, while "\r\r\n" is a
    // lone "\r" followed by "\r\n", and "\n\r" is two separate breaks.
    const std::pair<const char*, int> breaks[] = {{"\n", 1}, {"\r\n", 1}, {"\r", 1}, {"\r\r\n", 2}, {"\n\r", 2}};
    for (const auto& b : breaks) {
        const std::string br = b.first;
        const int k = b.second;
        const std::string head = "<NodesDefinition>" + br + "<node name=\"a\" size=\"4\" descr=\"one" + br + "two\">" +
                                 br + "<field name=\"f\" size=\"4\"/></node>" + br + "<node name=\"b\" size=\"4\">" +
                                 br;
        Loaded uneven =
            loadText(head + "<field name=\"x\" offset=\"0\" size=\".8\" low_bound=\"0\" high_bound=\"4\"/>" +
                     "</node>" + br + "</NodesDefinition>");
        // Node a was complete before the error further down, so it is present even though the load
        // failed.
        ASSERT_NE(node(uneven, "a"), nullptr);
        // The line of a node is that of its start tag's beginning; the break inside descr comes
        // later and doesn't move it.
        EXPECT_EQ(node(uneven, "a")->lineNumber, 1 + k) << testing::PrintToString(br);
        // Five elements share 8 bits, which gives 8 / 5 = 1.60 bits. The doubled quotes come from
        // a file name that already contains quotes.
        EXPECT_EQ(uneven.error(), "In field \"x\" invalid array element size\"1.60\" in file: \"\"STRING\"\" line: " +
                                      std::to_string(1 + 5 * k) + kLittleNote)
            << testing::PrintToString(br);
        // Repeats the line check with the unsupported-tag message, which is worded differently but
        // has to arrive at the same line.
        Loaded foo = loadText(head + "<foo/></node>" + br + "</NodesDefinition>");
        EXPECT_EQ(foo.error(), "Unsupported tag: foo in file: \"STRING\" at line: " + std::to_string(1 + 5 * k) +
                                   " column: 0" + kLittleNote)
            << testing::PrintToString(br);
    }
}

TEST(TzoParserFields, BigEndianArrayMirroring)
{
    Loaded l =
        loadText(doc("<node name=\"n\" size=\"0x4.0\"><field name=\"a\" offset=\"0\" size=\".8\"/>"
                     "<field name=\"b\" offset=\".8\" size=\".8\"/>"
                     "<field name=\"c\" offset=\"0\" size=\".8\" inst_if=\"0\"/></node>",
                     "<config big_endian_arr=\"1\"/>"));
    ASSERT_TRUE(l.ok) << l.error();
    EXPECT_TRUE(l.tzo->bigEndianArr);
    EXPECT_EQ(fieldList(node(l, "n")), "a@0:8 b@8:8");
    // c is kept in the list of conditional fields because its condition is 0. There its offset is
    // mirrored within the 32-bit node: 32 - 0 - 8 = 24. The regular fields a and b are listed at
    // the offsets they were written with.
    EXPECT_EQ(condList(node(l, "n")), "c@24");
}

TEST(TzoParserFields, ConditionalFields)
{
    // One field for each kind of condition. Those whose condition holds become normal fields of
    // the node, and the others go to the conditional list.
    const char* n =
        "<node name=\"n\" size=\"0x4.0\">"
        "<field name=\"d\" offset=\"0\" size=\".1\" inst_ifdef=\"FOO\"/>"
        "<field name=\"e\" offset=\".1\" size=\".1\" inst_if=\"A+1\"/>"
        "<field name=\"f\" offset=\".2\" size=\".1\" inst_if=\"A\"/>"
        "<field name=\"g\" offset=\".3\" size=\".1\" inst_if=\"B == 5\"/></node>";
    Loaded before =
        loadText(doc(std::string("<config define=\"FOO\"/><config define=\"A\"/><config define=\"B=5\"/>") + n));
    ASSERT_TRUE(before.ok) << before.error();
    // A is defined without a value and counts as 0 in an expression: A+1 is 1 and keeps e, while A
    // alone is 0 and drops f. For inst_ifdef the definition is enough, so d stays.
    EXPECT_EQ(fieldList(node(before, "n")), "d@0:1 e@1:1 g@3:1");
    EXPECT_EQ(condList(node(before, "n")), "f@2");

    // Defines count only once their config has ended: a later config is not seen.
    Loaded after = loadText(
        doc(std::string(n) + "<config define=\"FOO=1\"/>", "<config define=\"A=0\"/><config define=\"B=5\"/>"));
    ASSERT_TRUE(after.ok) << after.error();
    // FOO is defined after the node, so d is dropped this time. A and B come from the second
    // argument of doc, which is placed ahead of the nodes, so e and g are still kept.
    EXPECT_EQ(condList(node(after, "n")), "d@0 f@2");

    Loaded bad = loadText(doc("<node name=\"n\" size=\"4\"><field name=\"e\" size=\"4\" inst_if=\"1/0\"/></node>"));
    EXPECT_FALSE(bad.ok);
    // Division by zero in a condition becomes an ordinary load error with its place in the file,
    // instead of stopping the program.
    EXPECT_EQ(bad.error().rfind("Expression evaluation error: Zero divide attempt.\n in file:", 0), 0u) << bad.error();
}

TEST(TzoParserFields, ArraysAndBounds)
{
    // Bounds of 0 to 0 describe a single element. It counts as an array when single_entry_arr is
    // set; in the plain load below the same field is a normal one.
    Loaded single = loadText(
        doc("<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\" low_bound=\"0\" high_bound=\"0\"/></node>",
            "<config single_entry_arr=\"1\"/>"));
    ASSERT_TRUE(single.ok) << single.error();
    EXPECT_TRUE(node(single, "n")->fields[0]->isArray());
    Loaded plain = loadText(
        doc("<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\" low_bound=\"0\" high_bound=\"0\"/></node>"));
    EXPECT_FALSE(node(plain, "n")->fields[0]->isArray());

    // Five elements in 24 bits would need 4.80 bits each. An array size has to divide evenly by
    // its number of elements.
    Loaded uneven = loadText(
        doc("<node name=\"n\" size=\"4\"><field name=\"x\" size=\".24\" low_bound=\"0\" high_bound=\"4\"/></node>"));
    EXPECT_FALSE(uneven.ok);
    EXPECT_EQ(
        uneven.error().rfind("In field \"x\" invalid array element size\"4.80\" in file: \"\"STRING\"\" line: 2", 0),
        0u)
        << uneven.error();

    // Element counts of 0 (1..VARIABLE) do not divide by zero.
    Loaded variable =
        loadText(doc("<node name=\"n\" size=\"0x8.0\"><field name=\"v\" size=\"0x8.0\" low_bound=\"1\" "
                     "high_bound=\"VARIABLE\"/></node>"));
    EXPECT_TRUE(variable.ok) << variable.error();
    EXPECT_TRUE(node(variable, "n")->fields[0]->unlimitedArr);

    // A high bound below the low bound is refused with a clear text.
    for (const char* bounds : {"low_bound=\"5\" high_bound=\"4\"", "low_bound=\"1\" high_bound=\"0\"",
                               "low_bound=\"0\" high_bound=\"-1\"", "low_bound=\"0\" high_bound=\"4294967295\""}) {
        // For each of these pairs, high - low + 1 is 0 in 32-bit arithmetic: 4 - 5 + 1, 0 - 1 + 1,
        // and 4294967295 + 1, which is also what -1 becomes when unsigned. They have to be refused
        // before the number of elements is used.
        Loaded wrapped = loadText(
            doc(std::string("<node name=\"n\" size=\"4\"><field name=\"w\" size=\"4\" ") + bounds + "/></node>"));
        EXPECT_FALSE(wrapped.ok) << bounds;
        EXPECT_NE(wrapped.error().find("In field \"w\" the array bounds"), std::string::npos) << wrapped.error();
    }

    Loaded badBound = loadText(
        doc("<node name=\"n\" size=\"4\"><field name=\"w\" size=\"4\" low_bound=\"x\" high_bound=\"3\"/></node>"));
    EXPECT_FALSE(badBound.ok);
    EXPECT_EQ(badBound.error(), "An exception raised during the loading of the file: \"STRING\" at line: 2 column: 24");
}

TEST(TzoParserElements, ConfigsEnumsAndInstanceOps)
{
    Loaded l =
        loadText(doc("<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"/></node>"
                     "<instance_ops><attr_replace path=\"n.a\" enum=\"X=1\" k=\"v\"/>"
                     "<attr_replace path=\"n.a\" enum=\"Y=2\"/></instance_ops>"
                     "<info source_doc_name=\"doc\" source_doc_version=\"7\"/>",
                     "<config type=\"enum\" field_mand=\"1\"><enum name=\"E1\" value=\"1\"/>"
                     "<enum name=\"E1\" value=\"2\"/></config>"));
    ASSERT_TRUE(l.ok) << l.error();
    ASSERT_EQ(l.tzo->configs.size(), 1u);
    // When an enum name is repeated inside a config, the first value stays.
    EXPECT_EQ(l.tzo->configs[0]->enums.at("E1"), "1");
    EXPECT_EQ(l.tzo->configs[0]->attrs.at("field_mand"), "1");
    // A second attr_replace for the same path replaces the whole set of attributes instead of
    // merging: k from the first one is gone as well.
    EXPECT_EQ(l.tzo->instAttrs.at("n.a"), (AttrsMap{{"enum", "Y=2"}}));
    EXPECT_EQ(l.tzo->srcDocName, "doc");
    EXPECT_EQ(l.tzo->srcDocVer, "7");

    Loaded outside = loadText(
        doc("<enum name=\"E\" value=\"1\"/><node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"/></node>"));
    EXPECT_FALSE(outside.ok);
    // This config-related tag is checked for its place: outside a config element it stops the
    // load.
    EXPECT_EQ(outside.error().rfind("\"enum\" tag must be inside relevant \"config\" tag", 0), 0u);

    Loaded badFlag = loadText(
        doc("<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"/></node>", "<config big_endian_arr=\"yes\"/>"));
    // A flag has to be a number; "yes" is refused and not taken as true or false.
    EXPECT_EQ(badFlag.error().rfind("Filed to parse the \"big_endian_arr\" attribute value: \"yes\"", 0), 0u);
}

// One refused document. strict and extra switch on the optional checks in loadText, and start is
// how the message has to begin.
struct ReportCase {
    const char* body;
    bool strict;
    bool extra;
    const char* start;
};

TEST(TzoParserElements, Reports)
{
    // The strict cases are refused by that option alone: a union with plain fields and a field
    // over 32 bits both load without it in other tests here. The extra cases cover checks of the
    // notation, such as a bit part of 33 where 31 is the maximum. For arrays the size of one
    // element counts: 36 bits for two elements give 18 each, which is refused.
    const ReportCase cases[] = {
        {"<node name=\"n\" size=\"4\"><node name=\"m\" size=\"4\"/></node>", false, false,
         "Nested nodes are not allowed"},
        {"<field name=\"a\" size=\"4\"/>", false, false, "Field definition outside of node"},
        {"<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"><field name=\"b\" size=\"4\"/></field></node>",
         false, false, "Nested fields are not allowed"},
        {"<node size=\"4\"/>", false, false, "Missing node name"},
        {"<node name=\"n\"/>", false, false, "Missing node size"},
        {"<node name=\"n\" size=\"4\"><field size=\"4\"/></node>", false, false, "Missing field name"},
        {"<node name=\"n\" size=\"4\"><field name=\"a\"/></node>", false, false, "Missing field size"},
        {"<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"/></node><node name=\"n\" size=\"4\"/>", false, false,
         "node \"n\" is already defined in file: \"\"STRING\"\" line: 2"},
        {"<node name=\"u\" size=\"4\" attr_is_union=\"1\"><field name=\"a\" size=\"8\" subnode=\"x\"/></node>", false,
         false, "Field size is greater than the parent node size"},
        {"<node name=\"u\" size=\"4\" attr_is_union=\"1\"><field name=\"a\" size=\"4\"/></node>", true, false,
         "Fields are not allowed in unions (only subnodes)"},
        {"<node name=\"n\" size=\"8\"><field name=\"a\" size=\"8\"/></node>", true, false,
         "Leaf fields can't be > 32 bits"},
        {"<node name=\"n\" size=\"8\"><field name=\"a\" size=\"4\"/><field name=\"a\" offset=\"4\" size=\"4\"/></node>",
         true, false, "The field \"a\" isn't unique in node"},
        {"<config/><config><config/></config>", false, false, "config tag can't appear within other config"},
        {"<include/>", false, false, "Include is called without file or dir attribute."},
        {"<include file=\" \"/>", false, false, "File attribute isn't given within include tag"},
        {"<attr_replace path=\"x\"/>", false, false,
         "Operation attr_replace must be defined within <instance_ops> element only."},
        {"<node name=\"a-b\" size=\"4\"/>", false, true, "Invalid character in node name, in Node: \"a-b\""},
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"a\" offset=\"0x0.0\" size=\"0x0.33\"/></node>", false, true,
         "Invalid size format, valid format 0x0.0 not allowed to be more than 0x0.31"},
        {"<node name=\"n\" size=\"0\"/>", false, true, "Node Size is not allowed to be 0, in Node: \"n\""},
        {"<node name=\"n\" size=\"4\"><field name=\"a\" offset=\"0x0.0\" size=\".3\" low_bound=\"0\" "
         "high_bound=\"VARIABLE\"/></node>",
         false, false, "Array with entry size 3, 5, 6 or 7 bits and array size is larger than 32bit"},
        {"<node name=\"n\" size=\"8\"><field name=\"a\" offset=\"0x0.0\" size=\".36\" low_bound=\"0\" "
         "high_bound=\"1\"/></node>",
         false, false, "Invalid size of array entries"},
        // Values above 32 bits are refused by owner, never cut (0x20000000 bytes are 2^32 bits).
        {"<node name=\"n\" size=\"0x20000000.0\"/>", false, false,
         "Size of node \"n\" does not fit in 32 bits: 0x20000000.0"},
        {"<node name=\"n\" size=\"4\"><field name=\"a\" size=\"0x20000000.4\"/></node>", false, false,
         "Size of field \"a\" does not fit in 32 bits: 0x20000000.4"},
        {"<node name=\"n\" size=\"4\"><field name=\"a\" offset=\"0xFFFFFFFFFFFFFFFF.0\" size=\"4\"/></node>", false,
         false, "Offset of field \"a\" does not fit in 32 bits: 0xffffffffffffffff.0"},
    };
    for (const ReportCase& c : cases) {
        Loaded l = loadText(doc(c.body), false, c.strict, c.extra);
        EXPECT_FALSE(l.ok) << c.body;
        // The body is printed with the message, since the loop gives no other hint as to which
        // case failed.
        EXPECT_EQ(l.error().rfind(c.start, 0), 0u) << c.body << "\n -> " << l.error();
    }
}

}  // namespace
