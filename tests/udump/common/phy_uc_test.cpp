// The PHY microcontroller dumpers against the emulated firmware: the ICMD commands
// each dump sends (from the firmware's command log), the data blocks of both line
// layouts, write-back through a dump file, rendering, and the failure texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulator/counters/emulated_cr.h"
#include "tests/emulator/emulator_api.h"
#include "tests/udump/udump_error_of.h"
#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"
#include "udump/common/phy_uc_gw.h"
#include "udump/common/phy_uc_gw_debug.h"
#include "udump/udump_xml.h"

namespace {

using counters_emu::emu;
using counters_emu::Handle;
using counters_emu::openGateway;
using Bytes = std::vector<uint8_t>;

// Each address selects one emulated device with its own section. The first two have 17 and 15
// lines of 16 bytes, the third has no lines, and the fourth has 31 lines of 12 bytes.
const char* const kEdr17 = "0000:30:00.0";
const char* const kEdr15 = "0000:31:00.0";
const char* const kEmpty = "0000:32:00.0";
const char* const kHdr31 = "0000:33:00.0";
const char* const kHdrOtherFormat = "0000:34:00.0";
const char* const kUnknownVersion = "0000:35:00.0";
const char* const kHdrTooLong = "0000:36:00.0";
const char* const kDebugWraps = "0000:37:00.0";
const char* const kDataFails = "0000:38:00.0";
const char* const kPropsFail = "0000:39:00.0";
const char* const kHdrAllLines = "0000:3a:00.0";
const char* const kDebugToLastLine = "0000:3b:00.0";

// One logged command: opcode, set_get, start line, line count, cluster.
struct Cmd {
    uint32_t opcode, setGet, start, lines, cluster;
    bool operator==(const Cmd& o) const
    {
        // Compares all five fields, so a logged command with the right range but the wrong
        // direction or cluster still fails.
        return opcode == o.opcode && setGet == o.setGet && start == o.start && lines == o.lines && cluster == o.cluster;
    }
};
// GoogleTest uses this operator to print a log that differs. It has to stay in the namespace of
// Cmd to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Cmd& c)
{
    // The longest text, with 8 hexadecimal digits and four 10-digit numbers, has 84 characters, so
    // 96 bytes hold it with its terminator.
    char b[96];
    snprintf(b, sizeof b, "{0x%x set_get=%u start=%u lines=%u cluster=%u}", c.opcode, c.setGet, c.start, c.lines,
             c.cluster);
    return os << b;
}
const Cmd kProps = {0x6005, 0, 0, 0, 0};
// Builds the expected read of a range of lines. The cluster is 0, the highest number the dumpers
// accept for this device.
Cmd get(uint32_t start, uint32_t lines)
{
    return {0x6004, 0, start, lines, 0};
}
Cmd set(uint32_t start, uint32_t lines)
{
    return {0x6004, 1, start, lines, 0};
}

std::vector<Cmd> commandLog(const char* bdf)
{
    // The first call passes no buffer and just asks for the number of entries; the second fills
    // the vector, which is then set to the count returned.
    std::vector<vantrel_emulator_icmd_entry> e(emu()->icmd_log(bdf, nullptr, 0));
    e.resize(emu()->icmd_log(bdf, e.data(), e.size()));
    std::vector<Cmd> out;
    for (const auto& x : e) {
        out.push_back({x.opcode, x.set_get, x.start_addr, x.num_of_lines, x.cluster});
    }
    return out;
}

void resetLog(const char* bdf)
{
    // A fatal check in a helper leaves the helper alone. The calling test goes on and would then
    // compare against an old log.
    ASSERT_EQ(0, emu()->icmd_log_reset(bdf));
}

std::unique_ptr<Tzo> embeddedTzo(dm_dev_id_t id)
{
    char* text = get_tzo_str_by_dev_id(id);
    // Fatal checks need a function that returns void, so this one records the failure and goes on;
    // the empty text below then stands in for a null pointer.
    EXPECT_NE(nullptr, text);
    std::unique_ptr<Tzo> tzo(new Tzo());
    EXPECT_TRUE(tzo->loadFromString(text ? text : "", false, nullptr, false, false)) << tzo->getLastError();
    // The text is released with free after the load, so the caller has nothing to release but the
    // description it gets.
    free(text);
    return tzo;
}

// Fills intVal and leaves out the parameters that aren't named, so a test can give PortNum alone.
udump::InputValues inputs(std::initializer_list<std::pair<const char*, u_int64_t>> vals)
{
    udump::InputValues set;
    for (const auto& v : vals) {
        udump::ParamVal p;
        p.intVal = v.second;
        set[v.first] = p;
    }
    return set;
}

// A device-bound dumper with its handle and description kept alive beside it.
template <class Dumper>
struct Bound {
    // The order of the members matters: they are destroyed in reverse, the dumper first, then the
    // description and the handle it was given.
    Handle mf;
    std::unique_ptr<Tzo> tzo = embeddedTzo(DeviceArvexa4);
    Dumper dumper;
    explicit Bound(const char* bdf) : mf(openGateway(bdf)) {}
    void init() { dumper.init(tzo.get(), mf.get()); }
};

Bytes word(uint32_t v)
{
    // Stores the highest byte first, the byte order of the data blocks these tests compare.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------------

TEST(PhyUcLineImage, FourTwentyBitWordsRoundTrip)
{
    // The 80 bits of a line are cut into four 20-bit words, lowest first. For low 0x12345678, mid
    // 0x9abcdef0 and hi 0x1357, the first word takes the low 20 bits, 0x45678. The second has the
    // remaining 0x123 below the first 8 bits of mid, giving 0xf0123. The third is the next 20 bits
    // of mid, 0xabcde, and the last puts hi above the final 4 bits of mid, giving 0x13579.
    struct Case {
        uint32_t low, mid;
        uint16_t hi;
        Bytes image;
    } cases[] = {
        {1, 0, 0, cat({word(1), word(0), word(0), word(0)})},
        {0, 0, 0x8000, cat({word(0), word(0), word(0), word(0x80000)})},
        {0, 1, 0, cat({word(0), word(0x1000), word(0), word(0)})},
        {0xffffffff, 0xffffffff, 0xffff, cat({word(0xfffff), word(0xfffff), word(0xfffff), word(0xfffff)})},
        {0x12345678, 0x9abcdef0, 0x1357, cat({word(0x45678), word(0xf0123), word(0xabcde), word(0x13579)})},
    };
    for (const auto& c : cases) {
        // Room for two lines, of which the second is written. The filler 0xee shows any write that
        // strays into the first.
        Bytes data(32, 0xee);
        halvik_phy_uc_array_line line = {c.low, c.mid, c.hi};
        // Mind the direction of the two helpers: getLineData stores the line into the byte block,
        // and setLineData fills the line from it.
        udump::getLineData(data, line, 1);
        EXPECT_EQ(Bytes(data.begin() + 16, data.end()), c.image);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), Bytes(16, 0xee));  // other lines untouched
        halvik_phy_uc_array_line back = {};
        udump::setLineData(data, back, 1);
        EXPECT_EQ(back.low, c.low);
        EXPECT_EQ(back.mid, c.mid);
        EXPECT_EQ(back.hi, c.hi);
    }
    Bytes shortData(31, 0);
    halvik_phy_uc_array_line line = {};
    EXPECT_EQ(errorOf([&] { udump::getLineData(shortData, line, 1); }),
              "PHY_UC line 1 is outside the 0x1f bytes of the data");
}

