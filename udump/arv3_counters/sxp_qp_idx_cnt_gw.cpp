/*
 * Packs the traffic type and the counter index into one gateway index; the four types share one
 * record layout.
 */
#include "udump/arv3_counters/sxp_qp_idx_cnt_gw.h"

namespace udump {

SxpQpIdxCntGw::SxpQpIdxCntGw() : CounterGw("SxpQpIdxCntGw", 19, 9, 12, 16, getParams()) {}

ParamList SxpQpIdxCntGw::getParams()
{
    return {new ParamUInt("Counter Index", "Counter Index", 0, 127, 0),
            enumParam("Counter Type", "Counter Type", {{"UC", 0}, {"MC", 1}, {"BC", 2}, {"DROP", 3}})};
}

TzoInstance* SxpQpIdxCntGw::getTzoNode()
{
    return counterNode("SxpQpIdxCntGw");
}

InputValuesList SxpQpIdxCntGw::getDeviceValidInputs()
{
    return loopInputs({{"Counter Index", 0, 127}, {"Counter Type", 0, 3}});
}

u_int32_t SxpQpIdxCntGw::calcGwIdx()
{
    // The type takes the low two bits: MC of counter 5 gives 1 + 20 = 21. The maximum, 3 + 4 * 127
    // = 511, fills the 9-bit field.
    return inputValue("Counter Type") + 4 * inputValue("Counter Index");
}

u_int32_t SxpQpIdxCntGw::calcGwAddr()
{
    return 0x83900;
}

} // namespace udump
