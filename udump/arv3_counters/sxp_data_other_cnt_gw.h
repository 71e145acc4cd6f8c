// Transmit octet and frame statistics per virtual lane; one gateway per port.
#ifndef UDUMP_ARV3_COUNTERS_SXP_DATA_OTHER_CNT_GW_H
#define UDUMP_ARV3_COUNTERS_SXP_DATA_OTHER_CNT_GW_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class SxpDataOtherCntGw : public CounterGw {
public:
    SxpDataOtherCntGw();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
