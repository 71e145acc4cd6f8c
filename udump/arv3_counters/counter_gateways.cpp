#include "udump/arv3_counters/counter_gateways.h"

#include <algorithm>
#include <string>

namespace udump {

namespace {

using Enums = std::vector<std::pair<const char*, int64_t>>;

Enums with(Enums e, std::initializer_list<std::pair<const char*, int64_t>> more)
{
    e.insert(e.end(), more);
    return e;
}

// Built on first use, so no other static initialiser can see it half made.
const std::vector<CounterGwDef>& table()
{
    static const Enums kPorts = {{"Port1", 0}, {"Port2", 1}};
    static const Enums kLanes8 = {{"VL0", 0}, {"VL1", 1}, {"VL2", 2}, {"VL3", 3},
                                  {"VL4", 4}, {"VL5", 5}, {"VL6", 6}, {"VL7", 7}};
    static const Enums kTxLanes = with(kLanes8, {{"VL15-NOVL", 8}, {"LB", 9}});
    static const Enums kRxLanes = with(kLanes8, {{"VL8-noVL", 8}});
    static const Enums kPfs8 = {{"PF0", 0}, {"PF1", 1}, {"PF2", 2}, {"PF3", 3},
                                {"PF4", 4}, {"PF5", 5}, {"PF6", 6}, {"PF7", 7}};

    static const CounterGwParamDef kPort = {"Port", "Port number", kPorts, 0};
    static const char* const kLane = "Virtual Lane";
    static const char* const kType = "Counter Type";
    static const CounterGwParamDef kCounterIndex = {"Counter Index", "Counter Index", {}, 127};

    // key, name, index bit/size, data offset/size, address rule, index formula, record rule, parameters, loops
    static const std::vector<CounterGwDef> rows = {
        {CNT_GW_PAUSE,
         "PauseCounters",
         23,
         5,
         12,
         16,
         "Port",
         {0x114a0, 0x11ca0},
         0,
         {{"VL", 1}, {kType, 8}},
         kType,
         {"PauseCntGw.PauseCounters", "PauseCntGw.WaitCounters", "PauseCntGw.WaitTransitionCounters"},
         true,
         {kPort,
          {"VL",
           kLane,
           {{"Vl0", 0}, {"Vl1", 1}, {"Vl2", 2}, {"Vl3", 3}, {"Vl4", 4}, {"Vl5", 5}, {"Vl6", 6}, {"Vl7", 7}},
           0},
          {kType, kType, {{"Pause", 0}, {"RXWait", 1}, {"RXWaitTransitions", 2}}, 0}},
         {{"Port", 0, 1}, {kType, 0, 2}, {"VL", 0, 7}}},
        {CNT_GW_B0_GW1_PF,
         "RxFramePerSizeCounters",
         20,
         8,
         4,
         8,
         nullptr,
         {0x127e0},
         0,
         {{"PF", 1}, {kType, 18}, {"Port", 9}},
         nullptr,
         {"B0CntGw1.ReveievedFrames"},
         false,
         {kPort,
          {"PF", "Physical Function", with(kPfs8, {{"PF8-noPF", 8}}), 0},
          {kType,
           kType,
           {{"RFrames64", 0},
            {"RFrames65-127", 1},
            {"RFrames128-255", 2},
            {"RFrames256-511", 3},
            {"RFrames512-1023", 4},
            {"RFrames1024-1518", 5},
            {"RFrames1519-1522", 6},
            {"RFrames1523-1548", 7},
            {"RFrames1549-MTU", 8},
            {"RFrames1549-GIANT", 9}},
           0}},
         {{"Port", 0, 1}, {kType, 0, 9}, {"PF", 0, 8}}},
        {CNT_GW_B0_GW1_VL,
         "RxFrameCounters",
         20,
         8,
         4,
         8,
         nullptr,
         {0x127e0},
         0,
         {{"VL", 1}, {kType, 18}, {"Port", 9}},
         nullptr,
         {"B0CntGw1.ReveievedFrames"},
         false,
         {kPort, {"VL", kLane, kRxLanes, 0}, {kType, kType, {{"RBCAST", 10}, {"RMCAST", 11}, {"RTOTG", 12}}, 0}},
         {{"Port", 0, 1}, {kType, 10, 12}, {"VL", 0, 8}}},
        {CNT_GW_B0_GW2_PF,
         "RxFramePfStatsCounters",
         22,
         6,
         4,
         12,
         nullptr,
         {0x12720},
         18,
         {{"PF", 1}, {"Port", 9}},
         nullptr,
         {"B0CntGw2.ReceivedFramesPF"},
         false,
         {kPort, {"PF", "Physical Function", with(kPfs8, {{"PF8-miss", 8}}), 0}},
         {{"Port", 0, 1}, {"PF", 0, 8}}},
        {CNT_GW_B0_GW2_VL,
         "RxFrameVlStatsCounters",
         22,
         6,
         4,
         12,
         nullptr,
         {0x12720},
         0,
         {{"VL", 1}, {"Port", 9}},
         nullptr,
         {"B0CntGw2.ReceivedFramesVl"},
         false,
         {kPort, {"VL", kLane, kRxLanes, 0}},
         {{"Port", 0, 1}, {"VL", 0, 8}}},
        {CNT_GW_DCE_GW3,
         "FecnBecnCounters",
         22,
         6,
         4,
         8,
         nullptr,
         {0x127d0},
         0,
         {{"SL", 1}, {kType, 16}, {"Port", 32}},
         kType,
         {"DceCntGw3.DceBecn", "DceCntGw3.DceFecn"},
         false,
         {kPort,
          {"SL",
           "Service Level",
           {{"SL0", 0},
            {"SL1", 1},
            {"SL2", 2},
            {"SL3", 3},
            {"SL4", 4},
            {"SL5", 5},
            {"SL6", 6},
            {"SL7", 7},
            {"SL8", 8},
            {"SL9", 9},
            {"SL10", 10},
            {"SL11", 11},
            {"SL12", 12},
            {"SL13", 13},
            {"SL14", 14},
            {"SL15", 15}},
           0},
          {kType, kType, {{"BECN", 0}, {"FECN", 1}}, 0}},
         {{"Port", 0, 1}, {kType, 0, 1}, {"SL", 0, 15}}},
        {CNT_GW_TCU_DROP,
         "TcuDropCounters",
         23,
         5,
         0,
         4,
         nullptr,
         {0x40158},
         0,
         {{"VL", 1}, {"Port", 9}},
         nullptr,
         {"TcuDropCntGw"},
         false,
         {kPort, {"VL", kLane, with(kLanes8, {{"VL8", 8}}), 0}},
         {{"Port", 0, 1}, {"VL", 0, 8}}},
        {CNT_GW_SXP_SIZE_TYPE,
         "TxFrameTypeCounters",
         22,
         6,
         4,
         8,
         "Port",
         {0x1d290, 0x1d690},
         0,
         {{"VL", 1}, {kType, 10}},
         nullptr,
         {"Counter"},
         false,
         {kPort,
          {"VL", kLane, kTxLanes, 0},
          {kType, kType, {{"TBCAST", 0}, {"TMCAST", 1}, {"TTOTG", 2}, {"DROP", 3}}, 0}},
         {{"Port", 0, 1}, {kType, 0, 3}, {"VL", 0, 9}}},
        {CNT_GW_SXP_DATA_OTHER,
         "TxFrameStatsCounters",
         23,
         5,
         4,
         24,
         "Port",
         {0x1d2a0, 0x1d6a0},
         0,
         {{"VL", 1}, {kType, 10}},
         kType,
         {"SxpDataOtherCntGw.SxpDataOtherOctet", "SxpDataOtherCntGw.SxpDataOtherFrame"},
         false,
         {kPort, {"VL", kLane, kTxLanes, 0}, {kType, kType, {{"OCTETS", 0}, {"FRAMES", 1}}, 0}},
         {{"Port", 0, 1}, {kType, 0, 1}, {"VL", 0, 9}}},
        {CNT_GW_SXP_QP_IDX,
         "SxpQpIdxCntGw",
         19,
         9,
         12,
         16,
         nullptr,
         {0x83900},
         0,
         {{kType, 1}, {"Counter Index", 4}},
         nullptr,
         {"SxpQpIdxCntGw"},
         false,
         {kCounterIndex, {kType, kType, {{"UC", 0}, {"MC", 1}, {"BC", 2}, {"DROP", 3}}, 0}},
         {{"Counter Index", 0, 127}, {kType, 0, 3}}},
        {CNT_GW_SXP_B0_QP_IDX_LSO,
         "TxQpIndexLsoCounters",
         21,
         7,
         4,
         24,
         nullptr,
         {0x83940},
         0,
         {{"Counter Index", 1}},
         nullptr,
         {"SxpB0QpIdxIsoCntGw"},
         false,
         {kCounterIndex},
         {{"Counter Index", 0, 127}}},
    };
    return rows;
}

}  // namespace

const CounterGwDef& counterGwDef(CounterGwRow row)
{
    for (const CounterGwDef& def : table()) {
        if (def.row == row) {
            return def;
        }
    }
    throw UDumpException("No counter gateway row %d", static_cast<int>(row));
}

TableCounterGw::TableCounterGw(const CounterGwDef& def)
    : CounterGw(def.name, def.indexStartBit, def.indexSize, def.dataOffs, def.dataSize, makeParams(def)), _def(def)
{
}

ParamList TableCounterGw::makeParams(const CounterGwDef& def)
{
    ParamList params;
    for (const CounterGwParamDef& p : def.params) {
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
    if (_def.nodeBy) {
        const u_int32_t v = inputValue(_def.nodeBy);
        if (_def.nodeBeyondFails && v >= _def.nodes.size()) {
            throw UDumpException("Unknown counter type");
        }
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
    return _def.addresses[std::min<size_t>(inputValue(_def.addressBy), _def.addresses.size() - 1)];
}

}  // namespace udump
