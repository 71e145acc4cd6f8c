// The device dump command's dumper list: names, order, run modes, and which
// dumpers the accepted adapter types select.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/plugins/kivoDebug/dumper_list.h"

namespace {

std::vector<std::string> namesOf(const std::vector<std::unique_ptr<UDumpWrapper>>& list)
{
    std::vector<std::string> names;
    for (const auto& w : list)
        names.push_back(w->name());
    return names;
}

TEST(DumperList, EveryRunBuildsTheWholeListInOrder)
{
    auto list = makeDumperList("plugins/kivoDebug/database/");
    const std::vector<std::string> expected = {"fsm_debug",
                                               "crspace",
                                               "pause_counters",
                                               "rx_frame_per_size_counters",
                                               "rx_frame_counters",
                                               "rx_frame_pf_stats_counters",
                                               "rx_frame_vl_stats_counters",
                                               "fecn_becn_counters",
                                               "tcu_drop_counters",
                                               "tx_frame_type_counters",
                                               "tx_frame_stats_counters",
                                               "tx_qp_index_counters",
                                               "tx_qp_index_lso_counters",
                                               "phy_uc",
                                               "phy_uc_debug",
                                               "fsdump"};
    EXPECT_EQ(namesOf(list), expected);
    for (const auto& w : list) {
        ASSERT_NE(w->udump(), nullptr) << w->name();
        const bool fast = w->name() == "fsm_debug" || w->name() == "crspace";
        EXPECT_EQ(w->runMode(), fast ? RunMode_Fast : RunMode_Full) << w->name();
    }
    // A second run gets dumpers of its own.
    auto again = makeDumperList("plugins/kivoDebug/database/");
    EXPECT_NE(again[1]->udump(), list[1]->udump());
}

// Of the list, the accepted types support the CR-space, PHY microcontroller and
// flow-steering dumpers; the debug-area dumper serves four of them. The gateway and FSM
// dumpers serve none.
TEST(DumperList, AcceptedAdaptersSupportTheirDumpers)
{
    auto list = makeDumperList("plugins/kivoDebug/database/");
    struct Case {
        dm_dev_id_t dev;
        bool debugArea;
    } cases[] = {{DeviceArvexa4, true},    {DeviceArvexa4LX, true},  {DeviceArvexa5, true}, {DeviceArvexa6, false},
                 {DeviceArvexa6DX, false}, {DeviceArvexa6LX, false}, {DeviceOrrinth, true}};
    for (const auto& c : cases) {
        std::vector<std::string> supported;
        for (const auto& w : list) {
            if (w->udump()->isDevSupported(c.dev))
                supported.push_back(w->name());
        }
        std::vector<std::string> expected = {"crspace", "phy_uc"};
        if (c.debugArea)
            expected.push_back("phy_uc_debug");
        expected.push_back("fsdump");
        EXPECT_EQ(supported, expected) << "device " << c.dev;
    }
    // The data dumper alone needs the device's register description.
    for (const auto& w : list) {
        EXPECT_EQ(w->udump()->isTzoRequired(), w->name() == "phy_uc" || w->name() == "fsm_debug") << w->name();
    }
}

}  // namespace
