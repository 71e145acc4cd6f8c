// The JSON description of the emulated adapters (file named by VANTREL_EMULATOR),
// read into plain settings. docs/emulator.md describes every key.
#ifndef VANTREL_TESTS_EMULATOR_DESCRIPTION_H
#define VANTREL_TESTS_EMULATOR_DESCRIPTION_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

namespace vemu {

constexpr unsigned kSpaces = 16;             // gateway address spaces 0..15
constexpr uint32_t kWindowBytes = 0x100000;  // the 1 MiB CR window behind BAR0

enum class FailMode { Error, Timeout };

// A failing CR read or write at one address.
struct FaultRule {
    bool write = false;
    int space = -1;  // -1: any space
    uint32_t address = 0;
    int64_t times = -1;  // failures before the word works again; -1 forever
    FailMode mode = FailMode::Error;
};

// Bits of a CR word that read as fixed values whatever is stored.
struct StuckBits {
    unsigned space = 2;
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t value = 0;
};

enum class WindowState { Ok, AllOnes, NotReached };

struct AdapterConfig {
    std::string bdf;  // 0000:03:00.0
    unsigned domain = 0, bus = 0, dev = 0, fn = 0;
    uint16_t vendor_id = 0, device_id = 0, subsys_vendor_id = 0, subsys_id = 0;
    uint32_t class_code = 0x020000;
    uint8_t revision_id = 0;
    bool family = true;  // vendor id is the family's
    uint16_t hw_id = 0;
    uint8_t hw_rev = 0;

    bool gateway = true;      // vendor-specific capability present
    uint32_t space_mask = 0;  // bit n: space n selectable
    bool capability_loop = false;
    bool legacy_address_readback = true;
    uint16_t cr_space_status_bits = 0;  // bits 16-28 of the space register as found

    uint64_t bar_start = 0;
    uint64_t bar_size = kWindowBytes;
    WindowState window = WindowState::Ok;

    std::string numa_node = "0";
    std::vector<uint8_t> vpd;
    std::vector<std::string> ib_devs, net_devs;
    bool interface_dirs = true;  // false: "infiniband:<name>" entries in the function directory
    std::string physfn;          // for virtual functions
    std::map<std::string, std::optional<std::string>> files;  // sysfs file overrides; nullopt: missing
    std::set<std::string> unreadable;                         // sysfs files whose open for reading is EACCES

    bool driver = false;  // kernel driver nodes present
    bool driver_cr_node = true;
    uint32_t driver_slot = 0;
    bool driver_slot_fails = false;
    bool driver_params_fail = false;

    // Explicit CR words per address space (space 6 own only when it has words).
    std::vector<std::map<uint32_t, uint32_t>> cr = std::vector<std::map<uint32_t, uint32_t>>(kSpaces);

    // Fault knobs.
    bool flag_stuck = false;
    uint32_t flag_delay_reads = 0;
    bool semaphore_held = false;
    uint32_t semaphore_ticket = 0x0b5e55ed;
    uint32_t semaphore_free_after_reads = 0;  // 0: held until released
    uint32_t counter_start = 1;
    bool flush_stuck = false;
    std::vector<FaultRule> faults;
    std::vector<StuckBits> stuck;

    Json::Value json;  // the adapter's whole object, for agents
};

struct Description {
    std::vector<AdapterConfig> adapters;
    bool virtual_sleep = false;
    std::string trace_file;
    std::optional<std::optional<std::string>> proc_devices;  // override of /proc/bus/pci/devices
    std::string path;
    std::string text;  // the file's bytes, used to tell shared state files apart
};

// Parses a description; throws std::runtime_error with a readable reason.
Description parse_description(const std::string& text, const std::string& path);

// Number from JSON: an integer or a text in C notation ("0x1f3c", "12").
uint64_t json_number(const Json::Value& v, const char* what);

// Bytes from hex digits ("82 03 00 45", blanks and ':' ignored); throws std::runtime_error.
std::vector<uint8_t> hex_bytes(const std::string& text, const char* what);

}  // namespace vemu

#endif
