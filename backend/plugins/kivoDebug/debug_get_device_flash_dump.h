// DebugGetDeviceFlashDump: copies the whole flash of one adapter into one file in
// the dump directory; a device whose firmware reports itself secured is refused.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

#include "backend/plugins/kivoDebug/base_dump_cmd.h"

class Flash;

class DebugGetDeviceFlashDump : public BaseDumpCmd {
public:
    DebugGetDeviceFlashDump();
    ~DebugGetDeviceFlashDump() override;

protected:
    void _handleDumpOperation() override { _dumpFlash(); }
    MutexMap& _getMutexMap() override;

    // Refuses a secured device, creates the dump file, opens the flash.
    void _init();
    void _dumpFlash();
    // Releases the flash, the file and the buffer; safe to call repeatedly.
    void _cleanup();
    void _updateProgress(int percent) { _postProgress(percent); }

private:
    void _refuseSecuredDevice();
    void _createDumpFile();
    // Flushes and closes the dump file, reporting a lost write as the write failure.
    void _finishDumpFile();
    [[noreturn]] void _failWrite(int err);

    struct FileCloser {
        void operator()(FILE* fp) const { fclose(fp); }
    };

    std::unique_ptr<Flash> _io;
    std::unique_ptr<FILE, FileCloser> _fp;
    std::unique_ptr<u_int8_t[]> _buff;

    // Never destroyed: its mutexes live, like its entries, until the process ends.
    static MutexMap& _deviceMutexMap;
};
