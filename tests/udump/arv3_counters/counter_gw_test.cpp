// Counter-gateway dumpers without a device: input sets, index, address and
// control words, description records, and the helpers of the protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/udump/arv3_counters/counter_dumpers.h"
#include "udump/arv3_counters/counter_gateways.h"
#include "tzo_parser/tzo.h"
#include "udump/arv3_counters/counter_gw_protocol.h"
#include "udump/udump_xml.h"

namespace {

using udump::CounterGw;
using udump::UdumpUtils;

// Bound to an empty document: the built-in description is laid out, no device.
std::unique_ptr<CounterGw> boundDumper(const CounterDumperKind& kind, udump::UDumpXml& doc)
{
    // The dumper is handed a pointer to the caller's document, so the callers here declare the
    // document before the dumper; it is then destroyed after it.
    std::unique_ptr<CounterGw> d = kind.make();
    d->init(&doc);
    return d;
}

TEST(CounterGwTest, EveryDumperDeclaresItsDeviceAccessAndSets)
{
    for (const CounterDumperKind& kind : counterDumperKinds()) {
        SCOPED_TRACE(kind.name);
        // A fresh dumper is asked before any init, so these answers and the sets further down must
        // not depend on a bound device or document.
        std::unique_ptr<CounterGw> d = kind.make();
        EXPECT_EQ(kind.name, d->getName());
        EXPECT_FALSE(d->isWritable());
        EXPECT_TRUE(d->isGetAllSupported());
        EXPECT_FALSE(d->isTzoRequired());
        EXPECT_EQ("crspace", d->getAccessMethod());
        EXPECT_TRUE(d->isDevSupported(DeviceArvexa3));
        // One supported device is not proof enough; an answer of true for all ids would pass the
        // check above, so a few other ids and the unknown id must be refused.
        for (dm_dev_id_t other : {DeviceKelvane, DeviceArvexa4, DeviceArvexa6DX, DeviceUnknown}) {
            EXPECT_FALSE(d->isDevSupported(other));
        }
        EXPECT_FALSE(d->isDevAccessSupported(QORV_IB));
        EXPECT_TRUE(d->isDevAccessSupported(QORV_PCI));
        EXPECT_TRUE(d->isDevAccessSupported(QORV_PCICONF));

        // Every set holds exactly the dumper's parameters, and every index fits
        // the gateway's field (no two sets share an index on one gateway).
        const udump::InputValuesList sets = d->getDeviceValidInputs();
        EXPECT_EQ(kind.sets, sets.size());
        // The key pairs address and index because some dumpers choose the port by gateway address.
        // PauseCounters uses 0x114a0 for Port1 and 0x11ca0 for Port2, so there the same index may
        // occur once under each address.
        std::set<std::pair<u_int32_t, u_int32_t>> seen;
        for (const udump::InputValues& set : sets) {
            EXPECT_EQ(d->getInputParams().size(), set.size());
            // The index, address and control word are computed from the values stored here, so
            // this call has to come before the calc methods in each round.
            d->setInputValues(set);
            const u_int32_t ctrl = d->readCtrlWord(d->calcGwIdx());
            // Bit 28 is the read flag. The top nibble must be exactly 1, so the index field has to
            // end below bit 28. The largest index of a 9-bit field at bit 19 shows the limit: 511
            // << 19 is 0x0ff80000, and with the flag 0x1ff80000.
            EXPECT_EQ(0x10000000u, ctrl & 0xf0000000u) << std::hex << ctrl;
            EXPECT_TRUE(seen.insert({d->calcGwAddr(), d->calcGwIdx()}).second);
        }
    }
}

// Each dumper class finds its row by its key, not by where the row stands: every
// key has one row of its own, and each row its own name.
TEST(CounterGwTest, EveryKeyFindsItsOwnRow)
{
    std::set<std::string> names;
    // The loop runs over the enumeration and compares the row's own key with the requested one, so
    // a table whose rows are reordered still passes, while a missing or doubled key does not.
    for (int r = 0; r < udump::CNT_GW_ROWS; ++r) {
        const udump::CounterGwDef& def = udump::counterGwDef(static_cast<udump::CounterGwRow>(r));
        EXPECT_EQ(r, def.row);
        EXPECT_TRUE(names.insert(def.name).second) << def.name;
    }
    // Two concrete classes are asked as well, which ties the class to its row; the loop above
    // checks the table alone.
    EXPECT_EQ("PauseCounters", udump::CntGwPause().getName());
    EXPECT_EQ("TxQpIndexLsoCounters", udump::SxpB0QpIdxLsoCntGw().getName());
}

// One row of the parameter table. The inputs are pairs of parameter name and value text, as a user
// would give them, and the other fields are what the dumper must derive from them.
struct IndexCase {
    const char* dumper;
    std::vector<std::pair<std::string, std::string>> inputs;
    u_int32_t index;
    u_int32_t gateway;
    // The expected word is written out in full instead of being computed from the index, so a
    // wrong shift or mask in the dumper can't be repeated in the expectation.
    u_int32_t readCtrl;
    const char* node;  // record of the built-in description
};

class CounterIndexTest : public testing::TestWithParam<IndexCase> {};

// Runs the whole derivation for one row: texts become input values, and these give the index, the
// gateway address, the control word and the record.
TEST_P(CounterIndexTest, InputsGiveIndexAddressControlWordAndRecord)
{
    const IndexCase& c = GetParam();
    for (const CounterDumperKind& kind : counterDumperKinds()) {
        // The row names its dumper by text, so the list of kinds is searched for it. The return
        // after the checks ends the search at the first match.
        if (kind.name != c.dumper) {
            continue;
        }
        udump::UDumpXml doc;
        std::unique_ptr<CounterGw> d = boundDumper(kind, doc);
        d->setInputValues(inputsFromText(*d, c.inputs));
        EXPECT_EQ(c.index, d->calcGwIdx());
        EXPECT_EQ(c.gateway, d->calcGwAddr()) << std::hex << d->calcGwAddr();
        EXPECT_EQ(c.readCtrl, d->readCtrlWord(d->calcGwIdx())) << std::hex << d->readCtrlWord(d->calcGwIdx());
        TzoInstance* node = d->getTzoNode();
        // A fatal check, because the next line dereferences the node.
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(c.node, node->fullName(1));
        return;
    }
    // Reached when no kind carries the name. Without it a misspelt dumper name in the table would
    // pass with nothing checked.
    FAIL() << "no dumper " << c.dumper;
}

// Each control word is the index shifted to the field's start bit, plus 0x10000000. FECN, Port2,
// SL15 gives 32 + 16 + 15 = 63, and 63 << 22 is 0x0fc00000, so the word is 0x1fc00000. For
// SxpQpIdxCntGw the index is four times the counter index plus the type: 5 * 4 + 2 = 22, and 22 <<
// 19 is 0x00b00000. PauseCounters keeps the port out of the index: type 2 and Vl7 give 2 * 8 + 7 =
// 23 on either port. The spelling of the record names must match the built-in description.
INSTANTIATE_TEST_SUITE_P(
    Gateways, CounterIndexTest,
    testing::Values(
        IndexCase{"RxFramePerSizeCounters",
                  {{"Port", "Port2"}, {"Counter Type", "RFrames1549-GIANT"}, {"PF", "PF8-noPF"}},
                  179,
                  0x127e0,
                  0x1b300000,
                  "B0CntGw1.ReveievedFrames"},
        IndexCase{"RxFrameCounters",
                  {{"Port", "Port2"}, {"Counter Type", "RTOTG"}, {"VL", "VL8-noVL"}},
                  233,
                  0x127e0,
                  0x1e900000,
                  "B0CntGw1.ReveievedFrames"},
        IndexCase{"RxFramePfStatsCounters",
                  {{"Port", "Port1"}, {"PF", "PF0"}},
                  18,
                  0x12720,
                  0x14800000,
                  "B0CntGw2.ReceivedFramesPF"},
        IndexCase{"RxFrameVlStatsCounters",
                  {{"Port", "Port2"}, {"VL", "VL8-noVL"}},
                  17,
                  0x12720,
                  0x14400000,
                  "B0CntGw2.ReceivedFramesVl"},
        IndexCase{"PauseCounters",
                  {{"Port", "Port2"}, {"Counter Type", "RXWaitTransitions"}, {"VL", "Vl7"}},
                  23,
                  0x11ca0,
                  0x1b800000,
                  "PauseCntGw.WaitTransitionCounters"},
        IndexCase{"PauseCounters",
                  {{"Port", "Port1"}, {"Counter Type", "RXWait"}, {"VL", "Vl0"}},
                  8,
                  0x114a0,
                  0x14000000,
                  "PauseCntGw.WaitCounters"},
        IndexCase{"FecnBecnCounters",
                  {{"Port", "Port2"}, {"Counter Type", "FECN"}, {"SL", "SL15"}},
                  63,
                  0x127d0,
                  0x1fc00000,
                  "DceCntGw3.DceFecn"},
        IndexCase{"FecnBecnCounters",
                  {{"Port", "Port1"}, {"Counter Type", "BECN"}, {"SL", "SL0"}},
                  0,
                  0x127d0,
                  0x10000000,
                  "DceCntGw3.DceBecn"},
        IndexCase{"SxpQpIdxCntGw",
                  {{"Counter Index", "5"}, {"Counter Type", "BC"}},
                  22,
                  0x83900,
                  0x10b00000,
                  "SxpQpIdxCntGw"},
        IndexCase{"SxpQpIdxCntGw",
                  {{"Counter Index", "127"}, {"Counter Type", "DROP"}},
                  511,
                  0x83900,
                  0x1ff80000,
                  "SxpQpIdxCntGw"},
        IndexCase{"TxFrameStatsCounters",
                  {{"Port", "Port1"}, {"Counter Type", "OCTETS"}, {"VL", "VL15-NOVL"}},
                  8,
                  0x1d2a0,
                  0x14000000,
                  "SxpDataOtherCntGw.SxpDataOtherOctet"},
        IndexCase{"TxFrameStatsCounters",
                  {{"Port", "Port2"}, {"Counter Type", "FRAMES"}, {"VL", "LB"}},
                  19,
                  0x1d6a0,
                  0x19800000,
                  "SxpDataOtherCntGw.SxpDataOtherFrame"},
        IndexCase{"TxFrameTypeCounters",
                  {{"Port", "Port2"}, {"Counter Type", "DROP"}, {"VL", "LB"}},
                  39,
                  0x1d690,
                  0x19c00000,
                  "Counter"},
        IndexCase{"TcuDropCounters", {{"Port", "Port2"}, {"VL", "VL8"}}, 17, 0x40158, 0x18800000, "TcuDropCntGw"},
        IndexCase{
            "TxQpIndexLsoCounters", {{"Counter Index", "0x7f"}}, 127, 0x83940, 0x1fe00000, "SxpB0QpIdxIsoCntGw"}));

// Sets run outermost loop first, the last loop fastest.
TEST(CounterGwTest, SetsRunTheLastLoopFastest)
{
    udump::DceCntGw3 dce;
    const udump::InputValuesList sets = dce.getDeviceValidInputs();
    // Reads one enumerated input of the i-th set. at() throws on a missing set or name, so a
    // misspelt name can't quietly read as 0.
    auto at = [&](size_t i, const char* name) { return sets.at(i).at(name).enumVal; };
    // With 16 SL values as the inner loop, the type changes at set 16 and the port at set 32,
    // after two types of 16 sets each.
    EXPECT_EQ(0, at(0, "Port") + at(0, "Counter Type") + at(0, "SL"));
    EXPECT_EQ(1, at(1, "SL"));
    EXPECT_EQ(1, at(16, "Counter Type"));
    EXPECT_EQ(0, at(16, "SL"));
    EXPECT_EQ(1, at(32, "Port"));
    EXPECT_EQ(0, at(32, "Counter Type"));

    // The counter index is a plain number and is read from intVal, while the type is an enumerator
    // in enumVal. Four types per index put indexes 0 to 127 into 512 sets.
    udump::SxpQpIdxCntGw qp;
    const udump::InputValuesList qpSets = qp.getDeviceValidInputs();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0u, qpSets[i].at("Counter Index").intVal);
        EXPECT_EQ(i, qpSets[i].at("Counter Type").enumVal);
    }
    EXPECT_EQ(127u, qpSets.back().at("Counter Index").intVal);

    // The counter type of this dumper starts at 10, not 0, so its first set must not be taken for
    // one of all zeros.
    udump::B0CntGw1VL vl;
    EXPECT_EQ(10, vl.getDeviceValidInputs().front().at("Counter Type").enumVal);
}

