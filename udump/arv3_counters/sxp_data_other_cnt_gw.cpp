/*
 * Selects the gateway address by port and the index by lane and counter type; the counter type
 * also picks the record that describes the 24 bytes.
 */
#include "udump/arv3_counters/sxp_data_other_cnt_gw.h"

namespace udump {

SxpDataOtherCntGw::SxpDataOtherCntGw() : CounterGw("TxFrameStatsCounters", 23, 5, 4, 24, getParams()) {}

ParamList SxpDataOtherCntGw::getParams()
{
    return {portParam(),
            txLaneParam(),
            enumParam("Counter Type", "Counter Type", {{"OCTETS", 0}, {"FRAMES", 1}})};
}

TzoInstance* SxpDataOtherCntGw::getTzoNode()
{
    return counterNode(inputValue("Counter Type") == 0 ? "SxpDataOtherCntGw.SxpDataOtherOctet"
                                                     : "SxpDataOtherCntGw.SxpDataOtherFrame");
}

InputValuesList SxpDataOtherCntGw::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 0, 1}, {"VL", 0, 9}});
}

u_int32_t SxpDataOtherCntGw::calcGwIdx()
{
    // The port is left out because it selects the address. Lane 4 with FRAMES gives 4 + 10 = 14,
    // and the highest index is 19.
    return inputValue("VL") + 10 * inputValue("Counter Type");
}

u_int32_t SxpDataOtherCntGw::calcGwAddr()
{
    return inputValue("Port") == 0 ? 0x1d2a0 : 0x1d6a0;
}

} // namespace udump
