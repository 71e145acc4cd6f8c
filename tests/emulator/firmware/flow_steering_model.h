// Emulated flow-steering state of an adapter, answering the ICMD commands
// 0x8300-0x8308 and 0xf016 from the "flow_steering" object of the firmware section:
// steering roots, the steering resource list with its open ranges (paged by type
// and start index), steering entries by index, and flow tables with their groups
// and entries, each list answered by cursor. The state is one gvmi's when the
// section names it (others find nothing), every gvmi's otherwise. Fault knobs make a list endless, a
// cursor stick, a list hold a given number of generated items, counts exceed their records, or one command fail on its
// N-th call. docs/cmdif.md lists the keys.
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_FLOW_STEERING_MODEL_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_FLOW_STEERING_MODEL_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fwemu {

// One field of a reply, placed at its image offset.
struct FsField {
    unsigned offset, width;
    uint32_t value;
};
using FsFields = std::vector<FsField>;

class FlowSteeringModel {
public:
    // `calls`: zeroed counters shared by every process on the adapter, one per
    // command (kCommands of them). Throws std::runtime_error on a bad section.
    FlowSteeringModel(const Json::Value& section, uint32_t* calls);
    static constexpr unsigned kCommands = 10;

    // True when the opcode is a flow-steering command; the reply replaces the image.
    bool answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status);

private:
    using Field = FsField;
    using Fields = FsFields;
    struct Range {
        uint64_t index;
        uint32_t length;
    };
    struct Resource {
        uint32_t type;
        bool locked;
        std::vector<Range> ranges;
    };
    struct Item {  // a flow group or flow table entry
        uint32_t id;
        Fields fields;  // full-record reply fields
    };
    struct Table {
        uint32_t id;
        Fields info;
        std::vector<Item> groups, entries;
    };
    enum class Walk { None, Tables, Groups, Entries, Pages };

    uint32_t resources(uint8_t* img);
    uint32_t open_resources(uint8_t* img);
    uint32_t steering_entry(uint8_t* img, size_t bytes);
    uint32_t root(uint8_t* img, size_t bytes);
    uint32_t table_list(uint8_t* img);
    uint32_t table_info(uint8_t* img);
    uint32_t item_list(uint8_t* img, bool groups);
    uint32_t item(uint8_t* img, bool groups);
    const Table* table(uint32_t id) const;

    std::map<uint32_t, std::vector<uint32_t>> roots_, entries_;
    std::vector<uint32_t> default_entry_;
    bool has_default_entry_ = false;
    std::vector<Resource> resources_;
    std::vector<Table> tables_;
    unsigned page_ranges_ = 32;
    bool mark_last_ = true;
    Walk endless_ = Walk::None, stuck_ = Walk::None;
    std::map<int, uint32_t> length_;  // by Walk: a list of that many generated ids
    int64_t output_size_ = -1, resources_count_ = -1;
    int64_t gvmi_ = -1;      // the gvmi that owns the state; -1: every gvmi
    int fail_command_ = -1;  // command slot
    uint32_t fail_call_ = 0, fail_status_ = 3;
    uint32_t* calls_;
};

}  // namespace fwemu

#endif
