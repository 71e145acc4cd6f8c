// The dumpers of one run of the device dump command, in run order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "udump/udump.h"

enum DumpRunMode_t { RunMode_Fast = 1, RunMode_Normal = 2, RunMode_Full = 3 };

// One dumper of a run: its list name, the dumper (owned) and the least requested
// run mode in which it runs.
class UDumpWrapper {
public:
    UDumpWrapper(const std::string& name, udump::UDump* dumper, DumpRunMode_t runMode)
        : _name(name), _udump(dumper), _runMode(runMode)
    {
    }
    virtual ~UDumpWrapper() = default;

    const std::string& name() const { return _name; }
    udump::UDump* udump() const { return _udump.get(); }
    DumpRunMode_t runMode() const { return _runMode; }

private:
    std::string _name;
    std::unique_ptr<udump::UDump> _udump;
    DumpRunMode_t _runMode;
};

// The list name of the CR-space dumper, the one dumper a device in recovery mode gets.
extern const char* const kCrSpaceDumperName;

// A fresh set of every dumper of the list, in list order. `csvDbDir` is the
// directory of the CR-space register lists, ending in '/'.
std::vector<std::unique_ptr<UDumpWrapper>> makeDumperList(const std::string& csvDbDir);