// Values outside the enumerations: any non-zero port or counter type picks the
// second gateway or record; the index is cut to the field.
TEST(CounterGwTest, OutOfRangeInputsSelectTheSecondChoiceAndAreMasked)
{
    udump::UDumpXml doc;
    udump::DceCntGw3 dce;
    dce.init(&doc);
    // The value is built by hand because inputsFromText works from the texts of the enumeration,
    // and 5 has none.
    udump::ParamVal five;
    five.enumVal = 5;
    udump::InputValues set = inputsFromText(dce, {{"Port", "Port1"}, {"SL", "SL0"}});
    set["Counter Type"] = five;
    dce.setInputValues(set);
    EXPECT_EQ("DceCntGw3.DceFecn", dce.getTzoNode()->fullName(1));
    // The index itself is not cut: type 5 gives 5 * 16 = 80. The 6-bit field takes 80 & 0x3f = 16
    // when the control word is built, and 16 << 22 is 0x04000000.
    EXPECT_EQ(80u, dce.calcGwIdx());
    EXPECT_EQ(0x14000000u, dce.readCtrlWord(dce.calcGwIdx()));  // 80 & 0x3f = 16

    udump::SxpDataOtherCntGw tx;
    tx.init(&doc);
    set = inputsFromText(tx, {{"VL", "VL0"}});
    set["Port"] = five;
    set["Counter Type"] = five;
    tx.setInputValues(set);
    // Port 5 lands on the address that Port2 has in the table above, and type 5 on the FRAMES
    // record.
    EXPECT_EQ(0x1d6a0u, tx.calcGwAddr());
    EXPECT_EQ("SxpDataOtherCntGw.SxpDataOtherFrame", tx.getTzoNode()->fullName(1));

    // Unlike the two dumpers above, this one has no fallback record: a counter type it doesn't
    // know raises an exception.
    udump::CntGwPause pause;
    pause.init(&doc);
    udump::ParamVal three;
    three.enumVal = 3;
    set = inputsFromText(pause, {{"Port", "Port1"}, {"VL", "Vl0"}});
    set["Counter Type"] = three;
    pause.setInputValues(set);
    try {
        pause.getTzoNode();
        // FAIL returns from the test, so this line is reached just when no exception was thrown.
        FAIL() << "counter type 3 has a record";
    } catch (const udump::UDumpException& e) {
        EXPECT_EQ("Unknown counter type", e.what());
    }
}

