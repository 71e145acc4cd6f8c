// Receive frame counts per frame-size class and physical function (gateway 1).
#ifndef UDUMP_ARV3_COUNTERS_B0_CNT_GW1_PF_H
#define UDUMP_ARV3_COUNTERS_B0_CNT_GW1_PF_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class B0CntGw1PF : public CounterGw {
public:
    B0CntGw1PF();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
