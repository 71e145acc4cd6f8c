/*
 * Maps port, counter type and service level onto one gateway at a fixed address, so all three
 * inputs go into the index.
 */
#include "udump/arv3_counters/dce_cnt_gw3.h"

namespace udump {

DceCntGw3::DceCntGw3() : CounterGw("FecnBecnCounters", 22, 6, 4, 8, getParams()) {}

ParamList DceCntGw3::getParams()
{
    return {portParam(),
            enumParam("SL", "Service Level", numberedEnums("SL", 16)),
            enumParam("Counter Type", "Counter Type", {{"BECN", 0}, {"FECN", 1}})};
}

TzoInstance* DceCntGw3::getTzoNode()
{
    return counterNode(inputValue("Counter Type") == 0 ? "DceCntGw3.DceBecn" : "DceCntGw3.DceFecn");
}

InputValuesList DceCntGw3::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 0, 1}, {"SL", 0, 15}});
}

u_int32_t DceCntGw3::calcGwIdx()
{
    // Ranges 0 to 63, filling the 6-bit index field: SL 3, FECN, port 1 gives 3 + 16 + 32 = 51.
    return inputValue("SL") + 16 * inputValue("Counter Type") + 32 * inputValue("Port");
}

u_int32_t DceCntGw3::calcGwAddr()
{
    return 0x127d0;
}

} // namespace udump
