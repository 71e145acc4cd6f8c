// Helpers for tests that run against the preloaded emulated adapter.
#ifndef VANTREL_TESTS_PELK_EMULATED_DEVICE_H
#define VANTREL_TESTS_PELK_EMULATED_DEVICE_H

#include <gtest/gtest.h>

#include <memory>

#include "pelk/pelk_ul/pelk.h"
#include "tests/emulator/emulator_api.h"

struct HandleCloser {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, HandleCloser>;

inline Handle open_device(const char* name)
{
    return Handle(mopen(name));
}

// Device tests run only under the preloaded emulator (see CMakeLists.txt).
class EmulatedDeviceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, vantrel_emulator_api()) << "run with the emulated adapter preloaded"; }
};

inline vantrel_emulator_stats emulator_stats(const char* bdf)
{
    vantrel_emulator_stats s{};
    EXPECT_EQ(0, vantrel_emulator_api()->trace_stats(bdf, &s));
    return s;
}

inline u_int32_t emulator_word(const char* bdf, unsigned space, u_int32_t addr)
{
    u_int32_t v = 0;
    EXPECT_EQ(0, vantrel_emulator_api()->peek(bdf, space, addr, &v));
    return v;
}

#endif
