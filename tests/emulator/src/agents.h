// Registry of device agents (see tests/emulator/agent.h).
#ifndef VANTREL_TESTS_EMULATOR_AGENTS_H
#define VANTREL_TESTS_EMULATOR_AGENTS_H

#include <string>

#include "tests/emulator/agent.h"

namespace vemu {

bool agent_section_known(const std::string& key);
// Runs every registered agent whose section the adapter's description has.
void start_agents(vantrel_emulator::Device& device, const Json::Value& adapter);

}  // namespace vemu

#endif