// A gateway of any geometry, to drive the control-word rules directly.
class GeometryGw : public CounterGw {
public:
    // The overrides return null, empty or zero because the tests call nothing but the two
    // control-word methods on this class, and those take the index as an argument.
    GeometryGw(u_int32_t startBit, u_int32_t size) : CounterGw("Geometry", startBit, size, 4, 8, {}) {}
    TzoInstance* getTzoNode() override { return nullptr; }
    udump::InputValuesList getDeviceValidInputs() override { return {}; }
    u_int32_t calcGwIdx() override { return 0; }
    u_int32_t calcGwAddr() override { return 0; }
};

TEST(CounterGwTest, ControlWordsLayTheIndexOverTheReadFlag)
{
    // The field covers bits 20 to 27. For 0x1ab the mask keeps 0xab, and the flag supplies bit 28.
    // A lost mask would go unseen here, since bit 8 of the index falls on the flag; the write of
    // 0xfff is what shows it, as it would otherwise give 0xfff00000.
    GeometryGw eight(20, 8);
    EXPECT_EQ(0x1ab00000u, eight.readCtrlWord(0x1ab));
    // A write word carries no flag, so bit 28 stays clear: 5 << 20 is 0x00500000.
    EXPECT_EQ(0x00500000u, eight.writeCtrlWord(5));
    EXPECT_EQ(0x0ff00000u, eight.writeCtrlWord(0xfff));  // bits above the field dropped

    // A 32-bit field takes the index whole. Its mask needs care, because shifting a 32-bit value
    // by 32 is undefined in C++.
    GeometryGw whole(0, 32);
    EXPECT_EQ(0xdeadbeefu, whole.readCtrlWord(0xdeadbeef));
    EXPECT_EQ(0x12345678u, whole.writeCtrlWord(0x12345678));

    // An empty field drops the index altogether, which leaves the bare flag for a read and zero
    // for a write.
    GeometryGw none(20, 0);
    EXPECT_EQ(0x10000000u, none.readCtrlWord(0xffffffff));
    EXPECT_EQ(0u, none.writeCtrlWord(0xffffffff));

    // A field that covers the read flag replaces it by the index bit.
    GeometryGw wide(24, 8);
    // Here bit 4 of the index falls on bit 28. Index 2 has that bit clear, so even a read word
    // lacks the flag; index 0x11 has it set.
    EXPECT_EQ(0x02000000u, wide.readCtrlWord(2));
    EXPECT_EQ(0x11000000u, wide.readCtrlWord(0x11));
}

