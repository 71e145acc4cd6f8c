// Full-mode device dumps (run mode 3) end to end: the host and the plugin against
// the emulated adapters, this test preloaded with the same emulated state so it
// can read the firmware's command log and the devices themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/backend/plugins/dump_host.h"
#include "tests/emulator/counters/emulated_cr.h"
#include "tests/emulator/emulator_api.h"
#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"
#include "udump/common/phy_uc_gw.h"
#include "udump/common/phy_uc_gw_debug.h"
#include "udump/udump_xml.h"

using namespace dump_test;

namespace {

// What the emulated firmware of adapters/debug_plugin.json serves, per accepted type.
struct PhyFirmware {
    const Adapter& adapter;
    size_t dataBytes;           // the data section's block: 16 bytes a line, 12 in the second generation
    size_t debugBytes;          // one port's debug area; 0 for a type without the debug dumper
    std::vector<int> progress;  // posts of one run: the selected dumpers plus two
    unsigned debugStart[2];     // first array line of each port's debug area
    bool twoRegions;            // second generation: 12 bytes a line, in two regions
};
// crspace, phy_uc, [phy_uc_debug], fsdump
const std::vector<int> kFour = {0, 16, 33, 50, 66, 83, 100, 100};
const std::vector<int> kThree = {0, 20, 40, 60, 80, 100, 100};
const PhyFirmware kFirmware[] = {
    {kAccepted[0], 24 * 16, 16 * 16, kFour, {18, 64}, false}, {kAccepted[1], 24 * 16, 4 * 16, kFour, {32, 48}, false},
    {kAccepted[2], 32 * 16, 17 * 16, kFour, {48, 80}, false}, {kAccepted[3], 40 * 12, 0, kThree, {0, 0}, true},
    {kAccepted[4], 28 * 16, 8 * 16, kFour, {16, 32}, false},  {kAccepted[5], 40 * 12, 0, kThree, {0, 0}, true},
    {kAccepted[6], 40 * 16, 0, kThree, {0, 0}, false},
};

// The line the emulated firmware's "pattern" puts at each line of cluster 0.
struct PatternLine {
    uint32_t low, mid;
    uint16_t hi;
};
PatternLine patternLine(unsigned line)
{
    const uint32_t low = 0x1000u * line + 0x5a;
    return {low, ~low ^ (line << 4), uint16_t(0xa000u + line)};
}

void appendBe32(std::vector<uint8_t>& out, uint32_t w)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(w >> shift));
}

// The dump's block of `lines` lines from `first` on, worked out from the pattern:
// four 20-bit pieces of each 80-bit line (first generation), or low and mid of every
// line followed by a 4-byte slot per line holding hi (second generation).
std::vector<uint8_t> knownLines(unsigned first, unsigned lines, bool twoRegions)
{
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < lines; ++i) {
        const PatternLine l = patternLine(first + i);
        if (twoRegions) {
            appendBe32(out, l.low);
            appendBe32(out, l.mid);
            continue;
        }
        const unsigned __int128 value = (unsigned __int128)l.hi << 64 | (unsigned __int128)l.mid << 32 | l.low;
        for (unsigned k = 0; k < 4; ++k)
            appendBe32(out, uint32_t(value >> (20 * k)) & 0xfffff);
    }
    for (unsigned i = 0; twoRegions && i < lines; ++i)
        appendBe32(out, patternLine(first + i).hi);
    return out;
}

std::string stateEnv()
{
    return std::string("VANTREL_EMULATOR_STATE=") + getenv("VANTREL_EMULATOR_STATE");
}

// The shared state file goes when the last host has ended.
class StateFileRemoval : public ::testing::Environment {
public:
    void TearDown() override { std::remove(getenv("VANTREL_EMULATOR_STATE")); }
};
const ::testing::Environment* const kStateFileRemoval = ::testing::AddGlobalTestEnvironment(new StateFileRemoval);

struct Cmd {
    uint32_t opcode, start, lines;
    bool operator==(const Cmd& o) const { return opcode == o.opcode && start == o.start && lines == o.lines; }
};
std::ostream& operator<<(std::ostream& os, const Cmd& c)
{
    return os << "{0x" << std::hex << c.opcode << std::dec << " " << c.start << "+" << c.lines << "}";
}

// The PHY microcontroller commands of the firmware's log (the flow-steering dumper
// of the same runs sends its own).
std::vector<Cmd> commandLog(const char* bdf)
{
    const VantrelEmulatorApi* api = vantrel_emulator_api();
    std::vector<vantrel_emulator_icmd_entry> e(api->icmd_log(bdf, nullptr, 0));
    e.resize(api->icmd_log(bdf, e.data(), e.size()));
    std::vector<Cmd> out;
    for (const auto& x : e) {
        if (x.opcode == 0x6004 || x.opcode == 0x6005)
            out.push_back({x.opcode, x.start_addr, x.num_of_lines});
    }
    return out;
}

// The one XML file of a dump archive, read back into a dump document.
std::unique_ptr<udump::UDumpXml> documentOf(const std::string& archive)
{
    const std::vector<std::string> members = archiveMembers(archive);
    EXPECT_EQ(members.size(), 1u);
    std::unique_ptr<udump::UDumpXml> doc(new udump::UDumpXml());
    doc->loadFromString(archiveMember(archive, members.at(0)));
    return doc;
}

udump::InputStrings clusterKey()
{
    return {{"ClusterIdx", "0x0"}};
}
udump::InputStrings debugKey(const char* port)
{
    return {{"ClusterIdx", "0x0"}, {"Direction", "0x0"}, {"JumpSize", "0x2"}, {"NumLines", "0x0"}, {"PortNum", port}};
}

