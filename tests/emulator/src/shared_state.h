// The adapters' mutable state lives in one shared memory object: a memfd that
// forked children inherit, or the file named by VANTREL_EMULATOR_STATE, which
// unrelated processes preloaded with the same description attach to. The BAR0
// window is a part of it, so the product's mapping and the model see one memory.
#ifndef VANTREL_TESTS_EMULATOR_SHARED_STATE_H
#define VANTREL_TESTS_EMULATOR_SHARED_STATE_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "tests/emulator/src/description.h"

namespace vemu {

struct Identity {
    int32_t pid = 0;
    int32_t tid = 0;
    bool operator==(const Identity& o) const { return pid == o.pid && tid == o.tid; }
    bool operator!=(const Identity& o) const { return !(*this == o); }
};

Identity current_identity();

struct TraceCounters {
    uint64_t gateway_accesses;   // space, address/flag and data register accesses
    uint64_t unlocked_accesses;  // of those, made without holding the semaphore
    uint64_t semaphore_takes;
    uint64_t semaphore_releases;       // by the owner
    uint64_t foreign_releases;         // a release by someone else than the owner
    uint64_t foreign_function_writes;  // configuration writes to a function of another vendor
    uint64_t bad_space_accesses;       // operations in a space the gateway does not offer
    uint64_t partial_accesses;         // gateway registers touched with other than 4 aligned bytes
    uint64_t config_accesses;          // every read and write call on the configuration space
    uint64_t unlocked_commands;        // firmware commands started without the mailbox's semaphore
    uint64_t stray_stores;             // mapped stores into words that are neither CR data nor a semaphore
    uint64_t unlocked_flash_commands;  // SPI gateway commands written without the gateway's flash lock
};

enum class EventKind : uint16_t {
    SemTake = 1,
    SemRelease,
    ForeignRelease,
    Unlocked,
    GatewayRead,
    GatewayWrite,
    SpaceSelect,
    BadSpace,
    Partial,
    ForeignWrite,
    LegacyRead,
    LegacyWrite,
    DriverRead,
    DriverWrite,
    CrSemTake,
    CrSemRelease,
    UnlockedCommand,
    StrayStore,
    UnlockedFlashCommand
};

struct TraceEvent {
    uint64_t seq;
    int32_t pid, tid;
    uint16_t kind;
    uint16_t space;
    uint32_t address;
    uint32_t value;
};

constexpr size_t kTraceEvents = 4096;
constexpr size_t kHashSlots = size_t(1) << 18;
constexpr size_t kFaultSlots = 64;
constexpr size_t kBlocks = 32;
constexpr size_t kArenaBytes = size_t(128) << 20;
constexpr size_t kCrSemaphores = 16;

struct HashSlot {
    uint32_t tag;  // space + 1; 0 marks a free slot
    uint32_t address;
    uint32_t value;
    uint32_t pad;
};

struct SharedBlock {
    char key[48];
    uint64_t offset;  // into the arena
    uint64_t size;
};

// Owner of a hardware semaphore word of CR space, taken by the read that finds it 0.
struct CrSemaphoreOwner {
    uint32_t address;
    Identity owner;  // pid 0: taken by another agent of the device
};

// One adapter's device state. Plain data: it is shared between processes.
struct SharedAdapter {
    pthread_mutex_t lock;
    uint8_t config[4096];  // configuration header and capability chain
    // Vendor-specific capability registers.
    uint32_t space_reg;
    uint32_t counter;
    uint32_t semaphore;
    Identity semaphore_owner;
    uint32_t semaphore_reads_left;  // fault: held semaphore frees itself after this many reads
    uint32_t addr_flag;
    uint32_t data;
    uint32_t flag_reads_left;  // operation pending until this many flag reads
    uint32_t pending_op;       // 1 read, 2 write, 0 none
    uint32_t pending_space;
    // Legacy window.
    uint32_t legacy_addr;
    uint32_t legacy_data;
    // Test control: the hold_countdown-th transaction from its arming waits
    // before it starts while hold_waiting is 1, until the test lets it go.
    uint32_t hold_countdown;
    uint32_t hold_waiting;
    int64_t fault_left[kFaultSlots];
    TraceCounters counters;
    uint64_t event_seq;
    TraceEvent events[kTraceEvents];
    uint32_t hash_used;
    uint64_t arena_used;
    SharedBlock blocks[kBlocks];
    CrSemaphoreOwner cr_semaphores[kCrSemaphores];
};

// Where one adapter's pieces lie in the mapped state.
struct AdapterRegion {
    SharedAdapter* state;
    uint8_t* window;       // bar_size bytes, CR words big-endian in the first 1 MiB
    uint64_t window_off;   // offset of window in the state object, for mmap
    uint8_t* dead_window;  // what an unusable window shows
    uint64_t dead_off;
    HashSlot* slots;
    uint8_t* arena;
    uint8_t* shadow;  // the window as the model last wrote it or accepted a store into it
};

struct SharedState {
    int fd = -1;
    std::vector<AdapterRegion> regions;
    bool fresh = false;   // this process created the state and must initialise it
    bool locked = false;  // holds the state file's lock until finish_shared_state
    uint8_t* header = nullptr;
};

// Maps (and, when new, sizes) the state for the description. On a fresh state
// `init` runs for every adapter. The state file stays locked: the agents set up
// their shared device state too before finish_shared_state marks the state
// whole and lets the other processes attach, else one could drive a device
// still half made.
SharedState map_shared_state(const Description& d, void (*init)(const AdapterConfig&, AdapterRegion&));
void finish_shared_state(SharedState& s);

}  // namespace vemu

#endif