// Every dump of the data section: the commands the firmware answered, the blocks it stored.
TEST(PhyUcGw, DumpSendsFifteenLinesACommandAndStoresEachLayout)
{
    // A command carries at most 15 lines, so 17 lines take 15 + 2 and 31 take 15 + 15 + 1. Exactly
    // 15 lines need one command with no empty one after it, and no lines need none. The devices
    // with the second record layout are asked for their properties twice.
    struct Case {
        const char* bdf;
        std::vector<Cmd> commands;
        size_t blockBytes;
    } cases[] = {
        {kEdr17, {kProps, get(0, 15), get(15, 2)}, 17 * 16},
        {kEdr15, {kProps, get(0, 15)}, 15 * 16},
        {kEmpty, {kProps}, 0},
        {kHdr31, {kProps, kProps, get(0, 15), get(15, 15), get(30, 1)}, 31 * 12},
        // Lines the dumper cannot lay out, and an unknown version, give an empty block.
        {kHdrOtherFormat, {kProps, kProps}, 0},
        {kUnknownVersion, {kProps}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bdf);
        // Cleared before the dumper is set up, because init already sends the property query that
        // the expected lists begin with.
        resetLog(c.bdf);
        Bound<udump::PhyUcGw> b(c.bdf);
        b.init();
        udump::UDumpXml doc;
        b.dumper.dumpAll(&doc);
        // The log is taken right after the dump, before other calls can add to it.
        EXPECT_EQ(commandLog(c.bdf), c.commands);
        udump::InputStrings key = {{"ClusterIdx", "0x0"}};
        EXPECT_EQ(doc.getData("PhyUC", key).size(), c.blockBytes);
        // A device with nothing to store still gets its entry in the document, with an empty
        // block, so one input set is expected in each case.
        EXPECT_EQ(doc.getValidInputs("PhyUC").size(), 1u);
    }
    // The line the firmware was given, in both layouts.
    Bound<udump::PhyUcGw> edr(kEdr17);
    edr.init();
    edr.dumper.setInputValues(inputs({{"ClusterIdx", 0}}));
    const Bytes four = edr.dumper.read();
    // This is the line with low 1, mid 1 and hi 0x8000, in the same four words as the single-bit
    // cases of the round-trip test.
    EXPECT_EQ(Bytes(four.begin(), four.begin() + 16), cat({word(1), word(0x1000), word(0), word(0x80000)}));
    Bound<udump::PhyUcGw> hdr(kHdr31);
    hdr.init();
    hdr.dumper.setInputValues(inputs({{"ClusterIdx", 0}}));
    const Bytes two = hdr.dumper.read();
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 8), cat({word(1), word(2)}));
    // In the 12-byte layout a line doesn't lie in one piece. Its first two words stand in a run of
    // 8 bytes per line, and the third follows after all 31 of those, at byte 248.
    EXPECT_EQ(Bytes(two.begin() + 8 * 31, two.begin() + 8 * 31 + 4), word(3));
}

