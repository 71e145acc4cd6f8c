/*
 * Selects the gateway address by port and the index by lane and counter type, with one 8-byte
 * record layout for the four types.
 */
#include "udump/arv3_counters/sxp_size_type_cnt_gw.h"

namespace udump {

SxpSizeTypeCntGw::SxpSizeTypeCntGw() : CounterGw("TxFrameTypeCounters", 22, 6, 4, 8, getParams()) {}

ParamList SxpSizeTypeCntGw::getParams()
{
    return {portParam(),
            txLaneParam(),
            enumParam("Counter Type", "Counter Type", {{"TBCAST", 0}, {"TMCAST", 1}, {"TTOTG", 2}, {"DROP", 3}})};
}

TzoInstance* SxpSizeTypeCntGw::getTzoNode()
{
    return counterNode("Counter");
}

InputValuesList SxpSizeTypeCntGw::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 0, 3}, {"VL", 0, 9}});
}

u_int32_t SxpSizeTypeCntGw::calcGwIdx()
{
    // Ten lanes per type: lane 2 of TTOTG gives 2 + 20 = 22. The highest index, 39, fits the 6-bit
    // field.
    return inputValue("VL") + 10 * inputValue("Counter Type");
}

u_int32_t SxpSizeTypeCntGw::calcGwAddr()
{
    return inputValue("Port") == 0 ? 0x1d290 : 0x1d690;
}

} // namespace udump
