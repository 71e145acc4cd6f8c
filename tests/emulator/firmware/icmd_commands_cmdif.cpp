/*
 * Answers steering commands from three word tables that the constructor parses out of JSON and
 * nothing changes later. answer() picks the table by opcode, takes the key from the request image
 * or the opcode itself, and put_words() writes the found words over that same image.
 */
#include "tests/emulator/firmware/icmd_commands_cmdif.h"

#include <string>

#include "tests/emulator/agent.h"
#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/description.h"

namespace fwemu {
namespace {

std::vector<uint32_t> words_of(const Json::Value& v, const char* key)
{
  std::vector<uint32_t> w;
  for (const auto& x : v) w.push_back(uint32_t(vemu::json_number(x, key)));
  return w;
}

std::map<uint32_t, std::vector<uint32_t>> table_of(const Json::Value& obj, const char* key)
{
  std::map<uint32_t, std::vector<uint32_t>> t;
  if (!obj.isObject()) return t;
  // Base 0 lets "0x10" and "16" name the same key; the later one replaces the earlier.
  for (const auto& k : obj.getMemberNames()) t[uint32_t(std::stoul(k, nullptr, 0))] = words_of(obj[k], key);
  return t;
}

}  // namespace

CmdifCommands::CmdifCommands(const Json::Value& c)
{
  entries_ = table_of(c["ste"], "ste");
  roots_ = table_of(c["roots"], "roots");
  replies_ = table_of(c["replies"], "replies");
}

void CmdifCommands::put_words(uint8_t* img, size_t bytes, const std::vector<uint32_t>& words, unsigned first)
{
  // Stops at the last whole word that fits: a 10-byte image takes words 0 and 1 only. Bytes past
  // the list keep the request's content.
  for (size_t i = 0; i < words.size() && first + 4 * i + 4 <= bytes; ++i) set_bits(img + first + 4 * i, 0, 32, words[i]);
}

bool CmdifCommands::answer(uint32_t opcode, uint8_t* img, size_t bytes, uint32_t* status)
{
  *status = 0;
  switch (opcode) {
    case 0x8308: {  // steering entry by index (bit 512)
      auto it = entries_.find(get_bits(img, 512, 32));
      if (it == entries_.end()) {
        *status = 4;  // bad parameter
        return true;
      }
      put_words(img, bytes, it->second, 0);
      return true;
    }
    case 0xf016: {  // root by (portid, sx_rx, mc_uc) as the number portid*4 + sx_rx*2 + mc_uc
      // For portid 1, sx_rx 0 and mc_uc 1 the key is 4 + 0 + 1 = 5.
      const uint32_t key = get_bits(img, 542, 1) * 4 + get_bits(img, 543, 1) * 2 + get_bits(img, 541, 1);
      auto it = roots_.find(key);
      // Unlike an unlisted entry, an unlisted root leaves the image as it came, with status 0.
      if (it != roots_.end()) put_words(img, bytes, it->second, 0);
      return true;
    }
    default: {
      if (opcode < 0x8300 || opcode > 0x8307) return false;
      auto it = replies_.find(opcode);  // a fixed reply image, from word 0
      if (it == replies_.end()) return false;
      put_words(img, bytes, it->second, 0);
      return true;
    }
  }
}

}  // namespace fwemu

VANTREL_EMULATOR_KEYS("firmware.cmdif", "phy_uc", "ste", "roots", "replies");