// What a dumper of this test's own reads from the device.
template <class Dumper>
std::vector<uint8_t> deviceRead(const Adapter& a, const udump::InputStrings& key, dm_dev_id_t id)
{
    counters_emu::Handle mf = counters_emu::openGateway(a.bdf);
    char* text = get_tzo_str_by_dev_id(id);
    Tzo tzo;
    tzo.loadFromString(text, false, nullptr, false, false);
    free(text);
    Dumper d;
    d.init(&tzo, mf.get());
    udump::InputValues set;
    for (const udump::Param* p : d.getInputParams())
        for (const auto& k : key)
            if (p->getName() == k.first)
                set[k.first] = p->paramFromString(k.second);
    d.setInputValues(set);
    return d.read();
}

}  // namespace

// Every accepted type: the progress of a run-mode-3 job, and the PHY
// microcontroller's data section and debug areas in its dump file: the lines the
// firmware's pattern puts there, and what a read of the device gives.
TEST(FullDumpEndToEnd, EveryAcceptedTypeDumpsItsPhyMicrocontroller)
{
    ASSERT_TRUE(vantrel_emulator_api());
    DumpHost host({stateEnv()});
    const dm_dev_id_t ids[] = {DeviceArvexa4, DeviceArvexa4LX, DeviceArvexa5,  DeviceArvexa6,
                               DeviceOrrinth, DeviceArvexa6DX, DeviceArvexa6LX};
    for (size_t i = 0; i < 7; ++i) {
        const PhyFirmware& f = kFirmware[i];
        SCOPED_TRACE(f.adapter.name);
        const JobReport report = host.waitJob(host.startJob(host.params(f.adapter.bdf, ",\"runMode\":3")));
        ASSERT_EQ(report.last()["status"].asString(), "Complete") << report.last().toStyledString();
        EXPECT_EQ(report.progress(), f.progress);
        std::unique_ptr<udump::UDumpXml> doc = documentOf(report.last()["result"]["dumpFilePath"].asString());
        udump::InputStrings key = clusterKey();
        const std::vector<uint8_t> data = doc->getData("PhyUC", key);
        EXPECT_EQ(data.size(), f.dataBytes);
        EXPECT_EQ(data, knownLines(0, unsigned(f.dataBytes / (f.twoRegions ? 12 : 16)), f.twoRegions));
        EXPECT_EQ(data, deviceRead<udump::PhyUcGw>(f.adapter, clusterKey(), ids[i]));
        EXPECT_EQ(doc->getValidInputs("PhyUC").size(), 1u);
        if (f.debugBytes == 0) {
            EXPECT_TRUE(doc->getValidInputs("PhyUcDebug").empty());
            continue;
        }
        EXPECT_EQ(doc->getValidInputs("PhyUcDebug").size(), 2u);
        for (const char* port : {"0x0", "0x1"}) {
            udump::InputStrings dk = debugKey(port);
            const std::vector<uint8_t> area = doc->getData("PhyUcDebug", dk);
            EXPECT_EQ(area.size(), f.debugBytes) << port;
            EXPECT_EQ(area, knownLines(f.debugStart[port[2] - '0'], unsigned(f.debugBytes / 16), false)) << port;
            EXPECT_EQ(area, deviceRead<udump::PhyUcGwDebug>(f.adapter, debugKey(port), ids[i])) << port;
        }
    }
    // A device in recovery mode gets the CR-space dumper alone.
    const JobReport recovery = host.waitJob(host.startJob(host.params(kRecoveryBdf, ",\"runMode\":3")));
    EXPECT_EQ(recovery.progress(), (std::vector<int>{0, 33, 66, 100, 100}));
}

// Two full-mode dumps of two adapters at once, on two job threads: each run sends
// its own device exactly its commands, 15 lines at the most.
TEST(FullDumpEndToEnd, TwoAdaptersAtOnceEachGetTheirOwnCommands)
{
    ASSERT_TRUE(vantrel_emulator_api());
    DumpHost host({stateEnv()});
    const Adapter& a = kAccepted[0];  // first generation: data 24 lines, debug areas at lines 18 and 64
    const Adapter& b = kAccepted[3];  // second generation: data 40 lines
    const std::vector<Cmd> runA = {{0x6005, 0, 0},   {0x6005, 0, 0},  {0x6004, 0, 15},  {0x6004, 15, 9},
                                   {0x6004, 18, 15}, {0x6004, 33, 1}, {0x6004, 64, 15}, {0x6004, 79, 1}};
    const std::vector<Cmd> runB = {{0x6005, 0, 0}, {0x6005, 0, 0}, {0x6004, 0, 15}, {0x6004, 15, 15}, {0x6004, 30, 10}};
    const int runs = 5;
    for (const Adapter* x : {&a, &b})
        vantrel_emulator_api()->icmd_log_reset(x->bdf);
    const std::string more = ",\"runMode\":3,\"dumpCount\":" + std::to_string(runs);
    const std::string ta = host.startJob(host.params(a.bdf, more));
    const std::string tb = host.startJob(host.params(b.bdf, more));
    for (const auto& [token, expected, bdf] : {std::make_tuple(ta, runA, a.bdf), std::make_tuple(tb, runB, b.bdf)}) {
        const JobReport r = host.waitJob(token);
        ASSERT_EQ(r.last()["status"].asString(), "Complete") << r.last().toStyledString();
        EXPECT_EQ(archiveMembers(r.last()["result"]["dumpFilePath"].asString()).size(), size_t(runs));
        std::vector<Cmd> all;
        for (int i = 0; i < runs; ++i)
            all.insert(all.end(), expected.begin(), expected.end());
        EXPECT_EQ(commandLog(bdf), all) << bdf;
    }
}
