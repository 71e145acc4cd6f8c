/*
 * Reads broadcast, multicast and total receive counters by virtual lane, through the same gateway
 * address and node as B0CntGw1PF.
 */
#include "udump/arv3_counters/b0_cnt_gw1_vl.h"

namespace udump {

B0CntGw1VL::B0CntGw1VL() : CounterGw("RxFrameCounters", 20, 8, 4, 8, getParams()) {}

ParamList B0CntGw1VL::getParams()
{
    return {portParam(),
            enumParam("VL", "Virtual Lane", withLast(numberedEnums("VL", 8), "VL8-noVL")),
            enumParam("Counter Type", "Counter Type", {{"RBCAST", 10}, {"RMCAST", 11}, {"RTOTG", 12}})};
}

TzoInstance* B0CntGw1VL::getTzoNode()
{
    return counterNode("B0CntGw1.ReveievedFrames");
}

InputValuesList B0CntGw1VL::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 10, 12}, {"VL", 0, 8}});
}

u_int32_t B0CntGw1VL::calcGwIdx()
{
    // Types start at 10, so the first index is 180, just above the 179 that B0CntGw1PF reaches.
    return inputValue("VL") + 18 * inputValue("Counter Type") + 9 * inputValue("Port");
}

u_int32_t B0CntGw1VL::calcGwAddr()
{
    return 0x127e0;
}

} // namespace udump