// Without a device a read gives a block of zeros of the full length; a write does
// nothing.
TEST(CounterGwTest, WithoutADeviceReadsZerosAndWritesNothing)
{
    udump::UDumpXml doc;
    udump::SxpDataOtherCntGw d;
    d.init(&doc);
    d.setInputValues(d.getDeviceValidInputs().front());
    EXPECT_EQ(std::vector<uint8_t>(24, 0), d.readFromDevice());
    // Three bytes are neither a whole block nor a whole number of words, yet the call must return
    // without an exception when there is no device.
    d.writeToDevice(std::vector<uint8_t>(3, 1));
    EXPECT_EQ(std::vector<uint8_t>(24, 0), d.readFromDevice());
}

// The built-in description lays every record over the data block, high word
// first; a 48-bit counter's high part is 16 bits.
TEST(CounterGwTest, RecordsNameTheFieldsOfTheDataBlock)
{
    udump::UDumpXml doc;
    udump::SxpB0QpIdxLsoCntGw d;
    d.init(&doc);
    // No input values are set first: this gateway has one record, so the choice doesn't depend on
    // them.
    TzoInstance* node = d.getTzoNode();
    ASSERT_NE(nullptr, node);
    std::vector<std::string> names;
    for (TzoInstance* leaf : node->getLeafFields()) {
        names.push_back(leaf->fullName(1));
    }
    // The order counts as well as the names, since the values read below are matched to the fields
    // by position.
    const std::vector<std::string> want = {"SxpB0QpIdxIsoCntGw.Msg.Hi",  "SxpB0QpIdxIsoCntGw.Msg.Lo",
                                           "SxpB0QpIdxIsoCntGw.Data.Hi", "SxpB0QpIdxIsoCntGw.Data.Lo",
                                           "SxpB0QpIdxIsoCntGw.Pkt.Hi",  "SxpB0QpIdxIsoCntGw.Pkt.Lo"};
    EXPECT_EQ(want, names);
    std::vector<uint8_t> block(24);
    for (size_t i = 0; i < block.size(); ++i) {
        // Byte i holds i + 1, so each value read back shows which bytes it came from. The last
        // field gives 0x15161718, which are bytes 21 to 24.
        block[i] = static_cast<uint8_t>(i + 1);
    }
    std::vector<u_int64_t> values;
    for (TzoInstance* leaf : node->getLeafFields()) {
        values.push_back(leaf->popBuf(block.data()));
    }
    EXPECT_EQ(0x0304u, values[0]);  // 16 bits of the first word
    EXPECT_EQ(0x05060708u, values[1]);
    EXPECT_EQ(0x090a0b0cu, values[2]);
    EXPECT_EQ(0x15161718u, values[5]);

    udump::DceCntGw3 dce;
    dce.init(&doc);
    dce.setInputValues(dce.getDeviceValidInputs().front());
    EXPECT_EQ(64u, dce.getTzoNode()->size);

    udump::TcuDropCntGw drop;
    drop.init(&doc);
    drop.setInputValues(drop.getDeviceValidInputs().front());
    EXPECT_EQ(32u, drop.getTzoNode()->size);
}

