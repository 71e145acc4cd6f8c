// Data section of the PHY microcontroller's array, one cluster per data block,
// through the array-properties (0x6005) and array-line (0x6004) ICMD commands.
#ifndef UDUMP_COMMON_PHY_UC_GW_H
#define UDUMP_COMMON_PHY_UC_GW_H

#include <string>
#include <vector>

#include "tools_layouts/halvik_layouts.h"
#include "tools_layouts/zephal_layouts.h"
#include "udump/udump.h"

namespace udump {

// Line format and version hold whatever the firmware reports, named or not.
enum PhyUcOp { PUO_GET = 0, PUO_SET = 1 };
enum PhyUcLineFormat : u_int32_t { FOUR_20 = 0, TWO_32_ONE_16 = 1 };
enum IcmdVersion : u_int32_t { EDR = 0, HDR = 1 };

// Most lines one data command carries: its line count is a 4-bit field.
constexpr u_int32_t PHY_UC_MAX_LINES_PER_CMD = 15;
// Lines the 12-bit start line of a data command can address.
constexpr u_int32_t PHY_UC_ADDRESSABLE_LINES = 4096;
// Bytes of one line in the FOUR_20 image.
constexpr u_int32_t PHY_UC_LINE_BYTES = 16;

// Clusters of the device's PHY microcontroller; fails for a device without one.
u_int32_t phyUcGetNumOfClusters(dm_dev_id_t devId);
// The line at lineIdx of a FOUR_20 image into rec.
void setLineData(const std::vector<uint8_t>& data, halvik_phy_uc_array_line& rec, u_int32_t lineIdx);
// rec as the FOUR_20 image of line lineIdx; data must already hold that line.
void getLineData(std::vector<uint8_t>& data, const halvik_phy_uc_array_line& rec, u_int32_t lineIdx);
// Moves a whole section of numLines lines between the device and data, at most
// linesPerCmd (1 to 15) lines per command, in the layout of lineFormat.
void phyUcGetSetData(mfile* mf, u_int32_t clusterIdx, u_int32_t linesPerCmd, u_int32_t numLines,
                     std::vector<uint8_t>& data, PhyUcOp op, IcmdVersion icmdVersion, PhyUcLineFormat lineFormat);

// The same transfer for lines firstLine .. firstLine + numLines - 1 of the array,
// the data holding them from its line 0. A failed command is reported through
// failure(status), which throws.
void phyUcTransferLines(mfile* mf, u_int32_t clusterIdx, u_int32_t firstLine, u_int32_t linesPerCmd, u_int32_t numLines,
                        std::vector<uint8_t>& data, PhyUcOp op, IcmdVersion icmdVersion, PhyUcLineFormat lineFormat,
                        void (*failure)(int status));

// The array's properties for cluster 0, lane 0, in either record generation;
// fails when the firmware does not answer.
halvik_icmd_phy_uc_get_array_prop phyUcQueryArrayPropEDR(mfile* mf);
zephal_icmd_phy_uc_get_array_prop phyUcQueryArrayPropHDR(mfile* mf);
// Bytes of a section of numLines lines in lineFormat.
size_t phyUcSectionBytes(u_int32_t numLines, PhyUcLineFormat lineFormat);
// Fails, naming the cluster count, when clusterIdx is not a cluster of the device.
void phyUcCheckCluster(dm_dev_id_t devId, u_int64_t clusterIdx);
// Fails when data is not exactly a section of numLines lines in lineFormat.
void phyUcCheckInputLength(const std::vector<uint8_t>& data, u_int32_t numLines, PhyUcLineFormat lineFormat);
// Document-mode stand-in for a device read: every byte becomes the first byte plus one.
void phyUcBumpBlock(std::vector<uint8_t>& data);

class PhyUcGw : public UDump {
public:
    PhyUcGw();

    std::vector<uint8_t>& readFromDevice() override;
    // data: the whole section in the current line format.
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override;
    std::string getAccessMethod() const override;
    bool isDataValid() const override;
    bool isDevSupported(dm_dev_id_t devId) const override;

    u_int32_t dataSectionLineNum() const { return _dataSectionLineNum; }

protected:
    void initInternals() override;
    void initTzoNode() override;

private:
    u_int32_t clusterIdx() const;

    u_int32_t _dataSectionLineNum = 0;
    PhyUcLineFormat _lineFormat = FOUR_20;
    IcmdVersion _icmdVersion = EDR;
};

}  // namespace udump

#endif
