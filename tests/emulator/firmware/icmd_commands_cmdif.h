// Emulated answers of the flow-steering ICMD commands (0x8300-0x8308, 0xf016), from
// the "cmdif" object of the firmware section (the PHY microcontroller's "phy_uc"
// member is phy_uc_firmware.h's).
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
  void put_words(uint8_t* img, size_t bytes, const std::vector<uint32_t>& words, unsigned first_byte);

  std::map<uint32_t, std::vector<uint32_t>> entries_, roots_, replies_;
};

}  // namespace fwemu

#endif
