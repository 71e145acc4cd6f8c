// Transmit data and packet counters per QP counter index and traffic type.
#ifndef UDUMP_ARV3_COUNTERS_SXP_QP_IDX_CNT_GW_H
#define UDUMP_ARV3_COUNTERS_SXP_QP_IDX_CNT_GW_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class SxpQpIdxCntGw : public CounterGw {
public:
    SxpQpIdxCntGw();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