// The lowest byte of every 32-bit word changed: still a valid image of either layout.
Bytes altered(Bytes data)
{
    // Words are stored highest byte first, so offset 3 is the lowest byte. Changing it leaves the
    // unused upper 12 bits of a 20-bit word clear; those would be lost on the way to the device
    // and back.
    for (size_t i = 3; i < data.size(); i += 4)
        data[i] ^= 0x5a;
    return data;
}

// A dumper over a dump document read back from the text of `doc`.
template <class Dumper>
struct FromFile {
    // Declared before the dumper, which is bound to it, so it is destroyed after the dumper.
    udump::UDumpXml doc;
    Dumper dumper;
    FromFile(const udump::UDumpXml& written, Tzo* tzo)
    {
        // Goes through the text form instead of copying the document, so writing and parsing the
        // file are tested too.
        doc.loadFromString(written.toString(DeviceArvexa4));
        dumper.init(tzo, &doc);
    }
};

// Dump, change the device, write the dump back, and read the dump file back.
TEST(PhyUcGw, WrittenDataReadsBackFromTheDeviceAndTheDumpFile)
{
    struct Case {
        const char* bdf;
        std::vector<Cmd> writes;
    } cases[] = {
        {kEdr17, {set(0, 15), set(15, 2)}},
        {kHdr31, {set(0, 15), set(15, 15), set(30, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bdf);
        Bound<udump::PhyUcGw> b(c.bdf);
        b.init();
        udump::UDumpXml doc;
        b.dumper.dumpAll(&doc);
        udump::InputStrings key = {{"ClusterIdx", "0x0"}};
        const Bytes dumped = doc.getData("PhyUC", key);
        ASSERT_FALSE(dumped.empty());

        // Clears the property queries of init and the reads of the dump, which leaves the log of
        // the write alone.
        resetLog(c.bdf);
        b.dumper.write(altered(dumped));
        // The write is split into the same ranges as the read, and it neither queries the
        // properties again nor reads the lines first.
        EXPECT_EQ(commandLog(c.bdf), c.writes);
        EXPECT_EQ(b.dumper.read(), altered(dumped));

        // The document was filled before the device was changed, so it still holds the old data.
        FromFile<udump::PhyUcGw> file(doc, b.tzo.get());
        const udump::InputValuesList sets = file.dumper.getValidInputs();
        ASSERT_EQ(sets.size(), 1u);
        file.dumper.setInputValues(sets[0]);
        const Bytes fromFile = file.dumper.read();
        EXPECT_EQ(fromFile, dumped);
        // Writing the file's data back restores the lines changed above, which also shows that a
        // dump file can serve as input for a device.
        b.dumper.write(fromFile);
        EXPECT_EQ(b.dumper.read(), dumped);
    }
}

TEST(PhyUcGwDebug, DumpReadsBothPortsFifteenLinesACommand)
{
    struct Case {
        const char* bdf;
        std::vector<Cmd> commands;
        size_t blockBytes;
    } cases[] = {
        // Debug addresses 0x120 and 0x400: lines 18 and 64, 16 lines each.
        {kEdr17, {kProps, get(18, 15), get(33, 1), get(64, 15), get(79, 1)}, 16 * 16},
        {kEdr15, {kProps, get(0, 15), get(16, 15)}, 15 * 16},
        {kEmpty, {kProps}, 0},
        // The second-generation record's debug fields are 3 and 1 bits wide.
        {kHdr31, {kProps, kProps}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bdf);
        resetLog(c.bdf);
        Bound<udump::PhyUcGwDebug> b(c.bdf);
        // The debug dumper is given the handle alone; unlike the data dumper it needs no
        // description.
        b.dumper.init(b.mf.get());
        udump::UDumpXml doc;
        b.dumper.dumpAll(&doc);
        EXPECT_EQ(commandLog(c.bdf), c.commands);
        const auto sets = doc.getValidInputs("PhyUcDebug");
        ASSERT_EQ(sets.size(), 2u);
        for (const char* port : {"0x0", "0x1"}) {
            // The stored key includes the display settings with their defaults, a jump of 2 and
            // direction 0, so a lookup has to name all five inputs.
            udump::InputStrings key = {{"ClusterIdx", "0x0"},
                                       {"Direction", "0x0"},
                                       {"JumpSize", "0x2"},
                                       {"NumLines", "0x0"},
                                       {"PortNum", port}};
            EXPECT_EQ(doc.getData("PhyUcDebug", key).size(), c.blockBytes) << port;
        }
    }
}

TEST(PhyUcGwDebug, WrittenAreaReadsBackFromTheDeviceAndTheDumpFile)
{
    Bound<udump::PhyUcGwDebug> b(kEdr17);
    b.dumper.init(b.mf.get());
    udump::UDumpXml doc;
    b.dumper.dumpAll(&doc);
    FromFile<udump::PhyUcGwDebug> file(doc, nullptr);
    const udump::InputValuesList sets = file.dumper.getValidInputs();  // "NumLines" 0 reads back
    ASSERT_EQ(sets.size(), 2u);
    for (const udump::InputValues& area : sets) {
        // Both dumpers are set to the same area, so the device and the file are compared port by
        // port.
        b.dumper.setInputValues(area);
        file.dumper.setInputValues(area);
        const Bytes dumped = file.dumper.read();
        ASSERT_EQ(dumped.size(), 16u * 16);
        EXPECT_EQ(b.dumper.read(), dumped);
        // The reads above are cleared so that the log holds just the two commands of the write.
        resetLog(kEdr17);
        b.dumper.write(altered(dumped));
        const uint32_t first = area.at("PortNum").intVal ? 64 : 18;
        EXPECT_EQ(commandLog(kEdr17), (std::vector<Cmd>{set(first, 15), set(first + 15, 1)}));
        EXPECT_EQ(b.dumper.read(), altered(dumped));
        // Puts the old data back, so the device is left as it was found.
        b.dumper.write(dumped);
        EXPECT_EQ(b.dumper.read(), dumped);
    }
}

// The 4096 lines a data command addresses are all readable: a section of 4096
// lines, and a debug area whose last line is 4095, are read to their end.
TEST(PhyUcDumpers, SectionsEndingAtTheLastAddressableLineAreRead)
{
    Bound<udump::PhyUcGw> data(kHdrAllLines);
    data.init();
    resetLog(kHdrAllLines);
    EXPECT_EQ(data.dumper.read().size(), 4096u * 12);
    const std::vector<Cmd> dataLog = commandLog(kHdrAllLines);
    ASSERT_EQ(dataLog.size(), 274u);  // 273 commands of 15 lines and one of 1
    EXPECT_EQ(dataLog.back(), get(4095, 1));

    Bound<udump::PhyUcGwDebug> debug(kDebugToLastLine);
    debug.dumper.init(debug.mf.get());
    debug.dumper.setInputValues(inputs({{"PortNum", 0}}));
    resetLog(kDebugToLastLine);
    EXPECT_EQ(debug.dumper.read().size(), 2u * 16);
    EXPECT_EQ(commandLog(kDebugToLastLine), std::vector<Cmd>{get(4094, 2)});
}

TEST(PhyUcDumpers, FailureTexts)
{
    const std::string beyond = " lines a data command can address";
    // The calls are stored and run in the loop at the end. Each one opens its own device, so a
    // failure in one leaves nothing behind for the next.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"properties fail",
         [] {
             // The failure already comes from init, which asks for the properties; no read is
             // needed to see it.
             Bound<udump::PhyUcGw> b(kPropsFail);
             b.init();
         },
         "Failed to query PHY_UC_ARR_PROP: Deprecated: General Error"},
        {"properties fail (debug)",
         [] {
             Bound<udump::PhyUcGwDebug> b(kPropsFail);
             b.dumper.init(b.mf.get());
         },
         "Failed to query PHY_UC_ARR_PROP: Deprecated: General Error"},
        {"data command fails",
         [] {
             // Here init succeeds and the read fails. On the same device the debug dumper reports
             // another reason text after the same opening words.
             Bound<udump::PhyUcGw> b(kDataFails);
             b.init();
             b.dumper.read();
         },
         "Failed to read PHY_UC_DATA: Operational error"},
        {"data command fails (debug)",
         [] {
             Bound<udump::PhyUcGwDebug> b(kDataFails);
             b.dumper.init(b.mf.get());
             b.dumper.read();
         },
         "Failed to read PHY_UC_DATA: Deprecated: General Error"},
        {"section beyond 4096 lines",
         [] {
             Bound<udump::PhyUcGw> b(kHdrTooLong);
             b.init();
             b.dumper.read();
         },
         "PHY_UC section of 4097 lines from line 0 is beyond the 4096" + beyond},
        {"debug area wraps",
         [] {
             Bound<udump::PhyUcGwDebug> b(kDebugWraps);
             b.dumper.init(b.mf.get());
             b.dumper.read();
         },
         "PHY_UC section of 2 lines from line 4095 is beyond the 4096" + beyond},
        {"no description",
         [] {
             // The data dumper looks up its node while it is being set up, so a missing
             // description shows at init and not at the first read.
             Bound<udump::PhyUcGw> b(kEdr17);
             b.dumper.init(static_cast<Tzo*>(nullptr), b.mf.get());
         },
         "Can't find phy_uc_data_ports uc node"},
        {"cluster on read",
         [] {
             Bound<udump::PhyUcGw> b(kEdr17);
             b.init();
             // Setting the value raises no error; the cluster is checked when the data is read or
             // written.
             b.dumper.setInputValues(inputs({{"ClusterIdx", 1}}));
             b.dumper.read();
         },
         "The maximum valid cluster number for device Arvexa4 is 0"},
        {"cluster on write",
         [] {
             Bound<udump::PhyUcGw> b(kEdr17);
             b.init();
             b.dumper.setInputValues(inputs({{"ClusterIdx", 1}}));
             // The length is right for 17 lines, which leaves the cluster as the one reason to
             // refuse.
             b.dumper.write(Bytes(17 * 16));
         },
         "The maximum valid cluster number for device Arvexa4 is 0"},
        {"cluster on debug read",
         [] {
             Bound<udump::PhyUcGwDebug> b(kEdr17);
             b.dumper.init(b.mf.get());
             b.dumper.setInputValues(inputs({{"ClusterIdx", 1}}));
             b.dumper.read();
         },
         "The maximum valid cluster number for device Arvexa4 is 0"},
        {"short input",
         [] {
             Bound<udump::PhyUcGw> b(kEdr17);
             b.init();
             // The section needs 17 * 16 = 272 bytes, 0x110, and the input has 16.
             b.dumper.write(Bytes(16));
         },
         "PHY_UC data of 0x10 bytes does not hold a section of 17 lines (0x110 bytes)"},
        {"input in the other layout",
         [] {
             Bound<udump::PhyUcGw> b(kHdr31);
             b.init();
             // Too much data is refused as well: 31 lines of 16 bytes are 0x1f0, while this
             // device's layout takes 12 bytes a line, 0x174 in all.
             b.dumper.write(Bytes(31 * 16));
         },
         "PHY_UC data of 0x1f0 bytes does not hold a section of 31 lines (0x174 bytes)"},
        {"short debug input",
         [] {
             Bound<udump::PhyUcGwDebug> b(kEdr17);
             b.dumper.init(b.mf.get());
             b.dumper.write(Bytes(15 * 16));
         },
         "PHY_UC data of 0xf0 bytes does not hold a section of 16 lines (0x100 bytes)"},
        {"port 2",
         [] {
             Bound<udump::PhyUcGwDebug> b(kEdr17);
             b.dumper.init(b.mf.get());
             b.dumper.setInputValues(inputs({{"PortNum", 2}}));
             b.dumper.read();
         },
         "Invalid port number: 2"},
        {"no lines per command",
         [] {
             Handle mf = openGateway(kEdr17);
             Bytes d;
             // The transfer function is called directly, because the dumpers here send 15 lines at
             // a time and would not reach the limits. The values 0 and 16 lie just outside the
             // range of 1 to 15.
             udump::phyUcGetSetData(mf.get(), 0, 0, 17, d, udump::PUO_GET, udump::EDR, udump::FOUR_20);
         },
         "Invalid number of lines per PHY_UC_DATA command: 0, expected 1 to 15"},
        {"16 lines per command",
         [] {
             Handle mf = openGateway(kEdr17);
             Bytes d;
             udump::phyUcGetSetData(mf.get(), 0, 16, 17, d, udump::PUO_GET, udump::EDR, udump::FOUR_20);
         },
         "Invalid number of lines per PHY_UC_DATA command: 16, expected 1 to 15"},
        {"unknown device",
         [] {
             udump::PhyUcGw d;
             std::unique_ptr<Tzo> t = embeddedTzo(DeviceArvexa4);
             d.init(t.get(), static_cast<mfile*>(nullptr));
             // No device id has been set, so the number of ports can't be told. The init before it
             // accepts the null handle.
             d.getDeviceValidInputs();
         },
         "Failed to define number of ports, Unknown device."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.call), c.text) << c.what;
    }
    EXPECT_FALSE(udump::PhyUcGw().isDevSupported(DeviceArvexa3));
    EXPECT_TRUE(udump::PhyUcGw().isDevSupported(DeviceLumora3));
    EXPECT_FALSE(udump::PhyUcGwDebug().isDevSupported(DeviceArvexa6));
}

