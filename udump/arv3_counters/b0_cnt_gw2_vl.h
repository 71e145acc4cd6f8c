// Receive frame statistics per virtual lane (gateway 2, indices 0 to 17).
#ifndef UDUMP_ARV3_COUNTERS_B0_CNT_GW2_VL_H
#define UDUMP_ARV3_COUNTERS_B0_CNT_GW2_VL_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class B0CntGw2VL : public CounterGw {
public:
    B0CntGw2VL();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
