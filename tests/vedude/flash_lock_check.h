// Checked once after all tests of a flash test program: no SPI command reached an
// emulated flash through the gateway without the gateway's flash lock, on any
// adapter of the description but those a test takes by force (their lock is
// held by someone else for good).
#ifndef VANTREL_TESTS_VEDUDE_FLASH_LOCK_CHECK_H
#define VANTREL_TESTS_VEDUDE_FLASH_LOCK_CHECK_H

#include <stdio.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/emulator/emulator_api.h"

class FlashLockCheck : public testing::Environment {
public:
    explicit FlashLockCheck(std::set<std::string> forced = {}) : _forced(std::move(forced)) {}
    void TearDown() override
    {
        const VantrelEmulatorApi* api = vantrel_emulator_api();
        ASSERT_NE(api, nullptr) << "run with the emulated adapter preloaded";
        for (unsigned bus = 0; bus < 256; ++bus) {
            char bdf[16];
            snprintf(bdf, sizeof bdf, "0000:%02x:00.0", bus);
            vantrel_emulator_stats stats{};
            if (api->trace_stats(bdf, &stats) != 0 || _forced.count(bdf)) {
                continue;
            }
            EXPECT_EQ(stats.unlocked_flash_commands, 0u) << bdf;
        }
    }

private:
    std::set<std::string> _forced;
};

#endif