// The gateway-2 records are 24 bytes long over a 12-byte block: the fields that
// reach past the block have no value and print as such, never as 0.
TEST(CounterGwTest, PrintedFieldsPastTheBlockHaveNoValue)
{
    udump::UDumpXml doc;
    udump::InputStrings inputs = {{"Port", "Port1"}, {"PF", "PF0"}};
    std::vector<uint8_t> block(12);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i + 1);
    }
    // The dumper finds the block by its name and the input texts, so both have to match what it
    // derives from the first set, Port1 and PF0.
    doc.addData("RxFramePfStatsCounters", 1, 0, inputs, block, true);
    udump::B0CntGw2PF d;
    d.init(&doc);
    d.setInputValues(d.getDeviceValidInputs().front());
    // Shows that the data came from the document. Without this check, a failed lookup would turn
    // up later as wrong printed text.
    ASSERT_EQ(block, d.read());
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ASSERT_NE(nullptr, f);
    d.printData(f);
    // The buffer and length of open_memstream are valid after a flush or close, so the text is
    // copied after fclose. The buffer then belongs to the caller and is freed.
    fclose(f);
    const std::string printed(text, len);
    free(text);
    auto line = [](const std::string& name, const std::string& value) {
        char buf[128];
        snprintf(buf, sizeof buf, "%-50s - %s\n", name.c_str(), value.c_str());
        return std::string(buf);
    };
    // Twelve bytes hold three words, so RSHORT.Hi is the last field with a value and RSHORT.Lo
    // would start at byte 12. The hexadecimal text has no leading zeros: 01 02 03 04 prints as
    // 0x1020304.
    EXPECT_EQ(line("B0CntGw2.ReceivedFramesPF.RTOT.Hi", "0x1020304") +
                  line("B0CntGw2.ReceivedFramesPF.RTOT.Lo", "0x5060708") +
                  line("B0CntGw2.ReceivedFramesPF.RSHORT.Hi", "0x90a0b0c") +
                  line("B0CntGw2.ReceivedFramesPF.RSHORT.Lo", "N/A") +
                  line("B0CntGw2.ReceivedFramesPF.RTTLOCT.Hi", "N/A") +
                  line("B0CntGw2.ReceivedFramesPF.RTTLOCT.Lo", "N/A"),
              printed);
}

