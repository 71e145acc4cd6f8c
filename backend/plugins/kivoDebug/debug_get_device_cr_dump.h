// DebugGetDeviceCrDump: dumps one adapter's internal state into one XML file per
// run and packs the files into one .tgz archive in the dump directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/plugins/kivoDebug/base_dump_cmd.h"
#include "backend/plugins/kivoDebug/dumper_list.h"

class Tzo;

class DebugGetDeviceCrDump : public BaseDumpCmd {
public:
    DebugGetDeviceCrDump();
    ~DebugGetDeviceCrDump() override;

protected:
    void _handleDumpOperation() override;
    void _getParams(const Json::Value& root) override;
    std::string _getDumpFileExtention() const override;
    MutexMap& _getMutexMap() override;

    void _prepareDump();
    // One run; xmlPath may gain a suffix when its name is taken.
    void _dump(std::string& xmlPath, int runIndex);
    void _cleanupDump();
    void _updateProgress(int percent) { _postProgress(percent); }
    // Packs the runs' XML files into the archive _dumpFilePath, then removes them.
    void _packArchive(const std::vector<std::string>& xmlFiles);

    std::vector<std::unique_ptr<UDumpWrapper>> _allDumps;
    // Register descriptions lent to the run's dumpers; released after them.
    std::vector<std::unique_ptr<Tzo>> _tzos;
    // Any integer the request gives (above RunMode_Full stored as it); zero
    // and negative values select no dumper.
    int _runMode = RunMode_Fast;
    int _dumpCount = 1;

    // Never destroyed: its mutexes live, like its entries, until the process ends.
    static MutexMap& _deviceMutexMap;
};

// The directory of the CSV register lists: plugins/kivoDebug/database/ under the
// host's initial working directory.
std::string csvDatabaseDir();
