/*
 * Reads one 4-byte drop counter per lane and port through a gateway that both ports share.
 */
#include "udump/arv3_counters/tcu_drop_cnt_gw.h"

namespace udump {

TcuDropCntGw::TcuDropCntGw() : CounterGw("TcuDropCounters", 23, 5, 0, 4, getParams()) {}

ParamList TcuDropCntGw::getParams()
{
    return {portParam(),
            enumParam("VL", "Virtual Lane", numberedEnums("VL", 9))};
}

TzoInstance* TcuDropCntGw::getTzoNode()
{
    return counterNode("TcuDropCntGw");
}

InputValuesList TcuDropCntGw::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"VL", 0, 8}});
}

u_int32_t TcuDropCntGw::calcGwIdx()
{
    // Nine lanes per port: VL 2 on port 1 gives 11, and the maximum of 17 fits 5 bits.
    return inputValue("VL") + 9 * inputValue("Port");
}

u_int32_t TcuDropCntGw::calcGwAddr()
{
    return 0x40158;
}

} // namespace udump
