/*
 * Serves the PHY array from a shared block, one per adapter, and its properties from settings held
 * in the object. The constructor reads the settings every time but fills the lines only when the
 * block is not yet marked ready. After that, answer() reports the settings through
 * array_properties() and moves lines between the image and the array through data(). A line
 * written by one process is therefore seen by the others, while a setting is not shared.
 */
#include "tests/emulator/firmware/phy_uc_firmware.h"

#include <stdexcept>
#include <string>

#include "tests/emulator/agent.h"
#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/description.h"

namespace fwemu {
namespace {

constexpr uint32_t kSetGetData = 0x6004, kGetArrayProp = 0x6005;
constexpr uint32_t kBadParam = 4;
constexpr size_t kDataRecordBytes = 196, kPropRecordBytes = 40;
constexpr unsigned kLineBits = 96;

unsigned number(const Json::Value& phy, const char* key, unsigned dflt)
{
    return phy.isMember(key) ? unsigned(vemu::json_number(phy[key], key)) : dflt;
}

}  // namespace

void PhyUcFirmware::pattern_line(unsigned cluster, unsigned line, uint32_t out[3])
{
    out[2] = 0x10000000u * (cluster & 0xf) + 0x1000u * line + 0x5a;  // low
    out[1] = ~out[2] ^ (line << 4);                                  // mid
    out[0] = (0xa000u + line) & 0xffffu;                             // hi
}

PhyUcFirmware::PhyUcFirmware(vantrel_emulator::Device& dev, const Json::Value& phy)
{
    version_ = number(phy, "icmd_version", 0);
    cmds_start_line_ = number(phy, "cmds_start_line", 0);
    db_line_format_ = number(phy, "db_line_format", 0);
    port0_debug_addr_ = number(phy, "port0_debug_addr", 0);
    port1_debug_addr_ = number(phy, "port1_debug_addr", 0);
    debug_area_size_bytes_ = number(phy, "debug_area_size_bytes", 0);
    clusters_ = number(phy, "clusters", kClusters);
    // data() checks a request against clusters_ alone, so this limit is what keeps its index
    // inside the shared array.
    if (clusters_ > kClusters)
        throw std::runtime_error("\"phy_uc\": \"clusters\" above 32");

    array_ = static_cast<Array*>(dev.shared_block("phy-uc:" + dev.bdf(), sizeof(Array)));
    if (!array_)
        throw std::runtime_error("\"phy_uc\": shared area exhausted");
    if (array_->ready)
        return;  // another process set the array up and may have written it
    array_->ready = 1;
    // The pattern goes in first, over all 32 clusters whatever "clusters" says, so that the lines
    // given below replace it.
    if (phy.get("pattern", false).asBool())
        for (unsigned c = 0; c < kClusters; ++c)
            for (unsigned l = 0; l < kLines; ++l) {
                uint32_t v[3];
                pattern_line(c, l, v);
                at(c, l) = Line{v[0], v[1], v[2]};
            }
    const Json::Value& given = phy["lines"];
    if (!given.isNull() && !given.isObject())
        throw std::runtime_error("\"phy_uc\": \"lines\" is not an object");
    // An absent "lines" is null and has no member names, so the loop is skipped.
    for (const auto& k : given.getMemberNames()) {
        const unsigned c = unsigned(std::stoul(k, nullptr, 0));
        // The lines of all clusters lie in one flat array; a longer list would run on into the
        // next cluster.
        if (c >= kClusters || given[k].size() > kLines)
            throw std::runtime_error("\"phy_uc\": lines outside the array");
        unsigned n = 0;
        for (const auto& l : given[k]) {
            if (!l.isArray() || l.size() != 3)
                throw std::runtime_error("\"phy_uc\": a line is [hi, mid, low]");
            at(c, n++) = Line{uint32_t(vemu::json_number(l[0], "lines")), uint32_t(vemu::json_number(l[1], "lines")),
                              uint32_t(vemu::json_number(l[2], "lines"))};
        }
    }
}

void PhyUcFirmware::array_properties(uint8_t* img, size_t bytes) const
{
    if (bytes < kPropRecordBytes)
        return;
    // The version has the same place in both generations, so a reader can learn the layout before
    // decoding the rest.
    set_bits(img, 32, 4, version_);
    if (version_ == 0) {
        // First generation: all fields in the command word area.
        set_bits(img, 52, 12, cmds_start_line_);
        set_bits(img, 112, 16, debug_area_size_bytes_);
        set_bits(img, 224, 16, port0_debug_addr_);
        set_bits(img, 272, 16, port1_debug_addr_);
        return;
    }
    // Second generation: the properties block from bit 64; its debug fields are
    // narrow, so only their low bits come back.
    const unsigned p = 64;
    set_bits(img, p + 16, 16, cmds_start_line_);
    set_bits(img, p + 60, 4, db_line_format_);
    // Three bits remain of the size: 13 comes back as 5.
    set_bits(img, p + 34, 3, debug_area_size_bytes_);
    set_bits(img, p + 33, 1, port0_debug_addr_);
    set_bits(img, p + 32, 1, port1_debug_addr_);
}

uint32_t PhyUcFirmware::data(uint8_t* img, size_t bytes)
{
    if (bytes < kDataRecordBytes)
        return kBadParam;
    const unsigned cluster = get_bits(img, 27, 5), set = get_bits(img, 18, 1);
    const unsigned start = get_bits(img, 4, 12), n = get_bits(img, 0, 4);
    // The sum may equal kLines: start 4090 with 6 lines is accepted, with 7 refused. The whole
    // range is checked before the loop, so a refused write changes no line.
    if (cluster >= clusters_ || start + n > kLines)
        return kBadParam;
    for (unsigned j = 0; j < n; ++j) {
        const unsigned slot = 32 + kLineBits * j;
        Line& line = at(cluster, start + j);
        if (set) {
            // The image holds low, mid, 16 unused bits and then hi, the reverse of the member
            // order in Line, hence the descending offsets.
            line = Line{get_bits(img, slot + 80, 16), get_bits(img, slot + 32, 32), get_bits(img, slot, 32)};
        } else {
            set_bits(img, slot, 32, line.low);
            set_bits(img, slot + 32, 32, line.mid);
            set_bits(img, slot + 64, 16, 0);
            set_bits(img, slot + 80, 16, line.hi);
        }
    }
    return 0;
}

bool PhyUcFirmware::answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status)
{
    *status = 0;
    if (opcode == kGetArrayProp) {
        array_properties(img, bytes);
        return true;
    }
    if (opcode == kSetGetData) {
        *status = data(img, bytes);
        return true;
    }
    return false;
}

}  // namespace fwemu

// Checked with the rest of the description.
VANTREL_EMULATOR_KEYS("firmware.cmdif", "phy_uc");
VANTREL_EMULATOR_KEYS("firmware.cmdif.phy_uc", "icmd_version", "cmds_start_line", "db_line_format", "port0_debug_addr",
                      "port1_debug_addr", "debug_area_size_bytes", "clusters", "pattern", "lines");
