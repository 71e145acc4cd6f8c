// Test-side view of the emulated adapter: the protocol trace and direct access
// to the model's words. The functions live in the preloaded emulator; a test
// finds them with vantrel_emulator_api(), which is null when the program runs
// without the emulator.
#ifndef VANTREL_TESTS_EMULATOR_EMULATOR_API_H
#define VANTREL_TESTS_EMULATOR_EMULATOR_API_H

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct vantrel_emulator_stats {
    uint64_t gateway_accesses;   // space, address/flag and data register accesses
    uint64_t unlocked_accesses;  // of those, made without holding the gateway semaphore
    uint64_t semaphore_takes;
    uint64_t semaphore_releases;       // by the owner
    uint64_t foreign_releases;         // a release by someone else than the owner
    uint64_t foreign_function_writes;  // configuration writes to a function of another vendor
    uint64_t bad_space_accesses;       // operations in a space the gateway does not offer
    uint64_t partial_accesses;         // gateway registers touched with other than 4 aligned bytes
    uint32_t semaphore;                // semaphore register now (0: free)
    int32_t semaphore_owner_pid;       // 0 when free or held by the description's other owner
    int32_t semaphore_owner_tid;
    uint64_t config_accesses;          // every read and write call on the configuration space
    uint64_t unlocked_commands;        // firmware commands (ICMD, tools interface) started without the
                                       // caller holding the mailbox's semaphore; the firmware refuses them
    uint64_t stray_stores;             // stores through a mapped window into words that are neither CR
                                       // data nor a semaphore of space 2, and non-zero stores into a
                                       // CR semaphore
    uint64_t unlocked_flash_commands;  // SPI gateway commands (0xf0400) written without the gateway's
                                       // flash lock; the flash runs them all the same
} vantrel_emulator_stats;

// One configuration-space call, as a recording keeps it.
typedef struct vantrel_emulator_access {
    uint32_t offset;
    uint32_t length;
    uint32_t value;  // the first four bytes written, for a write
    uint32_t write;  // 1 for a write, 0 for a read
} vantrel_emulator_access;

// 0 on success, -1 for an unknown function ("0000:03:00.0").
typedef int (*vantrel_emulator_trace_stats_fn)(const char* bdf, vantrel_emulator_stats* out);
// Clears counters and recorded events of the function.
typedef int (*vantrel_emulator_trace_reset_fn)(const char* bdf);
// Recorded events (the latest 4096), one per line: "<seq> pid=<p> tid=<t> <kind> space=<s> addr=0x.. value=0x..";
// returns the length the full text needs (like snprintf).
typedef size_t (*vantrel_emulator_trace_text_fn)(const char* bdf, char* buf, size_t len);
// The model's stored word of a space (no hooks, no fault knobs); 0 or -1.
typedef int (*vantrel_emulator_peek_fn)(const char* bdf, unsigned space, uint32_t address, uint32_t* value);
typedef int (*vantrel_emulator_poke_fn)(const char* bdf, unsigned space, uint32_t address, uint32_t value);
// Records this process's configuration-space calls on the function into buf,
// at most cap of them, until stopped; 0 or -1.
typedef int (*vantrel_emulator_record_start_fn)(const char* bdf, vantrel_emulator_access* buf, size_t cap);
// Stops the recording; returns the number of calls made (only the first cap are kept).
typedef size_t (*vantrel_emulator_record_stop_fn)(const char* bdf);
// Virtual sleeps on or off at run time; the accumulated clock offset in ns.
typedef void (*vantrel_emulator_set_virtual_sleep_fn)(int on);
typedef uint64_t (*vantrel_emulator_clock_offset_fn)(void);

// One ICMD command the emulated firmware answered. The PHY microcontroller
// commands (0x6004, 0x6005) carry their request fields, register-access frames
// (0x9001) theirs; other opcodes leave them 0.
typedef struct vantrel_emulator_icmd_entry {
    uint32_t opcode;
    uint32_t status;  // the firmware's status (0: done)
    uint32_t cluster;
    uint32_t lane;
    uint32_t set_get;  // 0x6004: 0 read, 1 write
    uint32_t start_addr;
    uint32_t num_of_lines;
    uint32_t reg_id;  // 0x9001: the operation TLV's register id and method,
    uint32_t reg_method;
    uint32_t reg_size;  // and the register bytes its register TLV announces
    // Mailbox bytes the caller wrote before the command (from the mailbox's start to
    // the last word written) and read of it afterwards (to the last word read, until
    // the next command). Seen on the gateway's mailbox (space 3) only; 0 elsewhere.
    uint32_t request_bytes;
    uint32_t reply_bytes;
} vantrel_emulator_icmd_entry;

