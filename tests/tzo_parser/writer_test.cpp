/*
 * Checks that definitions written by toXml can be loaded again without loss. The round-trip test
 * loads a sample project, writes it, loads the result and compares both object trees through a
 * text summary, then compares a second writing with the first. The other tests compare exact
 * output for single elements and for a chosen set of nodes under a generated root, and check
 * dependency lookup on nodes that contain each other. Sizes are held in bits and written as hex
 * bytes, a dot and the remaining bits.
 */
#include <gtest/gtest.h>

#include "tests/tzo_parser/tzo_test_util.h"

using namespace tzotest;

namespace {

// Every definition that loading keeps, as one comparable text.
std::string describe(const Tzo& t)
{
    std::string out = "version=" + t.version + " root=" + t.rootNode + " be=" + std::to_string(t.bigEndianArr) +
                      " doc=" + t.srcDocName + "/" + t.srcDocVer + "\n";
    for (const TzoConfig* c : t.configs) {
        out += "config";
        for (const auto& kv : c->attrs) {
            out += " " + kv.first + "=" + kv.second;
        }
        for (const auto& kv : c->enums) {
            out += " enum:" + kv.first + "=" + kv.second;
        }
        out += "\n";
    }
    for (const auto& kv : t.nodesMap) {
        const TzoNode* n = kv.second;
        out += "node " + n->name + " " + std::to_string(n->size) + " u=" + std::to_string(n->isUnion) +
               " d=" + n->desc + "\n";
        // Lists the fields in use first and the set-aside ones after them, so a definition dropped
        // by its condition still has to survive the round trip.
        for (const FieldsList* list : {&n->fields, &n->condFields}) {
            for (const TzoField* f : *list) {
                // Offsets and sizes print as plain bit counts: hdr at 0x0.0 with size 0x4.0 shows
                // as 0:32. A plus sign after the bounds marks an array without a fixed upper
                // limit.
                out += "  " + f->name + " " + std::to_string(f->offset) + ":" + std::to_string(f->size) + " [" +
                       std::to_string(f->lowBound) + ".." + std::to_string(f->highBound) +
                       (f->unlimitedArr ? "+" : "") + "] sub=" + f->subNode + " d=" + f->desc +
                       " res=" + std::to_string(f->isReserved) + "\n";
            }
        }
    }
    return out;
}

// Each piece exercises one writer path: escaped characters in enum names and descriptions, a fixed
// array, a VARIABLE bound, a union and nested subnodes. X is 3, so the condition on gone is false.
// The field lo fills 16 of the 32 bits of word, which leaves a gap in that node.
const char kProject[] =
    "<NodesDefinition version=\"2\">\n"
    "<config field_mand=\"name\" />\n"
    "<config type=\"enum\" ><enum name=\"A\" value=\"1\"/><enum name=\"B&amp;\" value=\"2\"/></config>\n"
    "<config define=\"X=3\" />\n"
    "<info source_doc_name=\"doc\\;&lt;v&gt;\" source_doc_version=\"1.2\" />\n"
    "<node name=\"root\" size=\"0x10.0\"><field name=\"top\" offset=\"0x0.0\" size=\"0x10.0\" "
    "subnode=\"top\"/></node>\n"
    "<node name=\"top\" size=\"0x10.0\" descr=\"line1\\;line2 &lt;x&gt; &quot;q&quot; &apos;a&apos;\">\n"
    "  <field name=\"hdr\" offset=\"0x0.0\" size=\"0x4.0\" subnode=\"hdr\" descr=\"h\"/>\n"
    "  <field name=\"arr\" offset=\"0x4.0\" size=\"0x8.0\" low_bound=\"0\" high_bound=\"3\" enum=\"a=1\"/>\n"
    "  <field name=\"var\" offset=\"0xc.0\" size=\"0x4.0\" low_bound=\"0\" high_bound=\"VARIABLE\"/>\n"
    "  <field name=\"gone\" offset=\"0xc.0\" size=\"0x4.0\" inst_if=\"X == 4\"/>\n"
    "</node>\n"
    "<node name=\"hdr\" size=\"0x4.0\" attr_is_union=\"1\">\n"
    "  <field name=\"w\" offset=\"0x0.0\" size=\"0x4.0\" subnode=\"word\"/>\n"
    "</node>\n"
    "<node name=\"word\" size=\"0x4.0\"><field name=\"lo\" offset=\"0x0.0\" size=\".16\"/></node>\n"
    "</NodesDefinition>\n";

TEST(TzoWriter, RoundTrip)
{
    // Runs with and without reserved fields added at load; both loads in a pass use the same
    // setting, or the summaries would not be comparable.
    for (bool reserved : {false, true}) {
        Loaded first = loadText(kProject, reserved);
        ASSERT_TRUE(first.ok) << first.error();
        // An empty string is how toXml reports failure, with the reason left in getLastError().
        std::string xml = first.tzo->toXml(StringVector(), false, "", "");
        ASSERT_FALSE(xml.empty()) << first.tzo->getLastError();
        Loaded second = loadText(xml, reserved);
        ASSERT_TRUE(second.ok) << second.error() << "\n" << xml;
        EXPECT_EQ(describe(*first.tzo), describe(*second.tzo)) << xml;
        // Writing again gives the same text.
        EXPECT_EQ(second.tzo->toXml(StringVector(), false, "", ""), xml);
    }
}

TEST(TzoWriter, Elements)
{
    Loaded l = loadText(kProject);
    ASSERT_TRUE(l.ok) << l.error();
    EXPECT_EQ(l.tzo->configs[0]->toXml(), "<config  field_mand=\"name\" />");
    EXPECT_EQ(l.tzo->configs[1]->toXml(),
              "<config  type=\"enum\" >\n\t<enum  name=\"A\" value=\"1\" />\n\t<enum  name=\"B&amp;\" value=\"2\" />\n"
              "</config>");
    std::string top = l.tzo->nodesMap["top"]->toXml("");
    EXPECT_NE(top.find("descr=\"line1\\;line2 &lt;x&gt; &quot;q&quot; &apos;a&apos;\""), std::string::npos) << top;
    EXPECT_NE(top.find("\t<field name=\"gone\""), std::string::npos);  // set-aside fields are written too

    // Built by hand rather than loaded. The expected text carries the prefix on the name but no
    // size attribute, although the size is 100.
    TzoNode odd;
    odd.name = "odd";
    odd.size = 100;
    EXPECT_EQ(odd.toXml("p_"), "<node name=\"p_odd\" descr=\"\" >\n</node>");
    // With no version in the source, the root tag must be written bare. Searching with rfind from
    // position 0 makes this a starts-with check.
    Loaded v1 = loadText(doc("<node name=\"n\" size=\"4\"><field name=\"f\" size=\"4\"/></node>"));
    EXPECT_EQ(v1.tzo->toXml(StringVector(), false, "", "").rfind("<NodesDefinition>\n", 0), 0u);
}

TEST(TzoWriter, SelectedNodesWithRoot)
{
    Loaded l = loadText(kProject);
    ASSERT_TRUE(l.ok);
    // Makes the dependency larger than the selected hdr, which stays at 32 bits. The generated
    // root must take the largest size among the written nodes: 100 bits is 12 whole bytes and 4
    // bits, hence 0xc.4.
    l.tzo->nodesMap["word"]->size = 100;  // written as 0xc.4
    // Only hdr is asked for; word must follow because the field w of hdr has it as subnode.
    std::string xml = l.tzo->toXml(StringVector{"hdr"}, true, "top2", "p_");
    EXPECT_NE(xml.find("<node name=\"p_hdr\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("</node>\n\n<node name=\"p_word\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<node name=\"root\" size=\"0xc.4\" descr=\"\" >\n\t<field name=\"top2\" offset=\"0x0.0\" "
                       "size=\"0xc.4\" subnode=\"p_top2\" descr=\"\" />\n</node>\n\n"),
              std::string::npos)
        << xml;
    // The generated top2 is a union with one field per selected node, so word, present only as a
    // dependency, gets none. Node names and subnode references take the prefix, while field names
    // and the outer root node do not.
    EXPECT_NE(
        xml.find("<node name=\"p_top2\" size=\"0xc.4\" attr_is_union=\"1\" descr=\"\" >\n\t<field name=\"hdr\" "
                 "offset=\"0x0.0\" size=\"0x4.0\" subnode=\"p_hdr\" descr=\"\" />\n</node>\n</NodesDefinition>\n"),
        std::string::npos)
        << xml;

    EXPECT_EQ(l.tzo->toXml(StringVector{"nope"}, false, "", ""), "");
    EXPECT_EQ(l.tzo->getLastError(), "Can't find node definition for: nope");
}

TEST(TzoWriter, SelfContainingNodeDependencies)
{
    Loaded l = loadText(
        doc("<node name=\"n\" size=\"0x4.0\"><field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"m\"/></node>"
            "<node name=\"m\" size=\"0x4.0\"><field name=\"t\" offset=\"0\" size=\"0x4.0\" subnode=\"n\"/></node>"));
    ASSERT_TRUE(l.ok);
    // The walk must stop although n leads to m and m back to n. The start node appears in its own
    // result because m refers to it.
    EXPECT_EQ(l.tzo->getNodeDeps("n"), (StringVector{"m", "n"}));
}

}  // namespace
