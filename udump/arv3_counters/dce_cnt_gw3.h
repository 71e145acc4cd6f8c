// Congestion notification counters (BECN and FECN) per service level and port.
#ifndef UDUMP_ARV3_COUNTERS_DCE_CNT_GW3_H
#define UDUMP_ARV3_COUNTERS_DCE_CNT_GW3_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class DceCntGw3 : public CounterGw {
public:
    DceCntGw3();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
