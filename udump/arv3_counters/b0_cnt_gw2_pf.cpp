/*
 * Reads receive statistics by physical function, sharing its gateway address with B0CntGw2VL.
 */
#include "udump/arv3_counters/b0_cnt_gw2_pf.h"

namespace udump {

B0CntGw2PF::B0CntGw2PF() : CounterGw("RxFramePfStatsCounters", 22, 6, 4, 12, getParams()) {}

ParamList B0CntGw2PF::getParams()
{
    return {portParam(),
            enumParam("PF", "Physical Function", withLast(numberedEnums("PF", 8), "PF8-miss"))};
}

TzoInstance* B0CntGw2PF::getTzoNode()
{
    return counterNode("B0CntGw2.ReceivedFramesPF");
}

InputValuesList B0CntGw2PF::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"PF", 0, 8}});
}

u_int32_t B0CntGw2PF::calcGwIdx()
{
    // The base of 18 skips the per-lane entries, two ports of nine each. Port 1, PF 8 gives 35.
    return inputValue("PF") + 9 * inputValue("Port") + 18;
}

u_int32_t B0CntGw2PF::calcGwAddr()
{
    return 0x12720;
}

} // namespace udump
