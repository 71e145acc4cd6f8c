// The eleven counter-gateway dumpers, for table-driven tests.
#ifndef VANTREL_TESTS_UDUMP_ARV3_COUNTERS_COUNTER_DUMPERS_H
#define VANTREL_TESTS_UDUMP_ARV3_COUNTERS_COUNTER_DUMPERS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "udump/arv3_counters/counter_gateways.h"

// One row of expectations per dumper; a test loops over the rows and compares them with what the
// dumper reports and stores.
struct CounterDumperKind {
    std::string name;  // registered dumper name
    // Must equal both the length of getDeviceValidInputs() and the number of blocks that dumpAll
    // stores.
    size_t sets;       // valid input sets
    // A multiple of 4, since expected records are built from 32-bit words: 12 bytes means three
    // words.
    size_t dataSize;   // bytes per record
    // Each call builds a new dumper, so inputs set in one test do not carry over to another.
    std::function<std::unique_ptr<udump::CounterGw>()> make;
};

// The type has to derive from CounterGw and have a default constructor; the caller owns the
// result.
template <class T>
std::unique_ptr<udump::CounterGw> makeDumper()
{
    return std::unique_ptr<udump::CounterGw>(new T());
}

inline const std::vector<CounterDumperKind>& counterDumperKinds()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<CounterDumperKind> kinds = {
        {"PauseCounters", 48, 16, makeDumper<udump::CntGwPause>},
        {"RxFramePerSizeCounters", 180, 8, makeDumper<udump::B0CntGw1PF>},
        {"RxFrameCounters", 54, 8, makeDumper<udump::B0CntGw1VL>},
        {"RxFramePfStatsCounters", 18, 12, makeDumper<udump::B0CntGw2PF>},
        {"RxFrameVlStatsCounters", 18, 12, makeDumper<udump::B0CntGw2VL>},
        {"FecnBecnCounters", 64, 8, makeDumper<udump::DceCntGw3>},
        {"TcuDropCounters", 18, 4, makeDumper<udump::TcuDropCntGw>},
        {"TxFrameTypeCounters", 80, 8, makeDumper<udump::SxpSizeTypeCntGw>},
        {"TxFrameStatsCounters", 40, 24, makeDumper<udump::SxpDataOtherCntGw>},
        {"SxpQpIdxCntGw", 512, 16, makeDumper<udump::SxpQpIdxCntGw>},
        {"TxQpIndexLsoCounters", 128, 24, makeDumper<udump::SxpB0QpIdxLsoCntGw>},
    };
    return kinds;
}

// An input set by enumerator names (or numbers for "Counter Index"), through the
// parameters' own text conversion.
inline udump::InputValues inputsFromText(const udump::UDump& d,
                                         const std::vector<std::pair<std::string, std::string>>& texts)
{
    // Matching is by parameter name, so the order of the texts does not matter; if a name is
    // repeated, the last text wins.
    udump::InputValues set;
    for (const auto& t : texts) {
        for (const udump::Param* p : d.getInputParams()) {
            if (p->getName() == t.first) {
                set[t.first] = p->paramFromString(t.second);
            }
        }
    }
    return set;
}

// The document's input texts of a set.
inline udump::InputStrings inputTexts(const udump::UDump& d, const udump::InputValues& set)
{
    // Follows the order of getInputParams(), not that of the set. The set must hold a value for
    // every parameter, because at() does not supply a default.
    udump::InputStrings out;
    for (const udump::Param* p : d.getInputParams()) {
        out.emplace_back(p->getName(), p->paramToString(set.at(p->getName())));
    }
    return out;
}

#endif
