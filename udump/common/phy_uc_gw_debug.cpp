/*
 * Moves the debug areas of the PHY microcontroller's two ports between device and data block, and
 * prints a block as a table of mixer rows. initInternals takes the area addresses and size from
 * the firmware's array properties and sizes the block to match. The cluster and port inputs then
 * choose the area, and reads and writes both pass through transfer, which hands the line range to
 * phyUcTransferLines. printData takes its rows from the block already held, so a read has to come
 * first.
 */
#include "udump/common/phy_uc_gw_debug.h"

#include <cinttypes>
#include <limits>

#include "cmdif/gcif_phy_uc.h"
#include "udump/common/phy_uc_gw.h"
#include "udump/udump_bytes.h"

namespace udump {

namespace {

const char* const kClusterIdx = "ClusterIdx";
const char* const kPortNum = "PortNum";
const char* const kJumpSize = "JumpSize";
const char* const kDirection = "Direction";
const char* const kNumLines = "NumLines";

// Both bounds are inclusive: a row can show 344 or 680, and a step past the bound it is heading
// for turns the mixer column to 0.
const u_int32_t kLowestMixer = 344;
const u_int32_t kHighestMixer = 680;
const char* const kSeparator = "+======+======+===============+===============+===============+===============+";

// Failure callback for phyUcTransferLines, which relies on it to throw. The status is ignored
// because the message takes its text from gcif_get_last_err().
void debugCommandFailed(int)
{
    throw UDumpException("Failed to read PHY_UC_DATA: %s", gcif_get_last_err());
}

u_int32_t wordOfLine(const std::vector<uint8_t>& data, size_t line, size_t k)
{
    return getBe32(&data[line * PHY_UC_LINE_BYTES + 4 * k]) & 0xfffff;
}

}  // namespace

PhyUcGwDebug::PhyUcGwDebug()
    : UDump(
          "PhyUcDebug", 1, 0, true, true, false,
          {new ParamUInt(kClusterIdx, "Cluster Index [0-18]", 0, 18, 0),
           new ParamUInt(kPortNum, "Port number [0,1]", 0, 1, 0), new ParamUInt(kJumpSize, "Jump size [1-5]", 1, 5, 2),
           new ParamUInt(kDirection, "Bath direction: 0 - low to high, 1 - high to low", 0, 1, 0),
           // 0 (the whole area) is what every dumped set holds, so it must read back.
           new ParamUInt(kNumLines, "Number of Lines", 0, std::numeric_limits<u_int64_t>::max(), 0)})
{
}

std::string PhyUcGwDebug::getAccessMethod() const
{
    return "CrSpace";
}

bool PhyUcGwDebug::isDataValid() const
{
    return true;
}

bool PhyUcGwDebug::isDevSupported(dm_dev_id_t devId) const
{
    switch (devId) {
        case DeviceHalvik:
        case DeviceLumora:
        case DeviceArvexa4:
        case DeviceArvexa4LX:
        case DeviceArvexa5:
        case DeviceOrrinth:
        case DeviceHalvik2: return true;
        default: return false;
    }
}

void PhyUcGwDebug::initTzoNode() {}

void PhyUcGwDebug::initInternals()
{
    if (_mf) {
        // The EDR query goes first because its version field tells which record generation holds
        // the addresses; the HDR query is sent only when that field is not EDR.
        const halvik_icmd_phy_uc_get_array_prop edr = phyUcQueryArrayPropEDR(_mf);
        if (edr.phy_uc_icmd_version == EDR) {
            _port0_debug_addr = edr.port0_debug_addr;
            _port1_debug_addr = edr.port1_debug_addr;
            // A partial last line is dropped: 1000 bytes give 62 lines, so the block holds 992
            // bytes.
            _debug_lines = edr.debug_area_size_bytes / PHY_UC_LINE_BYTES;
        } else {
            const zephal_icmd_phy_uc_get_array_prop hdr = phyUcQueryArrayPropHDR(_mf);
            _port0_debug_addr = hdr.db_prop_data.port0_debug_addr;
            _port1_debug_addr = hdr.db_prop_data.port1_debug_addr;
            _debug_lines = hdr.db_prop_data.debug_area_size_bytes / PHY_UC_LINE_BYTES;
        }
    }
    // Without a device the line count keeps its initial 0, which leaves the block empty.
    _data.assign(size_t(_debug_lines) * PHY_UC_LINE_BYTES, 0);
}

u_int64_t PhyUcGwDebug::input(const char* name) const
{
    return inputOrDefault(name).intVal;
}

u_int32_t PhyUcGwDebug::portStartLine() const
{
    const u_int64_t port = input(kPortNum);
    if (port == 0) {
        return _port0_debug_addr / PHY_UC_LINE_BYTES;
    }
    if (port == 1) {
        return _port1_debug_addr / PHY_UC_LINE_BYTES;
    }
    throw UDumpException("Invalid port number: %d", static_cast<int>(port));
}

void PhyUcGwDebug::transfer(std::vector<uint8_t>& data, int op)
{
    phyUcCheckCluster(_devID, input(kClusterIdx));
    // The length check comes before the zero-line return, so an image of the wrong size is refused
    // even when the area has no lines.
    if (op == PUO_SET) {
        phyUcCheckInputLength(data, _debug_lines, FOUR_20);
    }
    if (_debug_lines == 0) {
        return;
    }
    phyUcTransferLines(_mf, static_cast<u_int32_t>(input(kClusterIdx)), portStartLine(), PHY_UC_MAX_LINES_PER_CMD,
                       _debug_lines, data, static_cast<PhyUcOp>(op), EDR, FOUR_20, debugCommandFailed);
}

std::vector<uint8_t>& PhyUcGwDebug::readFromDevice()
{
    if (!_mf) {
        phyUcBumpBlock(_data);
        return _data;
    }
    transfer(_data, PUO_GET);
    return _data;
}

void PhyUcGwDebug::writeToDevice(const std::vector<uint8_t>& data)
{
    if (!_mf) {
        _data = data;
        return;
    }
    // transfer takes a non-const vector because a read fills it, so a write works on a copy of the
    // caller's data.
    std::vector<uint8_t> image(data);
    transfer(image, PUO_SET);
}

InputValuesList PhyUcGwDebug::getDeviceValidInputs()
{
    const u_int32_t n = phyUcGetNumOfClusters(_devID);
    InputValuesList sets;
    // Gives two sets per cluster, with the port changing fastest: two clusters yield (0,0), (0,1),
    // (1,0), (1,1).
    for (u_int32_t c = 0; c < n; ++c) {
        for (u_int32_t p = 0; p < 2; ++p) {
            ParamVal cluster, port, direction, jump, lines;
            cluster.intVal = c;
            port.intVal = p;
            jump.intVal = 2;
            sets.push_back({{kClusterIdx, cluster},
                            {kPortNum, port},
                            {kDirection, direction},
                            {kJumpSize, jump},
                            {kNumLines, lines}});
        }
    }
    return sets;
}

void PhyUcGwDebug::initPrintFields()
{
    _line_index = portStartLine();
    _lowest_mixer = kLowestMixer;
    _highest_mixer = kHighestMixer;
    const u_int64_t jump = input(kJumpSize);
    const u_int64_t direction = input(kDirection);
    // Checked on the 64-bit inputs, before the casts below narrow them and could turn a large
    // value into a valid-looking one. A jump of 0 would also leave the mixer column stuck.
    if (jump < 1 || jump > 5) {
        throw UDumpException("Invalid jump size: %d", static_cast<int>(jump));
    }
    if (direction >= 2) {
        throw UDumpException("Invalid direction: %d", static_cast<int>(direction));
    }
    _jump_size = static_cast<u_int32_t>(jump);
    _low_to_high = static_cast<u_int8_t>(direction);
}

void PhyUcGwDebug::printData(FILE* file)
{
    requireInitialized();
    // The block's own line count: it is the area's after a device read, and the
    // dumped area's when the data came back from a dump file.
    const u_int64_t available = _data.size() / PHY_UC_LINE_BYTES;
    u_int64_t k = input(kNumLines);
    if (k == 0) {
        k = available;
    }
    if (k > available) {
        throw UDumpException("Number of lines to print: %" PRIu64 " is bigger than available: %" PRIu64, k, available);
    }
    // Runs after the count check and before the first fprintf, so a bad port, jump or direction
    // throws without leaving half a table.
    initPrintFields();
    fprintf(file, "%s\n", kSeparator);
    fprintf(file, "|%6s|%6s|%15d|%15d|%15d|%15d|\n", "line", "mixer", 3, 2, 1, 0);
    fprintf(file, "%s\n", kSeparator);
    // Direction 0 starts at 344 and climbs, direction 1 starts at 680 and descends. With direction
    // 0 and jump 5 the column runs 344, 349, up to 679; the next step, 684, is past 680 and
    // becomes 0.
    int mixer = static_cast<int>(_low_to_high == 0 ? _lowest_mixer : _highest_mixer);
    for (u_int64_t i = 0; i < k; ++i) {
        fprintf(file, "|%6" PRIu64 "|%6d|%15u|%15u|%15u|%15u|\n", _line_index + i, mixer, wordOfLine(_data, i, 3),
                wordOfLine(_data, i, 2), wordOfLine(_data, i, 1), wordOfLine(_data, i, 0));
        // Once 0, the mixer stays 0 for the remaining rows, while their line numbers and words are
        // still printed.
        if (mixer == 0) {
            continue;
        }
        if (_low_to_high == 1) {
            mixer -= static_cast<int>(_jump_size);
            if (mixer < static_cast<int>(_lowest_mixer)) {
                mixer = 0;
            }
        } else {
            mixer += static_cast<int>(_jump_size);
            if (mixer > static_cast<int>(_highest_mixer)) {
                mixer = 0;
            }
        }
    }
    fprintf(file, "%s\n", kSeparator);
}

}  // namespace udump