// The commands since the last reset, oldest first (the latest 4096): copies at most
// `max` into `out` and returns how many there are.
typedef size_t (*vantrel_emulator_icmd_log_fn)(const char* bdf, vantrel_emulator_icmd_entry* out, size_t max);
typedef int (*vantrel_emulator_icmd_log_reset_fn)(const char* bdf);

// A hold, the test's control of when the product's device work goes on: the
// nth transaction on the function from now (a take of the gateway semaphore, a
// driver request, an in-band datagram) waits before it begins, holding nothing
// of the device, until released; the device answers it as it would have. Arming
// while a caller waits, then releasing it, holds the product again n
// transactions later; arming with 0 disarms. Each returns -1 for an unknown
// function; waiting is 1 while a caller waits at the hold.
typedef int (*vantrel_emulator_hold_arm_fn)(const char* bdf, uint32_t nth);
typedef int (*vantrel_emulator_hold_waiting_fn)(const char* bdf);
typedef int (*vantrel_emulator_hold_release_fn)(const char* bdf);

}  // extern "C"

struct VantrelEmulatorApi {
    vantrel_emulator_trace_stats_fn trace_stats;
    vantrel_emulator_trace_reset_fn trace_reset;
    vantrel_emulator_trace_text_fn trace_text;
    vantrel_emulator_peek_fn peek;
    vantrel_emulator_poke_fn poke;
    vantrel_emulator_set_virtual_sleep_fn set_virtual_sleep;
    vantrel_emulator_clock_offset_fn clock_offset;
    vantrel_emulator_record_start_fn record_start;
    vantrel_emulator_record_stop_fn record_stop;
    vantrel_emulator_icmd_log_fn icmd_log;
    vantrel_emulator_icmd_log_reset_fn icmd_log_reset;
    vantrel_emulator_hold_arm_fn hold_arm;
    vantrel_emulator_hold_waiting_fn hold_waiting;
    vantrel_emulator_hold_release_fn hold_release;
};

// Null without the preloaded emulator.
inline const VantrelEmulatorApi* vantrel_emulator_api()
{
    static const VantrelEmulatorApi api = [] {
        VantrelEmulatorApi a{};
        a.trace_stats =
            reinterpret_cast<vantrel_emulator_trace_stats_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_trace_stats"));
        a.trace_reset =
            reinterpret_cast<vantrel_emulator_trace_reset_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_trace_reset"));
        a.trace_text =
            reinterpret_cast<vantrel_emulator_trace_text_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_trace_text"));
        a.peek = reinterpret_cast<vantrel_emulator_peek_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_peek"));
        a.poke = reinterpret_cast<vantrel_emulator_poke_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_poke"));
        a.set_virtual_sleep = reinterpret_cast<vantrel_emulator_set_virtual_sleep_fn>(
            dlsym(RTLD_DEFAULT, "vantrel_emulator_set_virtual_sleep"));
        a.clock_offset =
            reinterpret_cast<vantrel_emulator_clock_offset_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_clock_offset"));
        a.record_start =
            reinterpret_cast<vantrel_emulator_record_start_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_record_start"));
        a.record_stop =
            reinterpret_cast<vantrel_emulator_record_stop_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_record_stop"));
        a.icmd_log = reinterpret_cast<vantrel_emulator_icmd_log_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_icmd_log"));
        a.icmd_log_reset = reinterpret_cast<vantrel_emulator_icmd_log_reset_fn>(
            dlsym(RTLD_DEFAULT, "vantrel_emulator_icmd_log_reset"));
        a.hold_arm = reinterpret_cast<vantrel_emulator_hold_arm_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_hold_arm"));
        a.hold_waiting =
            reinterpret_cast<vantrel_emulator_hold_waiting_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_hold_waiting"));
        a.hold_release =
            reinterpret_cast<vantrel_emulator_hold_release_fn>(dlsym(RTLD_DEFAULT, "vantrel_emulator_hold_release"));
        return a;
    }();
    return api.trace_stats ? &api : nullptr;
}

#endif
