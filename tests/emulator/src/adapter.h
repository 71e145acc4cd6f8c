// One emulated PCI function: its CR words per address space, its configuration
// space with the vendor-specific gateway and the legacy window, the kernel
// driver's requests, fault knobs, agents' hooks and the protocol trace.
#ifndef VANTREL_TESTS_EMULATOR_ADAPTER_H
#define VANTREL_TESTS_EMULATOR_ADAPTER_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/emulator_api.h"
#include "tests/emulator/src/description.h"
#include "tests/emulator/src/shared_state.h"

namespace vemu {

using vantrel_emulator::Path;

// Configuration-space positions of the capability chain the model builds.
constexpr uint32_t kCapPm = 0x40;
constexpr uint32_t kCapVendor = 0x60;  // the gateway; its registers follow the header
constexpr uint32_t kCapPcie = 0x80;
constexpr uint32_t kLegacyAddr = 0x58;
constexpr uint32_t kLegacyData = 0x5c;
constexpr uint32_t kConfigBytes = 4096;

const char* event_name(EventKind kind);

enum class Outcome { Ok, Error, Timeout };

class Adapter final : public vantrel_emulator::Device {
public:
    Adapter(const AdapterConfig& cfg, const AdapterRegion& region, int state_fd, int trace_fd, bool first = true);

    // Initialises a fresh shared state from the description.
    static void init_state(const AdapterConfig& cfg, AdapterRegion& region);

    const AdapterConfig& cfg() const { return cfg_; }
    const AdapterRegion& region() const { return r_; }
    int state_fd() const { return state_fd_; }

    // The model lock (process-shared, robust).
    void lock();
    void unlock();
    struct Guard {
        explicit Guard(Adapter& a) : a_(a) { a_.lock(); }
        ~Guard() { a_.unlock(); }
        Adapter& a_;
    };

    // A transaction of the product begins (a take of the gateway semaphore, a
    // driver request, an in-band datagram). Lock not held: when the test's hold
    // falls on it, the caller waits here, holding nothing of the device, until
    // the test lets it go; as a device slow to answer, it changes no data.
    void hold_point();
    // The test's side of it; lock held.
    void hold_arm(uint32_t nth);
    bool hold_waiting() const;
    void hold_release();

    // CR words through hooks and fault knobs; lock held.
    Outcome cr_read(unsigned space, uint32_t address, uint32_t& value, Path path);
    Outcome cr_write(unsigned space, uint32_t address, uint32_t value, Path path);
    bool space_offered(unsigned space) const { return space < kSpaces && ((cfg_.space_mask >> space) & 1u); }

    // Configuration file (sysfs "config" or /proc/bus/pci/..): -1 with errno on failure.
    ssize_t config_read(void* buf, size_t len, off_t off);
    ssize_t config_write(const void* buf, size_t len, off_t off);

    // Kernel driver requests: 0, or an errno value.
    int driver_request(bool cr_node, unsigned long request, void* arg);

    void event(EventKind kind, unsigned space, uint32_t address, uint32_t value);

    // Starts a recording of this process's configuration calls into buf (null
    // stops it); returns the number of calls the previous recording saw. Lock held.
    size_t record(vantrel_emulator_access* buf, size_t cap);

    // Mapped-window bookkeeping for the watcher thread.
    struct WindowWatch {
        uint32_t first, last;
    };
    const std::vector<WindowWatch>& window_watches() const { return window_watches_; }
    // Lock held. Runs the write hooks for a store seen in the window; returns what
    // the word holds for the model afterwards (a later store of the product wins).
    uint32_t window_changed(uint32_t address, uint32_t value);
    void window_enforce(uint32_t address);  // lock held: stuck bits in the window

    // Device interface for agents.
    const std::string& bdf() const override { return cfg_.bdf; }
    const Json::Value& description() const override { return cfg_.json; }
    uint16_t hw_id() const override { return cfg_.hw_id; }
    bool has_space(unsigned space) const override { return cfg_.gateway && space_offered(space); }
    uint32_t peek(unsigned space, uint32_t address) override { return load(space, address); }
    void poke(unsigned space, uint32_t address, uint32_t value) override { store(space, address, value); }
    void on_read(unsigned space, uint32_t first, uint32_t last, ReadHook hook) override;
    void on_write(unsigned space, uint32_t first, uint32_t last, WriteHook hook) override;
    void* shared_block(const std::string& key, size_t bytes) override;
    void locked(const std::function<void()>& fn) override;
    bool first_process() const override { return first_; }
    void cr_semaphore(uint32_t address) override;
    void cr_data(uint32_t first, uint32_t last) override;
    void trap_mapped_loads(uint32_t address) override;
    bool held_by_caller(unsigned space, uint32_t address, Path path) override;
    void unlocked_command(uint32_t opcode) override;
    void unlocked_flash_command(uint32_t command) override;

    // Mapped-window words whose loads and stores are single-stepped (window_traps.cpp).
    const std::vector<uint32_t>& trapped_words() const { return trapped_; }
    bool trapped(uint32_t address) const;
    // Words a mapped store may change without being counted as stray.
    bool accepts_store(uint32_t address) const;
    // Compares the window with the shadow from `first` for `bytes`; counts stray
    // stores and takes the accepted ones into the shadow. Lock held.
    void check_window(uint32_t first, uint32_t bytes);

    uint32_t load(unsigned space, uint32_t address);
    void store(unsigned space, uint32_t address, uint32_t value);

private:
    unsigned effective_space(unsigned space) const { return (space == 6 && !own_space6_) ? 2 : space; }
    Outcome fault(bool write, unsigned space, uint32_t address);
    uint32_t apply_stuck(unsigned space, uint32_t address, uint32_t value) const;
    HashSlot* slot(unsigned space, uint32_t address, bool insert);
    CrSemaphoreOwner* semaphore_of(uint32_t address);  // null: not a CR semaphore
    void mark_data(uint32_t first, uint32_t last);

    // Configuration-space pieces (config_space.cpp).
    bool gateway_register(uint32_t dword_off) const;
    uint32_t config_peek(uint32_t dword_off) const;
    int config_read_dword(uint32_t dword_off, uint32_t& value);
    int config_write_dword(uint32_t dword_off, uint32_t value);
    int legacy_transfer(bool write, uint32_t address, uint32_t& value);
    int gateway_read(uint32_t reg, uint32_t& value);
    int gateway_write(uint32_t reg, uint32_t value);
    int gateway_start(uint32_t value);
    bool gateway_complete();
    void gateway_check_owner(uint32_t reg);

    struct Hook {
        unsigned space;
        uint32_t first, last;
        ReadHook read;
        WriteHook write;
    };

    const AdapterConfig& cfg_;
    AdapterRegion r_;
    SharedAdapter* s_;
    int state_fd_;
    int trace_fd_;
    bool own_space6_;
    bool first_;
    std::vector<StuckBits> stuck_;
    std::vector<Hook> read_hooks_, write_hooks_;
    std::vector<WindowWatch> window_watches_;
    // The window word whose store the watcher is reporting, and what it holds for the
    // model: the product keeps storing into the window while the hooks run.
    uint32_t reported_address_ = ~0u, reported_value_ = 0;
    vantrel_emulator_access* record_ = nullptr;
    size_t record_cap_ = 0, record_calls_ = 0;
    void note_config_call(bool write, uint32_t offset, size_t length, const void* buf);
    std::vector<uint32_t> trapped_;     // sorted
    std::vector<uint64_t> data_words_;  // one bit per window word: stores accepted
};

}  // namespace vemu

#endif
