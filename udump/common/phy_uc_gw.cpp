/*
 * Moves the data section of the PHY microcontroller array between the device and a byte buffer. On
 * initialization PhyUcGw asks the firmware for its command version, line format and section
 * length, and sizes _data from them. Reads and writes then check the cluster and pass the whole
 * section to phyUcTransferLines, which splits it into commands and converts between command
 * records and big-endian dwords. The buffer has two layouts: one dword per 20-bit value, or 12
 * bytes per line in two regions. Without a device, reads produce a changing pattern and writes
 * only replace _data.
 */
#include "udump/common/phy_uc_gw.h"

#include <algorithm>

#include "cmdif/gcif_phy_uc.h"
#include "kivo_utils/kivo_signal.h"
#include "tzo_parser/tzo.h"
#include "udump/udump_bytes.h"

namespace udump {

namespace {

const char* const kClusterIdx = "ClusterIdx";

void requireLine(size_t dataBytes, u_int32_t lineIdx)
{
    if ((uint64_t(lineIdx) + 1) * PHY_UC_LINE_BYTES > dataBytes) {
        throw UDumpException("PHY_UC line %u is outside the 0x%zx bytes of the data", lineIdx, dataBytes);
    }
}

void dataCommandFailed(int status)
{
    throw UDumpException("Failed to read PHY_UC_DATA: %s", gcif_err_str(status));
}

// The record families differ only in their type names; one body serves both.
template <class Record>
void fillRequest(Record& rec, u_int32_t clusterIdx, u_int32_t startLine, PhyUcOp op, u_int32_t lines)
{
    // These casts drop high bits silently. phyUcTransferLines bounds the line numbers and the
    // count, but not the cluster: its callers must run phyUcCheckCluster first.
    rec.cluster = static_cast<u_int8_t>(clusterIdx);
    rec.start_addr = static_cast<u_int16_t>(startLine);
    rec.set_get = static_cast<u_int8_t>(op);
    rec.num_of_lines = static_cast<u_int8_t>(lines);
}

// Devices with a PHY microcontroller and the clusters of its array; the data
// dumper serves exactly these.
struct ClusterCount {
    dm_dev_id_t devId;
    u_int32_t clusters;
};
// Both isDevSupported and phyUcGetNumOfClusters search this table, so a new row enables a device
// and sets its cluster limit together.
const ClusterCount kClusterCounts[] = {
    {DeviceHalvik, 18},  {DeviceHalvik2, 18},  {DeviceLumora, 16},   {DeviceLumora2, 16}, {DeviceZephal, 20},
    {DeviceArvexa4, 1},  {DeviceArvexa4LX, 1}, {DeviceArvexa5, 1},   {DeviceArvexa6, 1},  {DeviceOrrinth, 1},
    {DeviceOrrinth2, 1}, {DeviceArvexa6DX, 1}, {DeviceArvexa6LX, 1}, {DeviceLumora3, 32},
};

}  // namespace

u_int32_t phyUcGetNumOfClusters(dm_dev_id_t devId)
{
    for (const ClusterCount& row : kClusterCounts) {
        if (row.devId == devId) {
            return row.clusters;
        }
    }
    throw UDumpException("Failed to define number of ports, Unknown device.");
}

// Splits the 80-bit line (low 32, mid 32, hi 16 bits) into four 20-bit values, lowest bits first,
// each stored as a big-endian dword. With low 0x12345678, mid 0x9abcdef0 and hi 0x1234 the values
// are 0x45678, 0xf0123, 0xabcde and 0x12349.
void getLineData(std::vector<uint8_t>& data, const halvik_phy_uc_array_line& rec, u_int32_t lineIdx)
{
    requireLine(data.size(), lineIdx);
    const u_int32_t low = rec.low, mid = rec.mid, hi = rec.hi;
    const u_int32_t words[4] = {low & 0xfffff, ((low >> 20) | (mid << 12)) & 0xfffff, (mid >> 8) & 0xfffff,
                                ((mid >> 28) | (hi << 4)) & 0xfffff};
    const size_t base = size_t(lineIdx) * PHY_UC_LINE_BYTES;
    for (size_t k = 0; k < 4; ++k) {
        putBe32(data, base + 4 * k, words[k]);
    }
}

// The inverse of getLineData, with the same bit positions; the two must change together.
void setLineData(const std::vector<uint8_t>& data, halvik_phy_uc_array_line& rec, u_int32_t lineIdx)
{
    requireLine(data.size(), lineIdx);
    const size_t base = size_t(lineIdx) * PHY_UC_LINE_BYTES;
    u_int32_t w[4];
    for (size_t k = 0; k < 4; ++k) {
        // The top 12 bits of each dword have no place in the line and are dropped without an
        // error.
        w[k] = getBe32(&data[base + 4 * k]) & 0xfffff;
    }
    rec.low = w[0] | ((w[1] & 0xfff) << 20);
    rec.mid = (w[1] >> 12) | (w[2] << 8) | ((w[3] & 0xf) << 28);
    rec.hi = static_cast<u_int16_t>(w[3] >> 4);
}

halvik_icmd_phy_uc_get_array_prop phyUcQueryArrayPropEDR(mfile* mf)
{
    halvik_icmd_phy_uc_get_array_prop rec = {};
    if (gcif_phy_uc_get_array_prop_EDR(mf, &rec) != 0) {
        throw UDumpException("Failed to query PHY_UC_ARR_PROP: %s", gcif_get_last_err());
    }
    return rec;
}

zephal_icmd_phy_uc_get_array_prop phyUcQueryArrayPropHDR(mfile* mf)
{
    zephal_icmd_phy_uc_get_array_prop rec = {};
    if (gcif_phy_uc_get_array_prop_HDR(mf, &rec) != 0) {
        throw UDumpException("Failed to query PHY_UC_ARR_PROP: %s", gcif_get_last_err());
    }
    return rec;
}

size_t phyUcSectionBytes(u_int32_t numLines, PhyUcLineFormat lineFormat)
{
    // The 12 bytes are low, mid and a full dword for the 16-bit hi, so 10 lines take 120 bytes.
    // Widening to size_t first keeps the product from wrapping at 32 bits.
    return size_t(numLines) * (lineFormat == TWO_32_ONE_16 ? 12 : PHY_UC_LINE_BYTES);
}

void phyUcCheckCluster(dm_dev_id_t devId, u_int64_t clusterIdx)
{
    const u_int32_t n = phyUcGetNumOfClusters(devId);
    // Clusters count from 0, so a device with 18 accepts 0 to 17. A device missing from the table
    // already threw in the lookup.
    if (clusterIdx >= n) {
        throw UDumpException("The maximum valid cluster number for device %s is %d", dm_dev_type2str(devId),
                             static_cast<int>(n) - 1);
    }
}

void phyUcCheckInputLength(const std::vector<uint8_t>& data, u_int32_t numLines, PhyUcLineFormat lineFormat)
{
    const size_t want = phyUcSectionBytes(numLines, lineFormat);
    if (data.size() != want) {
        throw UDumpException("PHY_UC data of 0x%zx bytes does not hold a section of %u lines (0x%zx bytes)",
                             data.size(), numLines, want);
    }
}

void phyUcBumpBlock(std::vector<uint8_t>& data)
{
    if (!data.empty()) {
        // Every byte becomes the old first byte plus one, wrapping from 255 to 0, so successive
        // reads without a device differ.
        std::fill(data.begin(), data.end(), static_cast<uint8_t>(data[0] + 1));
    }
}

void phyUcTransferLines(mfile* mf, u_int32_t clusterIdx, u_int32_t firstLine, u_int32_t linesPerCmd, u_int32_t numLines,
                        std::vector<uint8_t>& data, PhyUcOp op, IcmdVersion icmdVersion, PhyUcLineFormat lineFormat,
                        void (*failure)(int status))
{
    // A step of zero would keep the command loop from ever advancing.
    if (linesPerCmd == 0 || linesPerCmd > PHY_UC_MAX_LINES_PER_CMD) {
        throw UDumpException("Invalid number of lines per PHY_UC_DATA command: %u, expected 1 to %u", linesPerCmd,
                             PHY_UC_MAX_LINES_PER_CMD);
    }
    // This comes before the format check, so an empty section succeeds even for a version or
    // layout that cannot be transferred. initInternals relies on that for unreadable layouts.
    if (numLines == 0) {
        if (op == PUO_GET && lineFormat == TWO_32_ONE_16) {
            data.clear();
        }
        return;
    }
    // The start line is a 12-bit field: a longer section would wrap round and
    // re-read the first lines as if they were the rest.
    if (uint64_t(firstLine) + numLines > PHY_UC_ADDRESSABLE_LINES) {
        throw UDumpException(
            "PHY_UC section of %u lines from line %u is beyond the %u lines a data command can address", numLines,
            firstLine, PHY_UC_ADDRESSABLE_LINES);
    }
    const bool edr = icmdVersion == EDR && lineFormat == FOUR_20;
    const bool hdr = icmdVersion == HDR && lineFormat == TWO_32_ONE_16;
    if (!edr && !hdr) {
        // Nothing would be sent, and zeros would stand in for the device's lines.
        throw UDumpException("Unsupported PHY_UC line format %d for ICMD version %d", static_cast<int>(lineFormat),
                             static_cast<int>(icmdVersion));
    }
    const size_t sectionBytes = phyUcSectionBytes(numLines, lineFormat);
    // The sizes are known to differ here, so the call always throws. A longer buffer is accepted
    // and its tail ignored; callers wanting an exact match check it themselves.
    if (op == PUO_SET && data.size() < sectionBytes) {
        phyUcCheckInputLength(data, numLines, lineFormat);
    }
    // Grows the buffer because getLineData rejects a line outside it. A larger buffer keeps its
    // size and the bytes past the section.
    if (op == PUO_GET && edr && data.size() < sectionBytes) {
        data.resize(sectionBytes, 0);
    }
    // HDR reads are gathered here in host order and laid out after the last command.
    std::vector<u_int32_t> words;
    std::vector<u_int16_t> his;
    for (u_int32_t i = 0; i < numLines; i += linesPerCmd) {
        // The last command may be shorter: 10 lines at 4 per command go as 4, 4 and 2.
        const u_int32_t n = std::min(linesPerCmd, numLines - i);
        // Between two commands the thread holds no semaphore: a stop takes effect
        // here, not only after the section. What this owns is scoped.
        kivo_signal_checkpoint();
        if (edr) {
            halvik_icmd_phy_uc_set_get_data rec = {};
            // The device line is offset by firstLine, while the buffer line, i + j below, counts
            // from the start of the section.
            fillRequest(rec, clusterIdx, firstLine + i, op, n);
            if (op == PUO_SET) {
                for (u_int32_t j = 0; j < n; ++j) {
                    setLineData(data, rec.line[j], i + j);
                }
            }
            if (const int rc = gcif_phy_uc_set_get_data_EDR(mf, &rec)) {
                // The callback is expected to throw. If it returned, the loop would carry on and a
                // read would use this record as if it had succeeded. Commands already sent are not
                // undone.
                failure(rc);
            }
            if (op == PUO_GET) {
                for (u_int32_t j = 0; j < n; ++j) {
                    getLineData(data, rec.line[j], i + j);
                }
            }
            continue;
        }
        zephal_icmd_phy_uc_set_get_data rec = {};
        fillRequest(rec, clusterIdx, firstLine + i, op, n);
        if (op == PUO_SET) {
            for (u_int32_t j = 0; j < n; ++j) {
                const size_t line = i + j;
                rec.line[j].low = getBe32(&data[8 * line]);
                rec.line[j].mid = getBe32(&data[8 * line + 4]);
                rec.line[j].hi = static_cast<u_int16_t>(getBe32(&data[8 * size_t(numLines) + 4 * line]));
            }
        }
        if (const int rc = gcif_phy_uc_set_get_data_HDR(mf, &rec)) {
            failure(rc);
        }
        if (op == PUO_GET) {
            for (u_int32_t j = 0; j < n; ++j) {
                words.push_back(rec.line[j].low);
                words.push_back(rec.line[j].mid);
                his.push_back(rec.line[j].hi);
            }
        }
    }
    if (op == PUO_GET && hdr) {
        // Two regions: low and mid of every line, then one 4-byte slot per line for hi.
        std::vector<uint8_t> image(4 * (words.size() + his.size()), 0);
        for (size_t i = 0; i < words.size(); ++i) {
            putBe32(image, 4 * i, words[i]);
        }
        for (size_t i = 0; i < his.size(); ++i) {
            putBe32(image, 4 * (words.size() + i), his[i]);
        }
        // Replacing the buffer only now leaves the caller's data untouched if an earlier command
        // throws, and gives it exactly the section's length.
        data.swap(image);
    }
}

void phyUcGetSetData(mfile* mf, u_int32_t clusterIdx, u_int32_t linesPerCmd, u_int32_t numLines,
                     std::vector<uint8_t>& data, PhyUcOp op, IcmdVersion icmdVersion, PhyUcLineFormat lineFormat)
{
    phyUcTransferLines(mf, clusterIdx, 0, linesPerCmd, numLines, data, op, icmdVersion, lineFormat, dataCommandFailed);
}

PhyUcGw::PhyUcGw()
    : UDump("PhyUC", 1, 0, true, true, true, {new ParamUInt(kClusterIdx, "Cluster Index [0-18]", 0, 32, 0)})
{
}

std::string PhyUcGw::getAccessMethod() const
{
    return "CrSpace";
}

bool PhyUcGw::isDataValid() const
{
    return true;
}

bool PhyUcGw::isDevSupported(dm_dev_id_t devId) const
{
    for (const ClusterCount& row : kClusterCounts) {
        if (row.devId == devId) {
            return true;
        }
    }
    return false;
}

void PhyUcGw::initTzoNode()
{
    // The pointer is cleared right after the delete, so a failure below leaves no dangling node
    // behind.
    delete _tzoNode;
    _tzoNode = nullptr;
    if (_tzo) {
        _tzoNode = _tzo->createLayout("phy_uc_data_ports", false, nullptr, -1, false, false);
    }
    if (!_tzoNode) {
        throw UDumpException("Can't find phy_uc_data_ports uc node");
    }
}

void PhyUcGw::initInternals()
{
    if (_mf) {
        // This query goes first because its reply carries the version that decides whether the HDR
        // query is needed.
        const halvik_icmd_phy_uc_get_array_prop edr = phyUcQueryArrayPropEDR(_mf);
        if (edr.phy_uc_icmd_version == EDR) {
            _icmdVersion = EDR;
            _lineFormat = FOUR_20;
            _dataSectionLineNum = edr.cmds_start_line;
        } else if (edr.phy_uc_icmd_version == HDR) {
            _icmdVersion = HDR;
            const zephal_icmd_phy_uc_get_array_prop hdr = phyUcQueryArrayPropHDR(_mf);
            _lineFormat = static_cast<PhyUcLineFormat>(hdr.db_prop_data.db_line_format);
            // Lines in a layout this dumper cannot read make an empty section, as
            // for firmware of an unknown version.
            _dataSectionLineNum = _lineFormat == TWO_32_ONE_16 ? hdr.db_prop_data.cmds_start_line : 0;
        } else {
            _icmdVersion = static_cast<IcmdVersion>(edr.phy_uc_icmd_version);
        }
    } else if (_tzoNode) {
        // The node size is in bits, hence the factor 8. This path needs initTzoNode to have run
        // before.
        _dataSectionLineNum = static_cast<u_int32_t>(_tzoNode->size / (8 * PHY_UC_LINE_BYTES));
    }
    // For the 12-byte HDR layout this is longer than the section; the first read swaps in a buffer
    // of the exact length.
    _data.assign(size_t(_dataSectionLineNum) * PHY_UC_LINE_BYTES, 0);
}

u_int32_t PhyUcGw::clusterIdx() const
{
    // Clamped rather than truncated: 0x100000000 would otherwise become cluster 0, whereas
    // 0xffffffff is refused by phyUcCheckCluster.
    return static_cast<u_int32_t>(std::min<u_int64_t>(inputOrDefault(kClusterIdx).intVal, 0xffffffffu));
}

std::vector<uint8_t>& PhyUcGw::readFromDevice()
{
    const u_int32_t c = clusterIdx();
    // Checked without a device too, so an invalid cluster fails the same way in both modes.
    phyUcCheckCluster(_devID, c);
    if (_mf) {
        phyUcGetSetData(_mf, c, PHY_UC_MAX_LINES_PER_CMD, _dataSectionLineNum, _data, PUO_GET, _icmdVersion,
                        _lineFormat);
    } else {
        phyUcBumpBlock(_data);
    }
    return _data;
}

void PhyUcGw::writeToDevice(const std::vector<uint8_t>& data)
{
    if (!_mf) {
        _data = data;
        return;
    }
    const u_int32_t c = clusterIdx();
    phyUcCheckCluster(_devID, c);
    // Stricter than the transfer's own check: a longer image is refused as well, before any
    // command is sent.
    phyUcCheckInputLength(data, _dataSectionLineNum, _lineFormat);
    // The transfer takes a non-const buffer because it serves both directions, so it gets a copy.
    std::vector<uint8_t> image(data);
    phyUcGetSetData(_mf, c, PHY_UC_MAX_LINES_PER_CMD, _dataSectionLineNum, image, PUO_SET, _icmdVersion, _lineFormat);
}

InputValuesList PhyUcGw::getDeviceValidInputs()
{
    const u_int32_t n = phyUcGetNumOfClusters(_devID);
    InputValuesList sets;
    // One input set per cluster, from 0 to n - 1, so each set passes phyUcCheckCluster for this
    // device.
    for (u_int32_t c = 0; c < n; ++c) {
        ParamVal v;
        v.intVal = c;
        sets.push_back({{kClusterIdx, v}});
    }
    return sets;
}

}  // namespace udump
