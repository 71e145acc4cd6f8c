// The counter-gateway protocol (take the gateway, run one operation, release it)
// and the small conversions the counter-gateway dumpers share.
#ifndef UDUMP_ARV3_COUNTERS_COUNTER_GW_PROTOCOL_H
#define UDUMP_ARV3_COUNTERS_COUNTER_GW_PROTOCOL_H

#include <string>

#include "pelk/pelk_ul/pelk.h"

namespace udump {

class UdumpUtils {
public:
    // Control word bits of a counter gateway.
    static constexpr u_int32_t GW_LOCK_BIT = 0x80000000u;
    static constexpr u_int32_t GW_BUSY_BIT = 0x40000000u;
    static constexpr u_int32_t GW_READ_FLAG = 0x10000000u;
    // Both waits poll every 10 ms, at most 100 times.
    static constexpr int GW_POLL_TRIES = 100;
    static constexpr unsigned GW_POLL_INTERVAL_US = 10000;

    // Takes the gateway: a read that finds the lock bit clear leaves the caller
    // holding it. Writes nothing.
    static void lockGw(mfile* mf, u_int32_t gwAddr);
    // Starts the operation of ctrlDword (lock and busy bits forced on) and waits
    // for the device to clear the busy bit. Releases the gateway before it throws.
    static void waitForBusy(mfile* mf, u_int32_t gwAddr, u_int32_t ctrlDword);
    static void releaseGw(mfile* mf, u_int32_t gwAddr);

    static u_int32_t dwordAligned(u_int32_t size);
    // In-place byte swap of each 32-bit word; size in bytes, a multiple of 4.
    static void bigEndianToCpu(void* buffer, int size);
    static void cpuToBigEndian(void* buffer, int size);
    static std::string numToString(int num);
    static std::string hexToString(u_int32_t num);
    static void suspendSignalHandling();
    static void dealWithSignalAndRestore();
    static std::string checkEvaluatedPath(const char* evaluated_path);
};

}  // namespace udump

#endif
