/*
 * Keeps a ring of the latest ICMD commands in a shared block of its own for each adapter.
 * icmd_log_record() appends an entry, icmd_log_reply_read() then amends the newest one, and the
 * two exported functions copy the ring out or clear it under the adapter's guard. The count keeps
 * growing past the ring's size, and both the write slot and the oldest kept entry are derived from
 * it.
 */
#include "tests/emulator/firmware/icmd_log.h"

#include <cstring>

#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/emulator.h"
#include "tests/emulator/src/interpose.h"

namespace fwemu {

IcmdLogBlock* icmd_log_block(vantrel_emulator::Device& dev)
{
    return static_cast<IcmdLogBlock*>(dev.shared_block("icmd-log:" + dev.bdf(), sizeof(IcmdLogBlock)));
}

void icmd_log_record(IcmdLogBlock* log, uint32_t opcode, const uint8_t* req, size_t bytes, uint32_t status,
                     uint32_t request_bytes)
{
    if (!log)
        return;
    vantrel_emulator_icmd_entry e{};
    e.opcode = opcode;
    e.status = status;
    e.request_bytes = request_bytes;
    // A register-access frame: operation TLV (register id, method), then the register
    // TLV whose length in words counts its own header word.
    if (opcode == 0x9001 && bytes >= 20) {
        e.reg_id = get_bits(req, 32, 16);
        e.reg_method = get_bits(req, 49, 7);
        const uint32_t words = get_bits(req + 16, 5, 11);
        // A length of 5 words means 16 bytes of register data. Zero is handled apart because the
        // unsigned subtraction would wrap.
        e.reg_size = words ? 4 * words - 4 : 0;
    }
    // Both PHY records open with the same request word: cluster, lane, set_get,
    // start line and line count (the properties command fills the first two only).
    if ((opcode == 0x6004 || opcode == 0x6005) && bytes >= 4) {
        e.cluster = get_bits(req, 27, 5);
        e.lane = get_bits(req, 20, 4);
        if (opcode == 0x6004) {
            e.set_get = get_bits(req, 18, 1);
            e.start_addr = get_bits(req, 4, 12);
            e.num_of_lines = get_bits(req, 0, 4);
        }
    }
    // The count is raised only after the entry is stored, so count - 1 is the index of the latest
    // command.
    log->entries[log->count % kIcmdLogEntries] = e;
    ++log->count;
}

void icmd_log_reply_read(IcmdLogBlock* log, uint32_t end)
{
    if (!log || !log->count)
        return;
    vantrel_emulator_icmd_entry& e = log->entries[(log->count - 1) % kIcmdLogEntries];
    // Keeps the furthest end seen: reads ending at 16, 64 and 32 leave 64.
    if (end > e.reply_bytes)
        e.reply_bytes = end;
}

}  // namespace fwemu

using namespace vemu;

VEMU_EXPORT size_t vantrel_emulator_icmd_log(const char* bdf, vantrel_emulator_icmd_entry* out, size_t max)
{
    Adapter* a = bdf ? Emulator::get().find(bdf) : nullptr;
    if (!a)
        return 0;
    Adapter::Guard g(*a);
    const fwemu::IcmdLogBlock* log = fwemu::icmd_log_block(*a);
    if (!log)
        return 0;
    const uint64_t kept = log->count < fwemu::kIcmdLogEntries ? log->count : fwemu::kIcmdLogEntries;
    // After 5000 commands 4096 are kept and the oldest has index 904, so the copy runs from oldest
    // to newest.
    const uint64_t first = log->count - kept;
    for (uint64_t i = 0; out && i < kept && i < max; ++i)
        out[i] = log->entries[(first + i) % fwemu::kIcmdLogEntries];
    // This is the number kept, even when `max` is smaller or `out` is null, so a call with null
    // tells how large a buffer to pass.
    return size_t(kept);
}

VEMU_EXPORT int vantrel_emulator_icmd_log_reset(const char* bdf)
{
    Adapter* a = bdf ? Emulator::get().find(bdf) : nullptr;
    if (!a)
        return -1;
    Adapter::Guard g(*a);
    fwemu::IcmdLogBlock* log = fwemu::icmd_log_block(*a);
    if (!log)
        return -1;
    // With the count back at zero, icmd_log_reply_read() does nothing until another command is
    // logged.
    std::memset(log, 0, sizeof *log);
    return 0;
}
