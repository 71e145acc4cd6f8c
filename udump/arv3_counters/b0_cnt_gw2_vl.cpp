/*
 * Reads receive statistics by virtual lane, using the low indices of the gateway address shared
 * with B0CntGw2PF.
 */
#include "udump/arv3_counters/b0_cnt_gw2_vl.h"

namespace udump {

B0CntGw2VL::B0CntGw2VL() : CounterGw("RxFrameVlStatsCounters", 22, 6, 4, 12, getParams()) {}

ParamList B0CntGw2VL::getParams()
{
    return {portParam(),
            enumParam("VL", "Virtual Lane", withLast(numberedEnums("VL", 8), "VL8-noVL"))};
}

TzoInstance* B0CntGw2VL::getTzoNode()
{
    return counterNode("B0CntGw2.ReceivedFramesVl");
}

InputValuesList B0CntGw2VL::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"VL", 0, 8}});
}

u_int32_t B0CntGw2VL::calcGwIdx()
{
    // Nine lane values per port: port 1, VL 8 gives 17, the last index before the per-function
    // entries.
    return inputValue("VL") + 9 * inputValue("Port");
}

u_int32_t B0CntGw2VL::calcGwAddr()
{
    return 0x12720;
}

} // namespace udump
