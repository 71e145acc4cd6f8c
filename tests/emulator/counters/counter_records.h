// What the emulated counter gateways and FSM debug mailbox hand out, for the
// agents and for the tests that check dumped data against them.
#ifndef VANTREL_TESTS_EMULATOR_COUNTERS_COUNTER_RECORDS_H
#define VANTREL_TESTS_EMULATOR_COUNTERS_COUNTER_RECORDS_H

#include <cstdint>

namespace counters_emu {

// Word `word` of the record `index` of the gateway at `gateway` (never written
// through the gateway): distinct for every gateway, index and word.
inline uint32_t counter_record_word(uint32_t gateway, uint32_t index, uint32_t word)
{
    return ((gateway >> 2) << 12) | ((index & 0x1ff) << 3) | (word & 7);
}

// Word `word` (0 is the mailbox word) of the FSM debug buffer the firmware
// fills for a request on local port `port`.
inline uint32_t fsm_buffer_word(uint32_t port, uint32_t word)
{
    return 0xf5000000u | ((port & 0xff) << 16) | (word & 0xffff);
}

}  // namespace counters_emu

#endif
