// Registry of device agents (see tests/emulator/agent.h).
#ifndef VANTREL_TESTS_EMULATOR_AGENTS_H
#define VANTREL_TESTS_EMULATOR_AGENTS_H

#include <string>

#include "tests/emulator/agent.h"

namespace vemu {

bool agent_section_known(const std::string& key);
// Checks the objects of the adapter that have registered keys; throws
// std::runtime_error naming an unknown key.
void check_agent_keys(const Json::Value& adapter);
// Runs every registered agent whose section the adapter's description has.
void start_agents(vantrel_emulator::Device& device, const Json::Value& adapter);

}  // namespace vemu

#endif
