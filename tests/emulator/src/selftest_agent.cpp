// A tiny agent that exercises the agent interface in the emulator's
// self-tests; it acts only on functions whose description has
// "selftest_agent": {"mirror": <address>, "counter": <address>}.
//  - a write of v to CR word <mirror> (space 2) also stores v + 1 at <mirror> + 4;
//  - each read of word <counter> in space 3 returns the next value of a counter
//    shared by all processes on the description;
//  - "setup": {"word": <address>, "value": v, "pause_ms": n}: the process that
//    makes the shared state sets the CR word only after a pause of n ms, as a
//    slow model's setup would (a process attaching meanwhile must not see it unset).
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "tests/emulator/agent.h"
#include "tests/emulator/src/description.h"
#include "tests/emulator/src/real_libc.h"

namespace {

using vantrel_emulator::Access;
using vantrel_emulator::Device;

void slow_setup(Device& dev, const Json::Value& setup)
{
    if (!dev.first_process())
        return;
    const uint32_t ms = uint32_t(vemu::json_number(setup["pause_ms"], "selftest_agent setup.pause_ms"));
    timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (vemu::real::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    dev.poke(2, uint32_t(vemu::json_number(setup["word"], "selftest_agent setup.word")),
             uint32_t(vemu::json_number(setup["value"], "selftest_agent setup.value")));
}

void make_selftest_agent(Device& dev, const Json::Value& section)
{
    if (section.isMember("setup"))
        slow_setup(dev, section["setup"]);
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
