// Drop counters per virtual lane and port.
#ifndef UDUMP_ARV3_COUNTERS_TCU_DROP_CNT_GW_H
#define UDUMP_ARV3_COUNTERS_TCU_DROP_CNT_GW_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class TcuDropCntGw : public CounterGw {
public:
    TcuDropCntGw();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