// The dumper owns the description it loads, also after a second init and when
// the caller handed it a description of its own (the sanitizer build checks for
// leaks and double frees).
TEST(CounterGwTest, SecondInitAndCallerDescriptionKeepOneOwnedDescription)
{
    // Both objects stand outside the inner blocks, so each dumper is destroyed while they still
    // exist. The caller's description must come through that and be freed once, at the end of the
    // test.
    udump::UDumpXml doc;
    Tzo callers;
    {
        udump::B0CntGw2PF d;
        d.init(&doc);
        TzoInstance* first = d.getTzoNode();
        ASSERT_NE(nullptr, first);
        // The three calls go from an owned description to a caller's one and back. A pointer taken
        // before, such as the first node, must not be used after them.
        d.init(&callers, &doc);
        d.init(&doc);
        d.setInputValues(d.getDeviceValidInputs().front());
        EXPECT_EQ("B0CntGw2.ReceivedFramesPF", d.getTzoNode()->fullName(1));
    }
    {
        udump::B0CntGw2VL d;
        // The caller's description is empty, so the record found below must come from the built-in
        // one.
        d.init(&callers, &doc);
        d.setInputValues(d.getDeviceValidInputs().front());
        EXPECT_EQ("B0CntGw2.ReceivedFramesVl", d.getTzoNode()->fullName(1));
    }
}

