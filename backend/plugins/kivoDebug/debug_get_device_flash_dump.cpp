#include "backend/plugins/kivoDebug/debug_get_device_flash_dump.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "backend/common/src/json_convert.h"
#include "backend/common/src/logger.h"
#include "backend/plugins/common/mfile_wrapper.h"
#include "backend/plugins/kivoDebug/dump_files.h"
#include "backend/plugins/kivoDebug/flash_pieces.h"
#include "backend/plugins/kivoDebug/kivo_debug_constants.h"
#include "backend/plugins/kivoDebug/kivo_debug_exception.h"
#include "kivo_utils/kivo_signal.h"
#include "reg_access/reg_access.h"
#include "vrqafwops/lib/flash_io.h"

MutexMap& DebugGetDeviceFlashDump::_deviceMutexMap = *new MutexMap;

namespace {

struct MfileCloser {
    void operator()(mfile* mf) const { mclose(mf); }
};

}  // namespace

DebugGetDeviceFlashDump::DebugGetDeviceFlashDump()
    : BaseDumpCmd(KivoDebugConstants::COMMAND_DebugGetDeviceFlashDump, CMD_TYPE_DEBUG, CMD_SCOPE_DEVICE, 3,
                  "Reads all data blocks of the flash and dump into file.",
                  "devUid - device identifier, dumpDir - output directory", "dumpFilePath", "")
{
}

DebugGetDeviceFlashDump::~DebugGetDeviceFlashDump() = default;

MutexMap& DebugGetDeviceFlashDump::_getMutexMap()
{
    return _deviceMutexMap;
}

DebugGetDeviceFlashDump::Dump::Dump() : _buff(new u_int8_t[flash_pieces::kPieceBytes]), _io(new Flash()) {}

DebugGetDeviceFlashDump::Dump::~Dump() = default;

int DebugGetDeviceFlashDump::Dump::closeFile()
{
    // On disk before it gets its final name, so that a power cut leaves no cut
    // image under the name of a whole one.
    if (_fp && (fflush(_fp.get()) != 0 || ::fsync(fileno(_fp.get())) != 0)) {
        const int err = errno;
        _fp.reset();
        return err;
    }
    return kivo::close_file(_fp);
}

void DebugGetDeviceFlashDump::_refuseSecuredDevice()
{
    bool secured = false;
    {
        // The query's own handle; the flash layer opens the device again.
        // A name with a NUL in it names no device (the text before it may name another).
        const bool nameHoldsNul = _devUid.find('\0') != std::string::npos;
        std::unique_ptr<mfile, MfileCloser> mf(nameHoldsNul ? nullptr : mopen(_devUid.c_str()));
        if (!mf) {
            const std::string reason = MfileWrapper::openFailureReason(nameHoldsNul ? EINVAL : errno);
            _logOpenFailure(reason);
            throw KivoDebugException(KIVO_ERR_UNSUPPORTED_DEVICE, "failed to open device. " + reason);
        }
        reg_access_hca_mgir mgir;
        memset(&mgir, 0, sizeof mgir);
        // A failed query refuses nothing.
        secured =
            reg_access_mgir(mf.get(), REG_ACCESS_METHOD_GET, &mgir) == ME_REG_ACCESS_OK && mgir.fw_info.secured != 0;
    }
    if (secured) {
        throw KivoDebugException(KIVO_ERR_UNSUPPORTED_DEVICE, std::string("Secure FW device is not supported."));
    }
}

void DebugGetDeviceFlashDump::_logOpenFailure(const std::string& reason) const
{
    // The log names the device too, written so that it stays one line and
    // names the request's text whole.
    if (_execOptions.logger) {
        _execOptions.logger->error("Failed to open device: %s: %s", vjson::escapedText(_devUid).c_str(),
                                   reason.c_str());
    }
}

FILE* DebugGetDeviceFlashDump::_createDumpFile()
{
    // The image is written under its partial name and gets the final one only
    // when whole. Never through a link, never over an existing file: a taken
    // name gets a suffix.
    const int fd = dump_files::createPartial(_dumpFilePath);
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!fp) {
        const int err = errno;
        const std::string partial = dump_files::partialName(_dumpFilePath);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(partial.c_str());
        }
        throw KivoDebugException(KIVO_ERR_OPEN_FILE, "Failed to open file %s: %s", partial.c_str(), strerror(err));
    }
    return fp;
}

std::unique_ptr<DebugGetDeviceFlashDump::Dump> DebugGetDeviceFlashDump::_init()
{
    _refuseSecuredDevice();
    std::unique_ptr<Dump> dump(new Dump);
    dump->adoptFile(_createDumpFile());
    Flash& io = dump->flash();
    if (!io.open(_devUid.c_str(), false, false, -1, nullptr, 0, true, 0)) {
        // Under a lock file another process holds, the flash layer reads a
        // corrupted identity and blames the hardware; it keeps its handle,
        // which tells the lock.
        std::string reason = MfileWrapper::heldLockReason(io.getMfileObj());
        if (reason.empty()) {
            reason = MfileWrapper::lockRefusal();  // its own open of the device refused for a lock file
        }
        if (reason.empty() && io.err()) {
            reason = io.err();
        }
        _failKeepingPieces(KIVO_ERR_FLASH_ACCESS, "Failed to open flash. " + reason);
    }
    return dump;
}

void DebugGetDeviceFlashDump::_failWrite(int err)
{
    throw KivoDebugException(KIVO_ERR_WRITE_FILE, "Failed to write to file %s: %s",
                             dump_files::partialName(_dumpFilePath).c_str(), strerror(err));
}

void DebugGetDeviceFlashDump::_failKeepingPieces(int code, const std::string& text)
{
    throw KivoDebugException(code, text + " (partial dump kept in " + dump_files::partialName(_dumpFilePath) + ")");
}

void DebugGetDeviceFlashDump::_dumpFlash()
{
    std::unique_ptr<Dump> dump = _init();
    Flash& io = dump->flash();
    {
        // The flash layer's handle stays the flash layer's.
        MfileWrapper device(io.getMfileObj());
        if (device.validate() != 0) {
            _failKeepingPieces(KIVO_ERR_UNSUPPORTED_DEVICE, device.lasterr());
        }
    }
    int writeErr = 0;
    flash_pieces::Steps steps;
    steps.read = [&io](u_int32_t addr, u_int8_t* piece, u_int32_t len) {
        return io.read(addr, piece, static_cast<int>(len), false, "");
    };
    steps.write = [&dump, &writeErr](const u_int8_t* piece, u_int32_t len) {
        errno = 0;
        if (fwrite(piece, 1, len, dump->file()) == len) {
            return true;
        }
        writeErr = errno ? errno : EIO;
        return false;
    };
    steps.progress = [this](int percent) { _updateProgress(percent); };
    // No device lock is held between pieces: a recorded cancellation or
    // termination may take effect here, and the pieces stay under the partial name.
    steps.between = [] { kivo_signal_checkpoint(); };

    switch (flash_pieces::copy(io.get_size(), dump->buffer(), steps)) {
        case flash_pieces::Outcome::ReadFailed:
            _failKeepingPieces(KIVO_ERR_FLASH_ACCESS,
                               std::string("Failed to read from flash: ") + (io.err() ? io.err() : ""));
        case flash_pieces::Outcome::WriteFailed: _failWrite(writeErr);
        case flash_pieces::Outcome::Done: break;
    }
    const int err = dump->closeFile();
    if (err != 0) {
        _failWrite(err);
    }
    dump.reset();
    _publishDumpFile(_dumpFilePath);
}
