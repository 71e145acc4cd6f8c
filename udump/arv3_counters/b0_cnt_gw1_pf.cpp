/*
 * Reads receive counters by frame size and physical function, turning the chosen inputs into an
 * index behind one fixed gateway address.
 */
#include "udump/arv3_counters/b0_cnt_gw1_pf.h"

namespace udump {

B0CntGw1PF::B0CntGw1PF() : CounterGw("RxFramePerSizeCounters", 20, 8, 4, 8, getParams()) {}

// Static because the constructor calls it before the CounterGw base exists.
ParamList B0CntGw1PF::getParams()
{
    return {portParam(),
            enumParam("PF", "Physical Function", withLast(numberedEnums("PF", 8), "PF8-noPF")),
            enumParam("Counter Type", "Counter Type",
                      {{"RFrames64", 0}, {"RFrames65-127", 1}, {"RFrames128-255", 2}, {"RFrames256-511", 3},
                       {"RFrames512-1023", 4}, {"RFrames1024-1518", 5}, {"RFrames1519-1522", 6},
                       {"RFrames1523-1548", 7}, {"RFrames1549-MTU", 8}, {"RFrames1549-GIANT", 9}})};
}

TzoInstance* B0CntGw1PF::getTzoNode()
{
    return counterNode("B0CntGw1.ReveievedFrames");
}

InputValuesList B0CntGw1PF::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 0, 9}, {"PF", 0, 8}});
}

u_int32_t B0CntGw1PF::calcGwIdx()
{
    // Each type takes 18 indices, nine per port. Port 1, type 2, PF 3 gives 3 + 36 + 9 = 48; the
    // highest is 179.
    return inputValue("PF") + 18 * inputValue("Counter Type") + 9 * inputValue("Port");
}

u_int32_t B0CntGw1PF::calcGwAddr()
{
    return 0x127e0;
}

} // namespace udump
