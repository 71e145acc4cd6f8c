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
    for (const auto& w : list) names.push_back(w->name());
    return names;
}

TEST(DumperList, EveryRunBuildsTheWholeListInOrder)
{
    auto list = makeDumperList("plugins/kivoDebug/database/");
    const std::vector<std::string> expected = {
        "fsm_debug", "crspace", "pause_counters", "rx_frame_per_size_counters",
        "rx_frame_counters", "rx_frame_pf_stats_counters", "rx_frame_vl_stats_counters",
        "fecn_becn_counters", "tcu_drop_counters", "tx_frame_type_counters",
        "tx_frame_stats_counters", "tx_qp_index_counters", "tx_qp_index_lso_counters", "fsdump"};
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

TEST(DumperList, AcceptedAdaptersSelectTheCrSpaceAndFlowSteeringDumpersOfTheseEntries)
{
    auto list = makeDumperList("plugins/kivoDebug/database/");
    for (dm_dev_id_t dev : {DeviceArvexa4, DeviceArvexa4LX, DeviceArvexa5, DeviceArvexa6,
                            DeviceArvexa6DX, DeviceArvexa6LX, DeviceOrrinth}) {
        for (const auto& w : list) {
            EXPECT_EQ(w->udump()->isDevSupported(dev), w->name() == "crspace" || w->name() == "fsdump")
                << w->name() << " on device " << dev;
        }
    }
}

}  // namespace
