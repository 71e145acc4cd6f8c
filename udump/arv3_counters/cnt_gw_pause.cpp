/*
 * Reads pause and wait counters by virtual lane, where the counter type selects both the index
 * block and the node that decodes the data.
 */
#include "udump/arv3_counters/cnt_gw_pause.h"

namespace udump {

CntGwPause::CntGwPause() : CounterGw("PauseCounters", 23, 5, 12, 16, getParams()) {}

ParamList CntGwPause::getParams()
{
    return {portParam(),
            enumParam("VL", "Virtual Lane", numberedEnums("Vl", 8)),
            enumParam("Counter Type", "Counter Type", {{"Pause", 0}, {"RXWait", 1}, {"RXWaitTransitions", 2}})};
}

TzoInstance* CntGwPause::getTzoNode()
{
    switch (inputValue("Counter Type")) {
    case 0:
        return counterNode("PauseCntGw.PauseCounters");
    case 1:
        return counterNode("PauseCntGw.WaitCounters");
    case 2:
        return counterNode("PauseCntGw.WaitTransitionCounters");
    default:
        // The three counter types have different layouts, so an unknown type has no node to fall
        // back on.
        throw UDumpException("Unknown counter type");
    }
}

InputValuesList CntGwPause::getDeviceValidInputs()
{
    return loopInputs({{"Port", 0, 1}, {"Counter Type", 0, 2}, {"VL", 0, 7}});
}

u_int32_t CntGwPause::calcGwIdx()
{
    // Port is absent because it selects the address instead. The highest index is 7 + 8 * 2 = 23.
    return inputValue("VL") + 8 * inputValue("Counter Type");
}

u_int32_t CntGwPause::calcGwAddr()
{
    return inputValue("Port") == 0 ? 0x114a0 : 0x11ca0;
}

} // namespace udump
