// The in-band lease semaphores of an emulated node, in the shared block
// "inband-sem:<bdf>": the management-datagram model grants and frees them, the
// firmware agent reads slot 0, the lease that stands for the ICMD semaphore.
#ifndef VANTREL_TESTS_EMULATOR_IBMAD_LEASE_SLOTS_H
#define VANTREL_TESTS_EMULATOR_IBMAD_LEASE_SLOTS_H

#include <stdint.h>

namespace ibemu {

constexpr unsigned kLeaseSlots = 256;

struct LeaseSlots {
    uint32_t initialised;
    uint32_t next_key;
    uint32_t keys[kLeaseSlots];   // 0: free
    int32_t owners[kLeaseSlots];  // process that holds the key; 0: another agent
};

}  // namespace ibemu

#endif
