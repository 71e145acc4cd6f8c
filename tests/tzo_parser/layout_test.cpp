/*
 * Checks how loaded node descriptions are expanded into a tree of TzoInstance objects. A test
 * usually wraps node definitions with doc, loads them with loadText and then asks
 * Tzo::createLayout for a node by name. The returned tree is compared with literals: the direct
 * children flattened to text by the children helper, lookups by path, and values read from a byte
 * buffer. When no tree comes back, the test compares the message held by the Loaded object, so the
 * load has to stay in scope for as long as its error is needed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/tzo_parser/tzo_test_util.h"

using namespace tzotest;

namespace {

// Expands with expressions off and without collecting problems, so the first problem gives a null
// pointer and its text is left in l.error(). The caller owns the raw pointer from createLayout,
// hence the unique_ptr. A depth of -1 expands every level, 0 gives the named node alone and 1 adds
// its direct children.
std::unique_ptr<TzoInstance> layout(Loaded& l, const std::string& name, int depth = -1)
{
    return std::unique_ptr<TzoInstance>(l.tzo->createLayout(name, false, nullptr, depth, false, false));
}

// "name@offset:size" of the direct children.
std::string children(const TzoInstance* i)
{
    std::string out;
    for (const TzoInstance* c : i->subItems) {
        // The separator goes in front of the second and later entries, so the result has no
        // trailing blank. Entries follow the order of subItems, which means the expected strings
        // check that order too.
        out += (out.empty() ? "" : " ") + c->name + "@" + std::to_string(c->offset) + ":" + std::to_string(c->size);
    }
    return out;
}

// Sizes and offsets are written as bytes.bits: "0x10.0" is 16 bytes or 128 bits, ".24" is 24 bits.
// The size of an array field covers the whole array, so the 64 bits of f are shared by the
// elements 2 to 5, 16 bits each.
const char kNested[] =
    "<node name=\"root\" size=\"0x10.0\"><field name=\"top\" offset=\"0\" size=\"0x10.0\" subnode=\"top\"/></node>"
    "<node name=\"top\" size=\"0x10.0\">"
    "<field name=\"hdr\" offset=\"0x0.0\" size=\"0x4.0\" subnode=\"hdr\"/>"
    "<field name=\"f\" offset=\"0x4.0\" size=\"0x8.0\" low_bound=\"2\" high_bound=\"5\"/>"
    "<field name=\"tail\" offset=\"0xc.0\" size=\"0x4.0\"/>"
    "</node>"
    "<node name=\"hdr\" size=\"0x4.0\"><field name=\"a\" offset=\"0x0.0\" size=\".8\"/>"
    "<field name=\"b\" offset=\"0x0.8\" size=\".24\"/></node>";

TEST(TzoLayout, OffsetsArraysAndPaths)
{
    Loaded l = loadText(doc(kNested));
    ASSERT_TRUE(l.ok) << l.error();
    std::unique_ptr<TzoInstance> root = layout(l, "top");
    ASSERT_TRUE(root) << l.error();
    EXPECT_EQ(root->size, 128u);
    // Array f starts at byte 4, bit 32, and its elements step by 16 bits: 32, 48, 64, 80. Field
    // tail follows at byte 0xc, bit 96. Elements carry their declared index in the name, so
    // numbering starts at the low bound 2.
    EXPECT_EQ(children(root.get()), "hdr@0:32 f[2]@32:16 f[3]@48:16 f[4]@64:16 f[5]@80:16 tail@96:32");
    // arrIdx counts from zero whatever the low bound is: subItems[3] is f[4], and 4 - 2 gives 2.
    EXPECT_EQ(root->subItems[3]->arrIdx, 2u);
    EXPECT_EQ(children(root->subItems[0]), "a@0:8 b@8:24");

    TzoInstance* b = root->getChildByPath("hdr.b", true);
    ASSERT_NE(b, nullptr);
    // The argument is the number of leading path parts to drop. The last part stays even when the
    // number is too large: dropping 3 from the three parts of top.hdr.b still gives "b".
    EXPECT_EQ(b->fullName(0), "top.hdr.b");
    EXPECT_EQ(b->fullName(1), "hdr.b");
    EXPECT_EQ(b->fullName(3), "b");
    EXPECT_EQ(b->startBit(), 8u);
    // Empty path parts are skipped, so an empty path is the instance itself, and a leading or
    // doubled dot changes nothing.
    EXPECT_EQ(root->getChildByPath("", true), root.get());
    EXPECT_EQ(root->getChildByPath(".hdr", true), root->subItems[0]);
    EXPECT_EQ(root->getChildByPath("hdr..a", true), root->subItems[0]->subItems[0]);
    // The second argument asks for a case-sensitive match; with false, "HDR.A" finds hdr.a.
    EXPECT_EQ(root->getChildByPath("HDR.A", false), root->subItems[0]->subItems[0]);
    EXPECT_EQ(root->getChildByPath("HDR.A", true), nullptr);
    EXPECT_EQ(root->getChildByPath("a", true), nullptr);  // only the first level is searched
    EXPECT_EQ(root->getChildByPath("f[4]", true)->offset, 64u);

    // Leaves come depth first in layout order. hdr is missing from the list because it has
    // children, and its a and b stand in its place.
    std::vector<TzoInstance*> leaves = root->getLeafFields();
    std::string names;
    for (TzoInstance* i : leaves) {
        names += i->name + " ";
    }
    EXPECT_EQ(names, "a b f[2] f[3] f[4] f[5] tail ");

    // Reading through the layout: words 0x11223344, 0xAABBCCDD, ...
    const u_int8_t img[16] = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
    // Bits are counted from the low end of a 32-bit word whose first byte in the buffer is the
    // most significant. Bits 0 to 7 of 0x11223344 are therefore 0x44, and bits 8 to 31 are
    // 0x112233.
    EXPECT_EQ(root->getChildByPath("hdr.a", true)->popBuf(img), 0x44u);
    EXPECT_EQ(b->popBuf(img), 0x112233u);
    // f[2] lies at bits 32 to 47, the low half of the second word 0xAABBCCDD, and f[3] takes the
    // high half.
    EXPECT_EQ(root->getChildByPath("f[2]", true)->popBuf(img), 0xCCDDu);
    EXPECT_EQ(root->getChildByPath("f[3]", true)->popBuf(img), 0xAABBu);
    u_int64_t v = 0;
    // This overload takes the buffer length in bytes and reports through its result whether the
    // field fits. tail covers bits 96 to 127 and needs all 16 bytes, so the same read with a
    // length of 12 is refused below.
    EXPECT_TRUE(root->getChildByPath("tail", true)->popBuf(img, sizeof(img), v));
    EXPECT_EQ(v, 0xdeadbeefu);
    EXPECT_FALSE(root->getChildByPath("tail", true)->popBuf(img, 12, v));
}

TEST(TzoLayout, Depth)
{
    Loaded l = loadText(doc(kNested));
    std::unique_ptr<TzoInstance> only = layout(l, "top", 0);
    ASSERT_TRUE(only);
    EXPECT_TRUE(only->subItems.empty());
    std::unique_ptr<TzoInstance> one = layout(l, "top", 1);
    ASSERT_TRUE(one);
    // Six children: hdr, the four elements of f, and tail. Array elements count as one level, not
    // as a level of their own.
    EXPECT_EQ(one->subItems.size(), 6u);
    // hdr has a subnode, yet it stays without children because the depth is used up.
    EXPECT_TRUE(one->subItems[0]->subItems.empty());
}

// One failing layout: body goes inside the root element, node is the name to lay out, and error is
// the complete expected message.
struct FailCase {
    const char* body;
    const char* node;
    const char* error;
};

TEST(TzoLayout, Failures)
{
    // Messages give a position as the byte address of the 32-bit word, then the bit inside it,
    // then the size. A field at bit 24 with 16 bits ends at 40 and crosses a 32-bit node. In the
    // case near 2^32, the three elements have 8 bits and start at 2^32 - 16. a[0] ends at 2^32 - 8
    // and fits; a[1] ends at exactly 2^32, one more than the node size, and a 32-bit sum would
    // turn that end into 0.
    const FailCase cases[] = {
        {"<node name=\"n\" size=\"4\"><field name=\"a\" size=\"4\"/></node>", "x",
         "Can't find definition for node \"x\""},
        {"<node name=\"n\" size=\"0x8.0\"><field name=\"w\" offset=\".8\" size=\"0x4.0\"/></node>", "n",
         "Field w isn't dword aligned"},
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"m\"/></node>", "n",
         "Can't find the definition for subnode: m of field: s"},
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"a\" offset=\".24\" size=\".16\"/></node>", "n",
         "Field (a) 0x0.24:16 crosses its parent node (n) 0x0.0:32 boundaries"},
        // A node that contains itself, directly and through another node.
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"n\"/></node>", "n",
         "Node \"n\" contains itself (field n.s)"},
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"m\"/></node>"
         "<node name=\"m\" size=\"0x4.0\"><field name=\"t\" offset=\"0\" size=\"0x4.0\" subnode=\"n\"/></node>",
         "n", "Node \"n\" contains itself (field n.s.t)"},
        // Ends past 32 bits are refused rather than wrapped round to offset 0.
        {"<node name=\"n\" size=\".4294967295\"><field name=\"a\" offset=\"0x1ffffffe.0\" size=\".24\" "
         "low_bound=\"0\" high_bound=\"2\"/></node>",
         "n", "Field (a[1]) 0x1ffffffc.24:8 crosses its parent node (n) 0x0.0:4294967295 boundaries"},
        {"<node name=\"n\" size=\"0x4.0\"><field name=\"z\" offset=\"0\" size=\"0\" low_bound=\"0\" "
         "high_bound=\"9\"/></node>",
         "n", "Field z is an array of 10 elements of size 0"},
    };
    for (const FailCase& c : cases) {
        Loaded l = loadText(doc(c.body));
        // The descriptions have to load first, so that the failure checked below comes from
        // createLayout and not from the parser.
        ASSERT_TRUE(l.ok) << c.body << ": " << l.error();
        std::unique_ptr<TzoInstance> root = layout(l, c.node);
        EXPECT_FALSE(root) << c.body;
        EXPECT_EQ(l.error(), c.error) << c.body;
    }
}

TEST(TzoLayout, OverlappingInstances)
{
    Loaded l = loadText(
        doc("<node name=\"n\" size=\"0x4.0\"><field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"m\"/></node>"
            "<node name=\"m\" size=\"0x4.0\"><field name=\"a\" offset=\"0\" size=\".8\"/>"
            "<field name=\"b\" offset=\".8\" size=\".8\"/></node>"));
    ASSERT_TRUE(l.ok) << l.error();
    // The loader refuses overlapping fields itself, so the overlap is made in the loaded node.
    // Field a then covers bits 0 to 8 while b starts at bit 8, which leaves the layout to find it.
    node(l, "m")->fields[0]->size = 9;  // one bit into b
    std::unique_ptr<TzoInstance> root = layout(l, "n");
    EXPECT_FALSE(root);
    EXPECT_EQ(l.error(), "Field (b) (0x0.8:8) overlaps with (a) (0x0.0:9)");
}

TEST(TzoLayout, InstanceCountIsLimited)
{
    // 1-bit elements over 0x8000000 bits: far more instances than any description needs.
    Loaded l =
        loadText(doc("<node name=\"n\" size=\"0x1000000.0\"><field name=\"a\" offset=\"0\" size=\"0x1000000.0\" "
                     "low_bound=\"0\" high_bound=\"134217727\"/></node>"));
    // Loading accepts the array, since 0x1000000 bytes are 134217728 bits for the same number of
    // elements, exactly 1 bit each. The limit of 1048576 instances, 2^20, applies when the array
    // is expanded.
    ASSERT_TRUE(l.ok) << l.error();
    std::unique_ptr<TzoInstance> root = layout(l, "n");
    EXPECT_FALSE(root);
    EXPECT_EQ(l.error(), "Layout has more than 1048576 instances (at field a)");
}

TEST(TzoLayout, UnlimitedAndBigEndianArrays)
{
    // With VARIABLE as the high bound the number of elements is unknown. The layout then has one
    // element, named with the low bound, that spans the whole field: 8 bytes from byte 4 give
    // v[1]@32:64.
    Loaded u =
        loadText(doc("<node name=\"n\" size=\"0x10.0\"><field name=\"v\" offset=\"0x4.0\" size=\"0x8.0\" "
                     "low_bound=\"1\" high_bound=\"VARIABLE\"/></node>"));
    ASSERT_TRUE(u.ok) << u.error();
    std::unique_ptr<TzoInstance> ur = layout(u, "n");
    ASSERT_TRUE(ur) << u.error();
    EXPECT_EQ(children(ur.get()), "v[1]@32:64");

    // e starts at bit 24 with four elements of 8 bits, so e[0] is at 24 and e[3] at 0. g starts at
    // bit 56 with five elements: g[0] to g[3] run down from 56 to 32, and g[4] moves on to the top
    // of the next word, 64 + 24 = 88.
    Loaded be =
        loadText(doc("<node name=\"n\" size=\"0x10.0\"><field name=\"e\" offset=\"0x0.24\" size=\"0x4.0\" "
                     "low_bound=\"0\" high_bound=\"3\"/><field name=\"g\" offset=\"0x4.24\" size=\".40\" "
                     "low_bound=\"0\" high_bound=\"4\"/></node>",
                     "<config big_endian_arr=\"1\"/>"));
    ASSERT_TRUE(be.ok) << be.error();
    std::unique_ptr<TzoInstance> r = layout(be, "n");
    ASSERT_TRUE(r) << be.error();
    // Elements run down from the field offset inside the word and go on in the next word.
    EXPECT_EQ(children(r.get()),
              "e[3]@0:8 e[2]@8:8 e[1]@16:8 e[0]@24:8 g[3]@32:8 g[2]@40:8 g[1]@48:8 g[0]@56:8 g[4]@88:8");
    // A big-endian array reads like the generated layouts: element 0 in the first byte.
    const u_int8_t img[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0};
    // e[0] occupies bits 24 to 31 of the first word, which is the first byte of the buffer, and
    // e[3] at bit 0 is the fourth.
    EXPECT_EQ(r->getChildByPath("e[0]", true)->popBuf(img), 0xA0u);
    EXPECT_EQ(r->getChildByPath("e[3]", true)->popBuf(img), 0xA3u);
}

// pkt.body is a union whose member is chosen by the sibling field opcode, reached through
// $(parent). A member's selected_by names an entry of the opcode enum. The "%s" in the wr member
// is a placeholder that unionDoc has to fill before the text is loaded.
const char kUnion[] =
    "<node name=\"root\" size=\"0x8.0\"><field name=\"pkt\" offset=\"0\" size=\"0x8.0\" subnode=\"pkt\"/></node>"
    "<node name=\"pkt\" size=\"0x8.0\">"
    "<field name=\"opcode\" offset=\"0x0.0\" size=\"0x4.0\" enum=\"READ=1, WRITE=0x2\"/>"
    "<field name=\"body\" offset=\"0x4.0\" size=\"0x4.0\" subnode=\"body\" union_selector=\"$(parent).opcode\"/>"
    "</node>"
    "<node name=\"body\" size=\"0x4.0\" attr_is_union=\"1\">"
    "<field name=\"rd\" offset=\"0\" size=\"0x4.0\" subnode=\"rd\" selected_by=\"READ\"/>"
    "<field name=\"wr\" offset=\"0\" size=\"0x4.0\" subnode=\"wr\" selected_by=\"%s\"/>"
    "</node>"
    "<node name=\"rd\" size=\"0x4.0\"><field name=\"addr\" offset=\"0\" size=\"0x4.0\"/></node>"
    "<node name=\"wr\" size=\"0x4.0\"><field name=\"data\" offset=\"0\" size=\"0x4.0\"/></node>"
    "<instance_ops><attr_replace path=\"pkt.opcode\" descr_extra=\"over\"/></instance_ops>";

std::string unionDoc(const std::string& wrSelector)
{
    std::string text = kUnion;
    // The 2 is the length of the placeholder. Without a "%s" in the text, find would return npos
    // and replace would throw std::out_of_range.
    text.replace(text.find("%s"), 2, wrSelector);
    return doc(text);
}

TEST(TzoLayout, UnionsEnumsAndOverrides)
{
    Loaded l = loadText(unionDoc("WRITE"));
    ASSERT_TRUE(l.ok) << l.error();
    std::unique_ptr<TzoInstance> root = layout(l, "pkt");
    ASSERT_TRUE(root) << l.error();
    TzoInstance* body = root->getChildByPath("body", true);
    TzoInstance* opcode = root->getChildByPath("opcode", true);
    ASSERT_TRUE(body && opcode);
    EXPECT_TRUE(body->isUnion());
    // The selector is resolved to the opcode instance of this same tree, so the comparison is of
    // pointers, not of names.
    EXPECT_EQ(body->unionSelector, opcode);
    EXPECT_EQ(opcode->getInstanceAttr("descr_extra"), "over");  // instance_ops applied below the root
    EXPECT_EQ(opcode->getEnumMap(), (std::map<std::string, u_int64_t>{{"READ", 1}, {"WRITE", 2}}));
    // A union member can be looked up by selector value or by enum name, and the explicit argument
    // types pick the overload. Value 2 is WRITE in the opcode enum, which selects wr.
    EXPECT_EQ(body->getUnionSelectedNodeName(u_int64_t(2))->name, "wr");
    EXPECT_EQ(body->getUnionSelectedNodeName(std::string("READ"))->name, "rd");
    std::string name;
    EXPECT_TRUE(opcode->intToEnum(2, name));
    EXPECT_EQ(name, "WRITE");
    u_int64_t v = 0;
    EXPECT_TRUE(opcode->enumToInt("READ", v));
    EXPECT_EQ(v, 1u);

    // An empty selected_by is not looked up; an unknown one is an error.
    Loaded empty = loadText(unionDoc(""));
    std::unique_ptr<TzoInstance> r2 = layout(empty, "pkt");
    EXPECT_TRUE(r2) << empty.error();
    Loaded unknown = loadText(unionDoc("ERASE"));
    std::unique_ptr<TzoInstance> r3 = layout(unknown, "pkt");
    EXPECT_FALSE(r3);
    EXPECT_EQ(unknown.error(),
              "In union (pkt.body) the union subnode (wr) uses a selector value (ERASE) which isn't "
              "defined in the selector field (pkt.opcode)");
}

TEST(TzoLayout, EnumTexts)
{
    TzoInstance i;
    // An instance can be used without a loaded description here, because getEnumMap works from the
    // attribute text. Values take a 0x prefix, so "0x10" is 16, and the blank after the comma is
    // not part of the name.
    i.setInstanceAttr("enum", "A=1, B=0x10");
    EXPECT_EQ(i.getEnumMap(), (std::map<std::string, u_int64_t>{{"A", 1}, {"B", 16}}));
    const std::pair<const char*, const char*> bad[] = {
        {"A=1,B", "Can't parse enum: B"},
        {"A=x", "Can't evaluate enum (A): x"},
        {"", "Can't parse enum: "},
    };
    for (const auto& c : bad) {
        // Sets the attribute again on the same instance, so getEnumMap has to parse the new text
        // and not return the map from an earlier call.
        i.setInstanceAttr("enum", c.first);
        try {
            i.getEnumMap();
            // Reached when getEnumMap returns without throwing, which would otherwise pass
            // unnoticed. An entry without "=" is refused even after a good one, and an empty text
            // counts as one bad entry.
            ADD_FAILURE() << c.first;
        } catch (const TzoException& e) {
            EXPECT_EQ(e.what_s(), c.second);
        }
    }
}

TEST(TzoLayout, SizeConsistencyInStrictLoads)
{
    Loaded l = loadText(
        doc("<node name=\"n\" size=\"0x8.0\"><field name=\"s\" offset=\"0\" size=\"0x8.0\" subnode=\"m\"/></node>"
            "<node name=\"m\" size=\"0x4.4\"><field name=\"a\" offset=\"0\" size=\".8\"/></node>"),
        false, true);
    EXPECT_FALSE(l.ok);
    // The strict load compares a node with the field that uses it: m has 4 bytes and 4 bits, 36
    // bits, while field s gives it 64.
    EXPECT_EQ(l.error(), "Node (m) size 0x4.4 is not consistent with the instance (n->s) size 0x8.0");
}

TEST(TzoLayout, ExpressionMode)
{
    Loaded l =
        loadText(doc("<node name=\"n\" size=\"0x8.0\"><field name=\"a\" offset=\"0\" size=\"0x4.0\" "
                     "variables=\"W=4 X=$(W)\" note=\"$(NAME) has $(X*2+1)\"/>"
                     "<field name=\"loop\" offset=\"0x4.0\" size=\"0x4.0\" variables=\"L=$(L)\" k=\"$(L)\"/></node>"));
    ASSERT_TRUE(l.ok) << l.error();
    // The second argument turns expression evaluation on. The variable L is defined by itself, so
    // expanding $(L) can't come to an end and has to be reported instead of looping.
    std::unique_ptr<TzoInstance> bad(l.tzo->createLayout("n", true, nullptr, -1, false, false));
    EXPECT_FALSE(bad);
    EXPECT_EQ(l.error().rfind("Failed to evaluate expression for field (n.loop): Expansion does not end", 0), 0u)
        << l.error();
    // Both attributes have to go, since k would still refer to L. The same loaded description is
    // then laid out again, which shows that a failed layout leaves it usable.
    l.tzo->nodesMap["n"]->fields.back()->attrs.erase("variables");
    l.tzo->nodesMap["n"]->fields.back()->attrs.erase("k");
    std::unique_ptr<TzoInstance> root(l.tzo->createLayout("n", true, nullptr, -1, false, false));
    ASSERT_TRUE(root) << l.error();
    // NAME expands to the field name, and X takes 4 from W, so $(X*2+1) gives 9.
    EXPECT_EQ(root->subItems[0]->getInstanceAttr("note"), "a has 9");
}

}  // namespace

namespace {

TEST(TzoLayout, CollectingLayoutGoesOn)
{
    Loaded l = loadText(
        doc("<node name=\"n\" size=\"0x8.0\">"
            "<field name=\"s\" offset=\"0\" size=\"0x4.0\" subnode=\"missing\"/>"
            "<field name=\"a\" offset=\"0x4.24\" size=\".8\"/><field name=\"c\" offset=\"0x8.0\" size=\".16\"/>"
            "</node>"));
    ASSERT_TRUE(l.ok) << l.error();
    // With the last argument true, problems are gathered in tzoExceptionMap and the tree is still
    // returned.
    std::unique_ptr<TzoInstance> root(l.tzo->createLayout("n", false, nullptr, -1, false, true));
    ASSERT_TRUE(root);
    // c starts at bit 64, the end of the 64-bit node. It is reported as crossing the boundary but
    // stays in the tree, unlike s, which has nothing to expand.
    EXPECT_EQ(children(root.get()), "a@56:8 c@64:16");  // the element without a definition is left out
    EXPECT_EQ(l.tzo->tzoExceptionMap["ERROR"],
              (std::list<std::string>{"Can't find the definition for subnode: missing of field: s",
                                      "Field (c) 0x8.0:16 crosses its parent node (n) 0x0.0:64 boundaries"}));

    std::unique_ptr<TzoInstance> none(l.tzo->createLayout("x", false, nullptr, -1, false, true));
    // Collecting doesn't help when the requested node itself is unknown: there is nothing to
    // build, so the result is null and the message is filed under FATAL.
    EXPECT_FALSE(none);
    EXPECT_EQ(l.tzo->tzoExceptionMap["FATAL"].back(), "Can't find definition for node \"x\"");
}

}  // namespace
