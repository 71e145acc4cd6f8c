// DebugGetDeviceFlashDump: copies the whole flash of one adapter into one file in
// the dump directory; a device whose firmware reports itself secured is refused.
// The file is "<name>.partial" until the last piece is written and it is closed;
// a dump that fails or is cancelled leaves its pieces under that name.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <sys/types.h>

#include "backend/plugins/kivoDebug/base_dump_cmd.h"
#include "kivo_utils/kivo_file.h"

class Flash;

class DebugGetDeviceFlashDump : public BaseDumpCmd {
public:
    DebugGetDeviceFlashDump();
    ~DebugGetDeviceFlashDump() override;

protected:
    // What one dump holds: the dump file, the open flash and the transfer buffer.
    // Its destructor releases them on every exit of the dump (a failure, a
    // cancellation unwinding the job's thread): the flash first, then the file.
    class Dump {
    public:
        Dump();
        ~Dump();
        Dump(const Dump&) = delete;
        Dump& operator=(const Dump&) = delete;

        Flash& flash() { return *_io; }
        FILE* file() { return _fp.get(); }
        u_int8_t* buffer() { return _buff.get(); }
        void adoptFile(FILE* fp) { _fp.reset(fp); }
        // Flushes the file to disk and closes it; 0, or the errno of a lost write.
        int closeFile();

    private:
        std::unique_ptr<u_int8_t[]> _buff;
        kivo::File _fp;
        std::unique_ptr<Flash> _io;
    };

    void _handleDumpOperation() override { _dumpFlash(); }
    MutexMap& _getMutexMap() override;

    // Refuses a secured device, creates the dump file, opens the flash.
    std::unique_ptr<Dump> _init();
    void _dumpFlash();
    void _updateProgress(int percent) { _postProgress(percent); }

private:
    void _refuseSecuredDevice();
    // The device's name and why it did not open, at ERROR in the module's log.
    void _logOpenFailure(const std::string& reason) const;
    FILE* _createDumpFile();
    // The failures once the dump file exists; each names the partial file.
    [[noreturn]] void _failWrite(int err);
    [[noreturn]] void _failKeepingPieces(int code, const std::string& text);

    // Never destroyed: its mutexes live, like its entries, until the process ends.
    static MutexMap& _deviceMutexMap;
};
