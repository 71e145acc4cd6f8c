/*
 * Describes counter gateways as table rows and drives them all through one class, TableCounterGw.
 * A row holds the index and data positions, addresses, nodes, parameters and input loops; Gw is
 * the builder that fills one in. counterGwDef looks a row up, the constructor turns its parameter
 * definitions into Param objects, and the overrides then compute node, index and address from the
 * row and the current inputs. Parameter names tie these parts together, so a name used in an index
 * term, loop or selector must match one in the row's params.
 */
#include "udump/arv3_counters/counter_gateways.h"

#include <algorithm>
#include <string>

namespace udump {

namespace {

using Enums = std::vector<std::pair<const char*, int64_t>>;

// Takes the base list by value, so extending it for one row leaves the shared list as it was.
Enums with(Enums e, std::initializer_list<std::pair<const char*, int64_t>> more)
{
    e.insert(e.end(), more);
    return e;
}

// One row, each value written under its column's name.
class Gw {
public:
    // The braces value-initialise the row, so whatever a chain leaves out starts as null, zero or
    // empty. Each setter returns the builder so that calls can be chained.
    Gw(CounterGwRow row, const char* name) : _d{}
    {
        _d.row = row;
        _d.name = name;
    }
    Gw& indexBits(u_int32_t startBit, u_int32_t size)
    {
        _d.indexStartBit = startBit;
        _d.indexSize = size;
        return *this;
    }
    Gw& data(u_int32_t offs, u_int32_t size)
    {
        _d.dataOffs = offs;
        _d.dataSize = size;
        return *this;
    }
    // A null selector marks a fixed address; calcGwAddr then uses the first entry.
    Gw& address(u_int32_t addr) { return addressBy(nullptr, {addr}); }
    // The selector's value is the position in the list, so the order matters: for PauseCounters,
    // port 0 takes 0x114a0 and port 1 takes 0x11ca0.
    Gw& addressBy(const char* param, std::vector<u_int32_t> addresses)
    {
        _d.addressBy = param;
        _d.addresses = std::move(addresses);
        return *this;
    }
    // The index is base plus the sum of coefficient times input over all terms. Coefficients must
    // leave room for the full range of the smaller terms, or two counters would share an index.
    Gw& index(u_int32_t base, std::vector<CounterGwIndexTerm> terms)
    {
        _d.indexBase = base;
        _d.index = std::move(terms);
        return *this;
    }
    Gw& node(const char* node) { return nodeBy(nullptr, {node}, false); }
    // nodes is ordered by the selector's value. beyondFails decides what happens to a value past
    // its end: an exception, or the last node.
    Gw& nodeBy(const char* param, std::vector<const char*> nodes, bool beyondFails)
    {
        _d.nodeBy = param;
        _d.nodes = std::move(nodes);
        _d.nodeBeyondFails = beyondFails;
        return *this;
    }
    Gw& params(std::vector<CounterGwParamDef> params)
    {
        _d.params = std::move(params);
        return *this;
    }
    Gw& loops(std::vector<CounterGw::InputLoop> loops)
    {
        _d.loops = std::move(loops);
        return *this;
    }
    // The implicit conversion lets a finished chain stand directly as an element of the table's
    // initialiser list.
    operator CounterGwDef() const { return _d; }

private:
    CounterGwDef _d;
};

// Gives the bare bool argument of nodeBy a readable name in the rows.
const bool kBeyondFails = true;

// Built on first use, so no other static initialiser can see it half made.
const std::vector<CounterGwDef>& table()
{
    // These lists must come before the rows and before the lists derived from them, since local
    // statics are initialised in the order they are reached.
    static const Enums kPorts = {{"Port1", 0}, {"Port2", 1}};
    static const Enums kLanes8 = {{"VL0", 0}, {"VL1", 1}, {"VL2", 2}, {"VL3", 3},
                                  {"VL4", 4}, {"VL5", 5}, {"VL6", 6}, {"VL7", 7}};
    // Same values as kLanes8 but spelled "Vl", so the pause counters need their own list.
    static const Enums kPauseLanes = {{"Vl0", 0}, {"Vl1", 1}, {"Vl2", 2}, {"Vl3", 3},
                                      {"Vl4", 4}, {"Vl5", 5}, {"Vl6", 6}, {"Vl7", 7}};
    // Ten values, 0 to 9, which is why the transmit rows multiply the counter type by 10.
    static const Enums kTxLanes = with(kLanes8, {{"VL15-NOVL", 8}, {"LB", 9}});
    // Nine values, 0 to 8, which is why the receive rows using this list multiply the port by 9.
    static const Enums kRxLanes = with(kLanes8, {{"VL8-noVL", 8}});
    // The ninth entry is added per row because its label differs: "PF8-noPF" in one and "PF8-miss"
    // in the other.
    static const Enums kPfs8 = {{"PF0", 0}, {"PF1", 1}, {"PF2", 2}, {"PF3", 3},
                                {"PF4", 4}, {"PF5", 5}, {"PF6", 6}, {"PF7", 7}};
    // Sixteen values, so FecnBecnCounters uses 16 for the type and 32 for the port. The highest
    // index, 15 + 16 + 32 = 63, just fits its 6 index bits.
    static const Enums kServiceLevels = {
        {"SL0", 0}, {"SL1", 1}, {"SL2", 2},   {"SL3", 3},   {"SL4", 4},   {"SL5", 5},   {"SL6", 6},   {"SL7", 7},
        {"SL8", 8}, {"SL9", 9}, {"SL10", 10}, {"SL11", 11}, {"SL12", 12}, {"SL13", 13}, {"SL14", 14}, {"SL15", 15}};
    // Types 0 to 9 belong to the per-size row; RxFrameCounters continues with 10 to 12 at the same
    // address.
    static const Enums kRxFrameSizes = {{"RFrames64", 0},        {"RFrames65-127", 1},    {"RFrames128-255", 2},
                                        {"RFrames256-511", 3},   {"RFrames512-1023", 4},  {"RFrames1024-1518", 5},
                                        {"RFrames1519-1522", 6}, {"RFrames1523-1548", 7}, {"RFrames1549-MTU", 8},
                                        {"RFrames1549-GIANT", 9}};

    static const char* const kLane = "Virtual Lane";
    static const char* const kType = "Counter Type";
    static const char* const kPf = "Physical Function";
    // name, description, enumerators, largest value (without enumerators)
    static const CounterGwParamDef kPort = {"Port", "Port number", kPorts, 0};
    // The empty enumerator list makes this a plain number up to 127. In SxpQpIdxCntGw it is
    // multiplied by 4 to leave room for four types, so the highest index is 3 + 508 = 511, which
    // fits 9 bits.
    static const CounterGwParamDef kCounterIndex = {"Counter Index", "Counter Index", {}, 127};
    static const CounterGwParamDef kRxLane = {"VL", kLane, kRxLanes, 0};
    static const CounterGwParamDef kTxLane = {"VL", kLane, kTxLanes, 0};

    // clang-format off
    static const std::vector<CounterGwDef> rows = {
        Gw(CNT_GW_PAUSE, "PauseCounters").indexBits(23, 5).data(12, 16)
            .addressBy("Port", {0x114a0, 0x11ca0}).index(0, {{"VL", 1}, {kType, 8}})
            .nodeBy(kType, {"PauseCntGw.PauseCounters", "PauseCntGw.WaitCounters", "PauseCntGw.WaitTransitionCounters"},
                    kBeyondFails)
            .params({kPort, {"VL", kLane, kPauseLanes, 0},
                     {kType, kType, {{"Pause", 0}, {"RXWait", 1}, {"RXWaitTransitions", 2}}, 0}})
            .loops({{"Port", 0, 1}, {kType, 0, 2}, {"VL", 0, 7}}),
        Gw(CNT_GW_B0_GW1_PF, "RxFramePerSizeCounters").indexBits(20, 8).data(4, 8)
            .address(0x127e0).index(0, {{"PF", 1}, {kType, 18}, {"Port", 9}})
            .node("B0CntGw1.ReveievedFrames")
            .params({kPort, {"PF", kPf, with(kPfs8, {{"PF8-noPF", 8}}), 0}, {kType, kType, kRxFrameSizes, 0}})
            .loops({{"Port", 0, 1}, {kType, 0, 9}, {"PF", 0, 8}}),
        Gw(CNT_GW_B0_GW1_VL, "RxFrameCounters").indexBits(20, 8).data(4, 8)
            .address(0x127e0).index(0, {{"VL", 1}, {kType, 18}, {"Port", 9}})
            .node("B0CntGw1.ReveievedFrames")
            .params({kPort, kRxLane, {kType, kType, {{"RBCAST", 10}, {"RMCAST", 11}, {"RTOTG", 12}}, 0}})
            .loops({{"Port", 0, 1}, {kType, 10, 12}, {"VL", 0, 8}}),
        Gw(CNT_GW_B0_GW2_PF, "RxFramePfStatsCounters").indexBits(22, 6).data(4, 12)
            .address(0x12720).index(18, {{"PF", 1}, {"Port", 9}})
            .node("B0CntGw2.ReceivedFramesPF")
            .params({kPort, {"PF", kPf, with(kPfs8, {{"PF8-miss", 8}}), 0}})
            .loops({{"Port", 0, 1}, {"PF", 0, 8}}),
        Gw(CNT_GW_B0_GW2_VL, "RxFrameVlStatsCounters").indexBits(22, 6).data(4, 12)
            .address(0x12720).index(0, {{"VL", 1}, {"Port", 9}})
            .node("B0CntGw2.ReceivedFramesVl")
            .params({kPort, kRxLane})
            .loops({{"Port", 0, 1}, {"VL", 0, 8}}),
        Gw(CNT_GW_DCE_GW3, "FecnBecnCounters").indexBits(22, 6).data(4, 8)
            .address(0x127d0).index(0, {{"SL", 1}, {kType, 16}, {"Port", 32}})
            .nodeBy(kType, {"DceCntGw3.DceBecn", "DceCntGw3.DceFecn"}, !kBeyondFails)
            .params({kPort, {"SL", "Service Level", kServiceLevels, 0}, {kType, kType, {{"BECN", 0}, {"FECN", 1}}, 0}})
            .loops({{"Port", 0, 1}, {kType, 0, 1}, {"SL", 0, 15}}),
        Gw(CNT_GW_TCU_DROP, "TcuDropCounters").indexBits(23, 5).data(0, 4)
            .address(0x40158).index(0, {{"VL", 1}, {"Port", 9}})
            .node("TcuDropCntGw")
            .params({kPort, {"VL", kLane, with(kLanes8, {{"VL8", 8}}), 0}})
            .loops({{"Port", 0, 1}, {"VL", 0, 8}}),
        Gw(CNT_GW_SXP_SIZE_TYPE, "TxFrameTypeCounters").indexBits(22, 6).data(4, 8)
            .addressBy("Port", {0x1d290, 0x1d690}).index(0, {{"VL", 1}, {kType, 10}})
            .node("Counter")
            .params({kPort, kTxLane, {kType, kType, {{"TBCAST", 0}, {"TMCAST", 1}, {"TTOTG", 2}, {"DROP", 3}}, 0}})
            .loops({{"Port", 0, 1}, {kType, 0, 3}, {"VL", 0, 9}}),
        Gw(CNT_GW_SXP_DATA_OTHER, "TxFrameStatsCounters").indexBits(23, 5).data(4, 24)
            .addressBy("Port", {0x1d2a0, 0x1d6a0}).index(0, {{"VL", 1}, {kType, 10}})
            .nodeBy(kType, {"SxpDataOtherCntGw.SxpDataOtherOctet", "SxpDataOtherCntGw.SxpDataOtherFrame"},
                    !kBeyondFails)
            .params({kPort, kTxLane, {kType, kType, {{"OCTETS", 0}, {"FRAMES", 1}}, 0}})
            .loops({{"Port", 0, 1}, {kType, 0, 1}, {"VL", 0, 9}}),
        Gw(CNT_GW_SXP_QP_IDX, "SxpQpIdxCntGw").indexBits(19, 9).data(12, 16)
            .address(0x83900).index(0, {{kType, 1}, {"Counter Index", 4}})
            .node("SxpQpIdxCntGw")
            .params({kCounterIndex, {kType, kType, {{"UC", 0}, {"MC", 1}, {"BC", 2}, {"DROP", 3}}, 0}})
            .loops({{"Counter Index", 0, 127}, {kType, 0, 3}}),
        Gw(CNT_GW_SXP_B0_QP_IDX_LSO, "TxQpIndexLsoCounters").indexBits(21, 7).data(4, 24)
            .address(0x83940).index(0, {{"Counter Index", 1}})
            .node("SxpB0QpIdxIsoCntGw")
            .params({kCounterIndex})
            .loops({{"Counter Index", 0, 127}}),
    };
    // clang-format on
    return rows;
}

}  // namespace

// The reference stays valid for the rest of the program because the table is a function-local
// static. A row missing from the table raises an exception.
const CounterGwDef& counterGwDef(CounterGwRow row)
{
    for (const CounterGwDef& def : table()) {
        if (def.row == row) {
            return def;
        }
    }
    throw UDumpException("No counter gateway row %d", static_cast<int>(row));
}

// makeParams gets def as an argument because the base class is constructed before _def.
TableCounterGw::TableCounterGw(const CounterGwDef& def)
    : CounterGw(def.name, def.indexStartBit, def.indexSize, def.dataOffs, def.dataSize, makeParams(def)), _def(def)
{
}

ParamList TableCounterGw::makeParams(const CounterGwDef& def)
{
    ParamList params;
    for (const CounterGwParamDef& p : def.params) {
        // An empty enumerator list selects a numeric parameter; uintMax is used only in that case.
        if (p.enums.empty()) {
            params.push_back(new ParamUInt(p.name, p.desc, 0, p.uintMax, 0));
            continue;
        }
        ParamEnum::EnumMap enums;
        for (const auto& e : p.enums) {
            enums[e.first] = e.second;
        }
        params.push_back(new ParamEnum(p.name, p.desc, enums, 0));
    }
    return params;
}

TzoInstance* TableCounterGw::getTzoNode()
{
    size_t i = 0;
    // Without a selector the first node is used, so every row needs at least one.
    if (_def.nodeBy) {
        const u_int32_t v = inputValue(_def.nodeBy);
        // PauseCounters has three nodes, so a counter type of 3 or more throws.
        if (_def.nodeBeyondFails && v >= _def.nodes.size()) {
            throw UDumpException("Unknown counter type");
        }
        // Rows that do not fail use the last node for larger values: in FecnBecnCounters, type 0
        // gives DceBecn and anything higher gives DceFecn.
        i = std::min<size_t>(v, _def.nodes.size() - 1);
    }
    return counterNode(_def.nodes[i]);
}

InputValuesList TableCounterGw::getDeviceValidInputs()
{
    return loopInputs(_def.loops);
}

u_int32_t TableCounterGw::calcGwIdx()
{
    // For RxFramePfStatsCounters with port 1 and PF 8 this adds 18 + 8 + 9 = 35; for
    // FecnBecnCounters with SL 3, type 1 and port 1 it adds 0 + 3 + 16 + 32 = 51.
    u_int32_t idx = _def.indexBase;
    for (const CounterGwIndexTerm& t : _def.index) {
        idx += t.coefficient * inputValue(t.param);
    }
    return idx;
}

u_int32_t TableCounterGw::calcGwAddr()
{
    if (!_def.addressBy) {
        return _def.addresses[0];
    }
    // A value past the end of the list takes the last address, so a port above 1 reads the same
    // gateway as port 1.
    return _def.addresses[std::min<size_t>(inputValue(_def.addressBy), _def.addresses.size() - 1)];
}

}  // namespace udump
