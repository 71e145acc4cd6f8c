/*
 * Builds the set of dumpers for one run from a constant table. Each row pairs a name and a least
 * run mode with a factory function, so constructors with different parameters fit one loop.
 * makeDumperList walks the rows in order, calls each factory and wraps the result, so table order
 * becomes run order.
 */
#include "backend/plugins/kivoDebug/dumper_list.h"

#include "udump/arv3_counters/counter_gateways.h"
#include "udump/common/phy_uc_gw.h"
#include "udump/common/phy_uc_gw_debug.h"
#include "udump/fsdump/fsdump.h"
#include "udump/kelvane/kelvane_fsm_debug.h"
#include "udump/qorvdump/qorvdump.h"

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const char* const kCrSpaceDumperName = "crspace";

namespace {

// One row of the list, as plain data; further dumpers slot in here, in run order.
struct DumperEntry {
    const char* name;
    udump::UDump* (*make)(const std::string& csvDbDir);
    DumpRunMode_t runMode;
};

// Every dumper but the CR-space one is made with its default constructor.
template <class Dumper>
udump::UDump* makeDefault(const std::string&)
{
    // The directory parameter goes unused; it is there so that the signature matches
    // DumperEntry::make.
    return new Dumper();
}

udump::UDump* makeCrSpace(const std::string& dir)
{
    return new udump::QorvDump(dir);
}

// Two rows are RunMode_Fast (1) and the rest RunMode_Full (3), so a RunMode_Normal (2) request
// reaches the same two as a fast one.
const DumperEntry kDumpers[] = {
    {"fsm_debug", makeDefault<udump::KelvaneFsmDebug>, RunMode_Fast},
    {kCrSpaceDumperName, makeCrSpace, RunMode_Fast},
    {"pause_counters", makeDefault<udump::CntGwPause>, RunMode_Full},
    {"rx_frame_per_size_counters", makeDefault<udump::B0CntGw1PF>, RunMode_Full},
    {"rx_frame_counters", makeDefault<udump::B0CntGw1VL>, RunMode_Full},
    {"rx_frame_pf_stats_counters", makeDefault<udump::B0CntGw2PF>, RunMode_Full},
    {"rx_frame_vl_stats_counters", makeDefault<udump::B0CntGw2VL>, RunMode_Full},
    {"fecn_becn_counters", makeDefault<udump::DceCntGw3>, RunMode_Full},
    {"tcu_drop_counters", makeDefault<udump::TcuDropCntGw>, RunMode_Full},
    {"tx_frame_type_counters", makeDefault<udump::SxpSizeTypeCntGw>, RunMode_Full},
    {"tx_frame_stats_counters", makeDefault<udump::SxpDataOtherCntGw>, RunMode_Full},
    {"tx_qp_index_counters", makeDefault<udump::SxpQpIdxCntGw>, RunMode_Full},
    {"tx_qp_index_lso_counters", makeDefault<udump::SxpB0QpIdxLsoCntGw>, RunMode_Full},
    {"phy_uc", makeDefault<udump::PhyUcGw>, RunMode_Full},
    {"phy_uc_debug", makeDefault<udump::PhyUcGwDebug>, RunMode_Full},
    {"fsdump", makeDefault<udump::Fsdump>, RunMode_Full},
};

}  // namespace

std::vector<std::unique_ptr<UDumpWrapper>> makeDumperList(const std::string& csvDbDir)
{
    std::vector<std::unique_ptr<UDumpWrapper>> list;
    for (const DumperEntry& e : kDumpers) {
        // The wrapper's unique_ptr takes over the raw pointer that make returns, so the dumper
        // lives as long as its list entry.
        list.emplace_back(new UDumpWrapper(e.name, e.make(csvDbDir), e.runMode));
    }
    return list;
}
