// A tiny agent that exercises the agent interface in the emulator's
// self-tests; it acts only on functions whose description has
// "selftest_agent": {"mirror": <address>, "counter": <address>}.
//  - a write of v to CR word <mirror> (space 2) also stores v + 1 at <mirror> + 4;
//  - each read of word <counter> in space 3 returns the next value of a counter
//    shared by all processes on the description.
#include <cstdint>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/description.h"

namespace {

using vantrel_emulator::Access;
using vantrel_emulator::Device;

void make_selftest_agent(Device& dev, const Json::Value& section)
{
    if (section.isMember("mirror")) {
        const uint32_t mirror = uint32_t(vemu::json_number(section["mirror"], "selftest_agent mirror"));
        dev.on_write(2, mirror, mirror, [&dev, mirror](const Access& a) {
            dev.poke(2, mirror + 4, a.value + 1);
            return false;
        });
    }
    if (section.isMember("counter")) {
        const uint32_t counter = uint32_t(vemu::json_number(section["counter"], "selftest_agent counter"));
        auto* shared = static_cast<uint32_t*>(dev.shared_block("selftest_agent.counter", sizeof(uint32_t)));
        dev.on_read(3, counter, counter, [shared](Access& a) {
            if (!shared)
                return false;
            a.value = ++*shared;
            return true;
        });
    }
}

}  // namespace

VANTREL_EMULATOR_AGENT("selftest_agent", make_selftest_agent);
