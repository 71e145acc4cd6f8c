// Emulated answers of the PHY microcontroller ICMD commands (0x6004, 0x6005), from
// the "cmdif" object of the firmware section (flow steering: flow_steering_model.h).
#ifndef VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_COMMANDS_CMDIF_H
#define VANTREL_TESTS_EMULATOR_FIRMWARE_ICMD_COMMANDS_CMDIF_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace fwemu {

class CmdifCommands {
 public:
  explicit CmdifCommands(const Json::Value& cmdif);
  // True when the opcode is one of these commands; the reply replaces the image.
  bool answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status);

 private:
  void phy_uc_array_prop(uint8_t* img);
  uint32_t phy_uc_data(uint8_t* img, size_t bytes);

  unsigned phy_version_ = 0, cmds_start_line_ = 0, db_line_format_ = 0;
  std::map<unsigned, std::map<unsigned, std::vector<uint32_t>>> lines_;  // cluster -> line -> {hi, mid, low}
};

}  // namespace fwemu

#endif
