/*
 * Reads one 24-byte record per counter index through a single gateway, with the input serving as
 * the gateway index unchanged.
 */
#include "udump/arv3_counters/sxp_b0_qp_idx_lso_cnt_gw.h"

namespace udump {

SxpB0QpIdxLsoCntGw::SxpB0QpIdxLsoCntGw() : CounterGw("TxQpIndexLsoCounters", 21, 7, 4, 24, getParams()) {}

ParamList SxpB0QpIdxLsoCntGw::getParams()
{
    return {new ParamUInt("Counter Index", "Counter Index", 0, 127, 0)};
}

TzoInstance* SxpB0QpIdxLsoCntGw::getTzoNode()
{
    return counterNode("SxpB0QpIdxIsoCntGw");
}

InputValuesList SxpB0QpIdxLsoCntGw::getDeviceValidInputs()
{
    return loopInputs({{"Counter Index", 0, 127}});
}

u_int32_t SxpB0QpIdxLsoCntGw::calcGwIdx()
{
    // The parameter's range of 0 to 127 exactly fills the 7-bit index field.
    return inputValue("Counter Index");
}

u_int32_t SxpB0QpIdxLsoCntGw::calcGwAddr()
{
    return 0x83940;
}

} // namespace udump
