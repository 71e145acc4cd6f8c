// Debug areas of the PHY microcontroller's two ports, one (cluster, port) area per
// data block, and their rendering as a table of mixer rows.
#ifndef UDUMP_COMMON_PHY_UC_GW_DEBUG_H
#define UDUMP_COMMON_PHY_UC_GW_DEBUG_H

#include <string>
#include <vector>

#include "udump/udump.h"

namespace udump {

class PhyUcGwDebug : public UDump {
public:
    PhyUcGwDebug();

    void printData(FILE* file) override;
    std::vector<uint8_t>& readFromDevice() override;
    // data: the whole area, 16 bytes per line.
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override;
    std::string getAccessMethod() const override;
    bool isDataValid() const override;
    bool isDevSupported(dm_dev_id_t devId) const override;

    void initPrintFields();

protected:
    void initInternals() override;
    void initTzoNode() override;

private:
    u_int64_t input(const char* name) const;
    // First array line of the current port's area.
    u_int32_t portStartLine() const;
    void transfer(std::vector<uint8_t>& data, int op);

    u_int32_t _port0_debug_addr = 0;
    u_int32_t _port1_debug_addr = 0;
    u_int32_t _debug_lines = 0;
    u_int32_t _lowest_mixer = 0;
    u_int32_t _highest_mixer = 0;
    u_int32_t _jump_size = 0;
    u_int32_t _line_index = 0;
    u_int8_t _low_to_high = 0;
};

}  // namespace udump

#endif
