// The eleven counter gateways as rows of one table: geometry, addresses, index
// formula, description records, parameters and input loops. Each dumper class is
// the type of its row; adding a gateway is adding a row and a name.
#ifndef UDUMP_ARV3_COUNTERS_COUNTER_GATEWAYS_H
#define UDUMP_ARV3_COUNTERS_COUNTER_GATEWAYS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

// One parameter: an enumeration, or, without enumerators, an unsigned value
// from 0 to uintMax (the "Counter Index"). Defaults are 0.
struct CounterGwParamDef {
    const char* name;
    const char* desc;
    std::vector<std::pair<const char*, int64_t>> enums;
    uint64_t uintMax;
};

// index = indexBase + the sum of coefficient x value of the named parameters.
struct CounterGwIndexTerm {
    const char* param;
    u_int32_t coefficient;
};

enum CounterGwRow {
    CNT_GW_PAUSE,
    CNT_GW_B0_GW1_PF,
    CNT_GW_B0_GW1_VL,
    CNT_GW_B0_GW2_PF,
    CNT_GW_B0_GW2_VL,
    CNT_GW_DCE_GW3,
    CNT_GW_TCU_DROP,
    CNT_GW_SXP_SIZE_TYPE,
    CNT_GW_SXP_DATA_OTHER,
    CNT_GW_SXP_QP_IDX,
    CNT_GW_SXP_B0_QP_IDX_LSO,
    CNT_GW_ROWS
};

struct CounterGwDef {
    CounterGwRow row;  // the key the dumper class finds its row by
    const char* name;  // the dumper's name
    u_int32_t indexStartBit;
    u_int32_t indexSize;
    u_int32_t dataOffs;
    u_int32_t dataSize;
    // The gateway address: addresses[0], or, when addressBy names a parameter,
    // addresses[value], the last one for any larger value.
    const char* addressBy;
    std::vector<u_int32_t> addresses;
    u_int32_t indexBase;
    std::vector<CounterGwIndexTerm> index;
    // The description record under "CounterGws", chosen like the address; with
    // nodeBeyondFails a value past the list is an error instead.
    const char* nodeBy;
    std::vector<const char*> nodes;
    bool nodeBeyondFails;
    std::vector<CounterGwParamDef> params;
    std::vector<CounterGw::InputLoop> loops;  // outermost first
};

// The row keyed `row`; every key has exactly one row, in any order.
const CounterGwDef& counterGwDef(CounterGwRow row);

// A counter-gateway dumper driven by its row.
class TableCounterGw : public CounterGw {
public:
    explicit TableCounterGw(const CounterGwDef& def);
    // New parameter objects, in the row's order.
    static ParamList makeParams(const CounterGwDef& def);

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;

private:
    const CounterGwDef& _def;
};

template <CounterGwRow Row>
class CounterGwOf : public TableCounterGw {
public:
    CounterGwOf() : TableCounterGw(counterGwDef(Row)) {}
    static ParamList getParams() { return makeParams(counterGwDef(Row)); }
};

using CntGwPause = CounterGwOf<CNT_GW_PAUSE>;
using B0CntGw1PF = CounterGwOf<CNT_GW_B0_GW1_PF>;
using B0CntGw1VL = CounterGwOf<CNT_GW_B0_GW1_VL>;
using B0CntGw2PF = CounterGwOf<CNT_GW_B0_GW2_PF>;
using B0CntGw2VL = CounterGwOf<CNT_GW_B0_GW2_VL>;
using DceCntGw3 = CounterGwOf<CNT_GW_DCE_GW3>;
using TcuDropCntGw = CounterGwOf<CNT_GW_TCU_DROP>;
using SxpSizeTypeCntGw = CounterGwOf<CNT_GW_SXP_SIZE_TYPE>;
using SxpDataOtherCntGw = CounterGwOf<CNT_GW_SXP_DATA_OTHER>;
using SxpQpIdxCntGw = CounterGwOf<CNT_GW_SXP_QP_IDX>;
using SxpB0QpIdxLsoCntGw = CounterGwOf<CNT_GW_SXP_B0_QP_IDX_LSO>;

}  // namespace udump

#endif
