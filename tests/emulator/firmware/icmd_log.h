// The ICMD commands the emulated firmware answered, kept for tests in a block
// that every process on the description shares (the host's commands show up in
// the test's view). Read through vantrel_emulator_icmd_log of emulator_api.h.
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_LOG_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_LOG_H

#include <cstddef>
#include <cstdint>

#include "tests/emulator/agent.h"
#include "tests/emulator/emulator_api.h"

namespace fwemu {

constexpr size_t kIcmdLogEntries = 4096;

struct IcmdLogBlock {
    uint64_t count;  // commands logged since the last reset; the latest kIcmdLogEntries are kept
    vantrel_emulator_icmd_entry entries[kIcmdLogEntries];
};

// The adapter's log block; null when the shared area is exhausted.
IcmdLogBlock* icmd_log_block(vantrel_emulator::Device& dev);

// Logs one command: its opcode, the firmware's status, the mailbox bytes the caller
// wrote (0 where they are not seen) and, for the PHY microcontroller commands and
// register-access frames, the request fields of the image.
void icmd_log_record(IcmdLogBlock* log, uint32_t opcode, const uint8_t* request, size_t bytes, uint32_t status,
                     uint32_t request_bytes);

// The caller read the mailbox up to `end` bytes after the latest command.
void icmd_log_reply_read(IcmdLogBlock* log, uint32_t end);

}  // namespace fwemu

#endif
