#include "backend/plugins/kivoDebug/dumper_list.h"

#include "udump/qorvdump/qorvdump.h"

const char* const kCrSpaceDumperName = "crspace";

namespace {

// One row of the list, as plain data; further dumpers slot in here, in run order.
struct DumperEntry {
    const char* name;
    udump::UDump* (*make)(const std::string& csvDbDir);
    DumpRunMode_t runMode;
};

const DumperEntry kDumpers[] = {
    {kCrSpaceDumperName,
     [](const std::string& dir) -> udump::UDump* { return new udump::QorvDump(dir); },
     RunMode_Fast},
};

}  // namespace

std::vector<std::unique_ptr<UDumpWrapper>> makeDumperList(const std::string& csvDbDir)
{
    std::vector<std::unique_ptr<UDumpWrapper>> list;
    for (const DumperEntry& e : kDumpers) {
        list.emplace_back(new UDumpWrapper(e.name, e.make(csvDbDir), e.runMode));
    }
    return list;
}