// A dump names the inputs of each block by their enumerator names, the counter
// index in hexadecimal.
TEST(CounterGwTest, DocumentKeysBlocksByInputTexts)
{
    // Two documents keep the roles apart: the dumpers are bound to the empty one and write their
    // blocks to the other.
    udump::UDumpXml bound;
    udump::UDumpXml doc;
    udump::DceCntGw3 dce;
    dce.init(&bound);
    dce.setInputValues(inputsFromText(dce, {{"Port", "Port2"}, {"Counter Type", "FECN"}, {"SL", "SL15"}}));
    dce.dump(&doc);
    udump::SxpB0QpIdxLsoCntGw lso;
    lso.init(&bound);
    lso.setInputValues(inputsFromText(lso, {{"Counter Index", "127"}}));
    lso.dump(&doc);
    const std::string xml = doc.toString(DeviceArvexa3);
    // Parameter names become lower-case attribute names with underscores and appear in
    // alphabetical order, not in the order the inputs were given.
    EXPECT_NE(std::string::npos, xml.find("<data  counter_type=\"FECN\"  port=\"Port2\"  sl=\"SL15\">")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<data  counter_index=\"0x7f\">")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<udump name=\"FecnBecnCounters\" version=\"1.0\">")) << xml;
}

TEST(CounterGwTest, UtilsConvertSizesWordsAndNumbers)
{
    EXPECT_EQ(0u, UdumpUtils::dwordAligned(0));
    EXPECT_EQ(8u, UdumpUtils::dwordAligned(5));
    EXPECT_EQ(8u, UdumpUtils::dwordAligned(8));
    uint8_t buf[8] = {0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xcc, 0xdd};
    // The conversion works in place, so the opposite call further down brings the first byte back
    // to 0x11.
    UdumpUtils::bigEndianToCpu(buf, 8);
    u_int32_t w[2];
    memcpy(w, buf, 8);
    EXPECT_EQ(0x11223344u, w[0]);
    EXPECT_EQ(0xaabbccddu, w[1]);
    UdumpUtils::cpuToBigEndian(buf, 8);
    EXPECT_EQ(0x11, buf[0]);
    // Both directions must refuse a length that isn't a multiple of 4. The buffer holds 8 bytes,
    // so the 6 requested lie within it.
    for (auto convert : {UdumpUtils::bigEndianToCpu, UdumpUtils::cpuToBigEndian}) {
        try {
            convert(buf, 6);
            FAIL() << "6 bytes converted";
        } catch (const udump::UDumpException& e) {
            EXPECT_EQ("Size is not dword-aligned", e.what());
        }
    }
    EXPECT_EQ("-12", UdumpUtils::numToString(-12));
    // Zero keeps its prefix, which the # flag of printf would leave out.
    EXPECT_EQ("0x0", UdumpUtils::hexToString(0));
    EXPECT_EQ("0xffffffff", UdumpUtils::hexToString(0xffffffffu));
    EXPECT_EQ("a.b", UdumpUtils::checkEvaluatedPath("a.b"));
    try {
        // A null path must raise an exception; building a std::string from a null pointer is
        // undefined.
        UdumpUtils::checkEvaluatedPath(nullptr);
        FAIL();
    } catch (const udump::UDumpException& e) {
        EXPECT_EQ("NULL evaluated cr path", e.what());
    }
}

}  // namespace
