// Emulated answers of the PHY microcontroller (0x6004, 0x6005) and flow-steering
// (0x8300-0x8308, 0xf016) ICMD commands, from the "cmdif" object of the firmware section.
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
  void put_words(uint8_t* img, size_t bytes, const std::vector<uint32_t>& words, unsigned first_byte);

  unsigned phy_version_ = 0, cmds_start_line_ = 0, db_line_format_ = 0;
  std::map<unsigned, std::map<unsigned, std::vector<uint32_t>>> lines_;  // cluster -> line -> {hi, mid, low}
  std::map<uint32_t, std::vector<uint32_t>> entries_, roots_, replies_;
};

}  // namespace fwemu

#endif
