// Receive frame statistics per physical function (gateway 2, indices 18 to 35).
#ifndef UDUMP_ARV3_COUNTERS_B0_CNT_GW2_PF_H
#define UDUMP_ARV3_COUNTERS_B0_CNT_GW2_PF_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class B0CntGw2PF : public CounterGw {
public:
    B0CntGw2PF();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
