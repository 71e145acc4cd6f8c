// Pause, wait and wait-transition counters per virtual lane; one gateway per port.
#ifndef UDUMP_ARV3_COUNTERS_CNT_GW_PAUSE_H
#define UDUMP_ARV3_COUNTERS_CNT_GW_PAUSE_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class CntGwPause : public CounterGw {
public:
    CntGwPause();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
