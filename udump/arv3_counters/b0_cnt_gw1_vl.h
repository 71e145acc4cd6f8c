// Receive broadcast, multicast and total frame counts per virtual lane (gateway 1,
// indices 180 to 233 of the index space it shares with the per-size counters).
#ifndef UDUMP_ARV3_COUNTERS_B0_CNT_GW1_VL_H
#define UDUMP_ARV3_COUNTERS_B0_CNT_GW1_VL_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class B0CntGw1VL : public CounterGw {
public:
    B0CntGw1VL();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
