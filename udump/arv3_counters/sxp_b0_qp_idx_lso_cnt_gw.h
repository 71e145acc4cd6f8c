// Transmit LSO message, data and packet counters per QP counter index.
#ifndef UDUMP_ARV3_COUNTERS_SXP_B0_QP_IDX_LSO_CNT_GW_H
#define UDUMP_ARV3_COUNTERS_SXP_B0_QP_IDX_LSO_CNT_GW_H

#include "udump/arv3_counters/counter_gw.h"

namespace udump {

class SxpB0QpIdxLsoCntGw : public CounterGw {
public:
    SxpB0QpIdxLsoCntGw();
    static ParamList getParams();

    TzoInstance* getTzoNode() override;
    InputValuesList getDeviceValidInputs() override;
    u_int32_t calcGwIdx() override;
    u_int32_t calcGwAddr() override;
};

} // namespace udump

#endif
