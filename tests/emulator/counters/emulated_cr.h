// Test-side helpers for dumper tests against the emulated adapter: a gateway
// handle, the model's stored CR words and the CR accesses the trace recorded.
#ifndef VANTREL_TESTS_EMULATOR_COUNTERS_EMULATED_CR_H
#define VANTREL_TESTS_EMULATOR_COUNTERS_EMULATED_CR_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pelk/pelk_ul/pelk.h"
#include "tests/emulator/emulator_api.h"

namespace counters_emu {

struct HandleCloser {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, HandleCloser>;

inline const VantrelEmulatorApi* emu()
{
    return vantrel_emulator_api();
}

// The function reached through the PCI configuration gateway.
inline Handle openGateway(const char* bdf)
{
    Handle h(mopen((std::string("pciconf-") + bdf).c_str()));
    EXPECT_TRUE(h) << bdf;
    return h;
}

// The model's stored CR word (space 2), without hooks or fault knobs.
inline u_int32_t storedWord(const char* bdf, u_int32_t addr)
{
    u_int32_t v = 0;
    EXPECT_EQ(0, emu()->peek(bdf, 2, addr, &v));
    return v;
}

struct CrAccess {
    bool write;
    u_int32_t addr;
    u_int32_t value;
};

// CR accesses through the gateway since the last trace reset, inside [first, last].
inline std::vector<CrAccess> crAccesses(const char* bdf, u_int32_t first, u_int32_t last)
{
    std::string text(emu()->trace_text(bdf, nullptr, 0) + 1, '\0');
    emu()->trace_text(bdf, &text[0], text.size());
    std::vector<CrAccess> out;
    for (size_t pos = 0; (pos = text.find(" gw_", pos)) != std::string::npos; pos += 4) {
        char kind[32];
        unsigned space = 0, addr = 0, value = 0;
        if (sscanf(text.c_str() + pos + 1, "%31s space=%u addr=0x%x value=0x%x", kind, &space, &addr, &value) == 4 &&
            addr >= first && addr <= last) {
            out.push_back({std::string(kind) == "gw_write", addr, value});
        }
    }
    return out;
}

}  // namespace counters_emu

#endif