// Without a device: the line count comes from the description's node, and reads
// count every byte up.
TEST(PhyUcGw, WithoutADeviceTheNodeSizesTheBlock)
{
    std::unique_ptr<Tzo> tzo = embeddedTzo(DeviceArvexa4);
    udump::PhyUcGw d;
    d.init(tzo.get(), static_cast<mfile*>(nullptr));
    // There is no handle to take the id from, so the test sets it; the line count and layout can
    // then be worked out.
    d.set_device_id(DeviceArvexa4);
    EXPECT_EQ(d.dataSectionLineNum(), 24u);
    // The block has 24 lines of 16 bytes. A second read gives 2 in each byte, so without a device
    // two reads differ and can be told apart.
    EXPECT_EQ(d.read(), Bytes(24 * 16, 1));
    EXPECT_EQ(d.read(), Bytes(24 * 16, 2));
}

// The rendering of an area of 200 lines, word k of line i being 1000 i + k.
struct Rendered {
    // The rows keep their line ends. When printing fails, the error holds the exception's text,
    // otherwise the fixed text for no error.
    std::vector<std::string> rows;
    std::string error;
};
Rendered render(u_int64_t jump, u_int64_t direction, u_int64_t numLines = 0, u_int64_t port = 0)
{
    udump::PhyUcGwDebug d;
    d.init(static_cast<mfile*>(nullptr));
    Bytes area;
    for (uint32_t i = 0; i < 200; ++i) {
        for (uint32_t k = 0; k < 4; ++k)
            area = cat({area, word(1000 * i + k)});
    }
    // Without a device the written area stays in the dumper, and printData shows it.
    d.write(area);
    d.setInputValues(inputs({{"PortNum", port}, {"JumpSize", jump}, {"Direction", direction}, {"NumLines", numLines}}));
    Rendered r;
    FILE* f = tmpfile();
    // The exception is caught here, so the temporary file is still read and closed after a failed
    // print.
    r.error = errorOf([&] { d.printData(f); });
    // The stream was written last; C requires a repositioning call before reading from it.
    rewind(f);
    char line[256];
    while (fgets(line, sizeof line, f))
        r.rows.emplace_back(line);
    fclose(f);
    return r;
}

