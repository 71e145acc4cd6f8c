// The emulated PHY microcontroller: its array properties (ICMD 0x6005, in the
// record generation of the firmware's ICMD version) and its array of 4096 lines
// per cluster (ICMD 0x6004), shared by every process on the description.
//
// "firmware": {"cmdif": {"phy_uc": {...}}} keys:
//   icmd_version           0: first-generation records (default), other: second generation
//   cmds_start_line        lines of the data section
//   db_line_format         second generation: line layout reported (1: two 32-bit words and 16 bits)
//   port0_debug_addr, port1_debug_addr, debug_area_size_bytes
//                          debug areas; the second-generation record keeps only as many bits
//                          as its fields have (3 and 1)
//   clusters               clusters the array answers for (default 32); others get status 4
//   pattern                true: lines not given in "lines" hold a value made of cluster and line
//   lines                  {"<cluster>": [[hi, mid, low], ...]} from line 0
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_PHY_UC_FIRMWARE_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_PHY_UC_FIRMWARE_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>

#include "tests/emulator/agent.h"

namespace fwemu {

class PhyUcFirmware {
public:
    static constexpr unsigned kClusters = 32, kLines = 4096;

    // Runs with the model lock held.
    PhyUcFirmware(vantrel_emulator::Device& dev, const Json::Value& phy);
    // True for the two PHY opcodes; the reply replaces the image.
    bool answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status);

    // The value the "pattern" knob gives a line: {hi, mid, low}.
    static void pattern_line(unsigned cluster, unsigned line, uint32_t out[3]);

private:
    struct Line {
        uint32_t hi, mid, low;
    };
    void array_properties(uint8_t* img, size_t bytes) const;
    uint32_t data(uint8_t* img, size_t bytes);
    struct Array {
        uint32_t ready;  // set by the first process that built the agent
        Line lines[kClusters * kLines];
    };
    Line& at(unsigned cluster, unsigned line) { return array_->lines[size_t(cluster) * kLines + line]; }

    unsigned version_ = 0, cmds_start_line_ = 0, db_line_format_ = 0, clusters_ = kClusters;
    unsigned port0_debug_addr_ = 0, port1_debug_addr_ = 0, debug_area_size_bytes_ = 0;
    Array* array_ = nullptr;  // shared
};

}  // namespace fwemu

#endif
