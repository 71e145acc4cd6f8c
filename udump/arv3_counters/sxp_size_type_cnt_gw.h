// Transmit broadcast, multicast, total and dropped frame counts per virtual lane;
// one gateway per port.
#ifndef UDUMP_ARV3_COUNTERS_SXP_SIZE_TYPE_CNT_GW_H
#define UDUMP_ARV3_COUNTERS_SXP_SIZE_TYPE_CNT_GW_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class SxpSizeTypeCntGw : public CounterGw {
public:
    SxpSizeTypeCntGw();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