int mixerOf(const std::string& row)
{
    // The mixer stands in columns 8 to 13, after the line number and its two bars. Leading blanks
    // are skipped, but a blank field would throw, so lines without a mixer must print 0.
    return std::stoi(row.substr(8, 6));
}

TEST(PhyUcGwDebug, RenderingNumbersTheMixers)
{
    const std::string sep = "+======+======+===============+===============+===============+===============+\n";
    Rendered r = render(2, 0);
    ASSERT_EQ(r.error, "<no error>");
    // The four extra rows are the frame: a separator, the titles, and a separator before and after
    // the lines.
    ASSERT_EQ(r.rows.size(), 200u + 4);
    EXPECT_EQ(r.rows[0], sep);
    EXPECT_EQ(r.rows[1], "|  line| mixer|              3|              2|              1|              0|\n");
    EXPECT_EQ(r.rows[2], sep);
    EXPECT_EQ(r.rows[3], "|     0|   344|              3|              2|              1|              0|\n");
    EXPECT_EQ(r.rows[4], "|     1|   346|           1003|           1002|           1001|           1000|\n");
    EXPECT_EQ(r.rows.back(), sep);
    struct Case {
        u_int64_t jump, direction;
        int first, last;
        size_t numbered;
    } cases[] = {{2, 0, 344, 680, 169}, {5, 0, 344, 679, 68}, {5, 1, 680, 345, 68}, {1, 1, 680, 481, 200}};
    for (const auto& c : cases) {
        Rendered m = render(c.jump, c.direction);
        std::vector<int> mixers;
        // Starts after the three rows at the top and stops before the closing separator, which has
        // no number to parse.
        for (size_t i = 3; i + 1 < m.rows.size(); ++i)
            mixers.push_back(mixerOf(m.rows[i]));
        size_t numbered = 0;
        while (numbered < mixers.size() && mixers[numbered] != 0)
            ++numbered;
        EXPECT_EQ(numbered, c.numbered) << c.jump << "/" << c.direction;
        EXPECT_EQ(mixers.front(), c.first);
        EXPECT_EQ(mixers[numbered - 1], c.last);
        // Once the range is used up, the remaining lines must all carry 0; a number turning up
        // later would mean that the count had started again.
        for (size_t i = numbered; i < mixers.size(); ++i)
            EXPECT_EQ(mixers[i], 0);
    }
    // Three lines are asked for and three are printed, while the default of 0 in the calls above
    // prints the whole area.
    EXPECT_EQ(render(2, 0, 3).rows.size(), 3u + 4);
    EXPECT_EQ(render(2, 0, 201).error, "Number of lines to print: 201 is bigger than available: 200");
    // Jumps of 1 and 5 work in the cases above, so 0 and 6 are the nearest values outside the
    // range.
    EXPECT_EQ(render(0, 0).error, "Invalid jump size: 0");
    EXPECT_EQ(render(6, 0).error, "Invalid jump size: 6");
    EXPECT_EQ(render(2, 2).error, "Invalid direction: 2");
    EXPECT_EQ(render(2, 0, 0, 3).error, "Invalid port number: 3");
}

}  // namespace
