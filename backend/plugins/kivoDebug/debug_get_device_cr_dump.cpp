#include "backend/plugins/kivoDebug/debug_get_device_cr_dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "backend/common/src/json_convert.h"
#include "backend/plugins/common/mfile_wrapper.h"
#include "backend/plugins/kivoDebug/archiver.h"
#include "backend/plugins/kivoDebug/dump_files.h"
#include "backend/plugins/kivoDebug/kivo_debug_constants.h"
#include "backend/plugins/kivoDebug/kivo_debug_exception.h"
#include "kivo_utils/kivo_signal.h"
#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"
#include "udump/udump_xml.h"

MutexMap& DebugGetDeviceCrDump::_deviceMutexMap = *new MutexMap;

namespace {

// The register-description parser keeps process-wide state; dumps of two devices
// on two job threads take turns in it.
std::mutex g_tzoParserLock;

void pauseBetweenRuns()
{
    struct timespec left = {0, 500000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

std::string databaseDirUnder(const std::string& start)
{
    std::string dir = start;
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir + "plugins/kivoDebug/database/";
}

// Fixed once, when the plugin is loaded: Boost's initial path is not safe to
// fetch for the first time on two job threads at once.
const std::string g_csvDatabaseDir = databaseDirUnder(boost::filesystem::initial_path().string());

}  // namespace

std::string csvDatabaseDir()
{
    return g_csvDatabaseDir;
}

DebugGetDeviceCrDump::DebugGetDeviceCrDump()
    : BaseDumpCmd(KivoDebugConstants::COMMAND_DebugGetDeviceCrDump, CMD_TYPE_DEBUG, CMD_SCOPE_DEVICE, 3,
                  "Dumps device internal configuration data and other internal data",
                  "devUid - device identifier, dumpDir - output Directory, runMode - Run Mode", "dumpFilePath", "")
{
}

DebugGetDeviceCrDump::~DebugGetDeviceCrDump()
{
    _cleanupDump();
}

std::string DebugGetDeviceCrDump::_getDumpFileExtention() const
{
    return "tgz";
}

MutexMap& DebugGetDeviceCrDump::_getMutexMap()
{
    return _deviceMutexMap;
}

void DebugGetDeviceCrDump::_getParams(const Json::Value& root)
{
    BaseDumpCmd::_getParams(root);
    if (root.isMember("runMode")) {
        const int mode = vjson::intMember(root, "runMode");
        _runMode = mode > RunMode_Full ? static_cast<int>(RunMode_Full) : mode;
    }
    if (root.isMember("dumpCount")) {
        _dumpCount = vjson::intMember(root, "dumpCount");
    }
}

void DebugGetDeviceCrDump::_prepareDump()
{
    std::vector<std::unique_ptr<UDumpWrapper>> list = makeDumperList(csvDatabaseDir());
    for (auto& w : list) {
        _allDumps.push_back(std::move(w));
    }
}

void DebugGetDeviceCrDump::_cleanupDump()
{
    _allDumps.clear();  // the dumpers first: they refer into the descriptions
    _tzos.clear();
}

void DebugGetDeviceCrDump::_handleDumpOperation()
{
    std::vector<std::string> xmlFiles;
    try {
        for (int i = 0; i < _dumpCount; ++i) {
            kivo_signal_checkpoint();  // between runs: no device is open
            std::string xmlPath = _genDumpFilePath("xml");
            _prepareDump();
            _dump(xmlPath, i);
            xmlFiles.push_back(xmlPath);
            _cleanupDump();
            if (i < _dumpCount - 1) {
                pauseBetweenRuns();
            }
        }
    } catch (const udump::UDumpException& e) {
        throw KivoDebugException(KIVO_ERR_DUMP_ENGINE, "Got an error while trying to get dump: %s", e.what_s());
    }
    kivo_signal_checkpoint();
    _packArchive(xmlFiles);
}

void DebugGetDeviceCrDump::_dump(std::string& xmlPath, int runIndex)
{
    MfileWrapper device(_devUid, QORV_DEFAULT);
    if (!device.mf()) {
        // A device that opened but could not be identified leaves an error number
        // that says nothing about it: the wrapper's own text does.
        const int err = errno;
        const bool openFailed = device.lasterr() == "Failed to open device :" + _devUid;
        throw KivoDebugException(KIVO_ERR_OPEN_DEVICE, "Failed to open device: %s: %s", _devUid.c_str(),
                                 openFailed ? MfileWrapper::openFailureReason(err).c_str() : device.lasterr().c_str());
    }
    if (device.validate() != 0) {
        throw KivoDebugException(KIVO_ERR_UNSUPPORTED_DEVICE, device.lasterr());
    }
    mfile* mf = device.mf();
    const dm_dev_id_t devId = device.getDevId();
    const bool recovery = dm_is_livefish_mode(mf) == 1;
    udump::UDumpXml document;

    std::vector<udump::UDump*> selected;
    for (const auto& wrapper : _allDumps) {
        udump::UDump* dumper = wrapper->udump();
        if (!dumper->isDevSupported(devId) || !dumper->isGetAllSupported() ||
            static_cast<int>(wrapper->runMode()) > _runMode || !dumper->isDevAccessSupported(mf->tp) ||
            (recovery && wrapper->name() != kCrSpaceDumperName)) {
            continue;
        }
        if (!dumper->isInitialized()) {
            if (dumper->isTzoRequired()) {
                char* text = get_tzo_str_by_dev_id(devId);
                if (!text) {
                    continue;
                }
                std::lock_guard<std::mutex> lock(g_tzoParserLock);
                _tzos.emplace_back(new Tzo());
                Tzo* tzo = _tzos.back().get();
                tzo->loadFromString(text, false, nullptr, false, false);
                free(text);
                dumper->init(tzo, mf);
            } else {
                dumper->init(mf);
            }
        }
        selected.push_back(dumper);
    }

    // 64-bit arithmetic: a large dumpCount must not overflow the percentages.
    const long long n = static_cast<long long>(selected.size());
    const long long perRun = n + 2;
    const long long total = perRun * _dumpCount;
    const long long base = runIndex * perRun;
    _updateProgress(static_cast<int>((base + 1) * 100 / total));
    for (long long k = 1; k <= n; ++k) {
        kivo_signal_checkpoint();  // between dumpers: each releases what it took
        selected[static_cast<size_t>(k - 1)]->dumpAll(&document);
        _updateProgress(static_cast<int>((base + 1 + k) * 100 / total));
    }

    const int fd = dump_files::createExclusive(xmlPath);
    if (fd < 0) {
        throw udump::UDumpException("Failed to open file \"" + xmlPath + "\" for writing: " + strerror(errno));
    }
    try {
        document.writeTo(fd, devId);
    } catch (...) {
        ::close(fd);
        ::unlink(xmlPath.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(xmlPath.c_str());
        throw udump::UDumpException(std::string("Failed to write to file: ") + strerror(err));
    }
    _updateProgress(static_cast<int>((base + n + 2) * 100 / total));
}

void DebugGetDeviceCrDump::_packArchive(const std::vector<std::string>& xmlFiles)
{
    // The archive is written under its partial name and gets its own only when
    // tar has ended well and the file is on disk and closed: a host that dies
    // meanwhile leaves no cut archive under the name of a whole one. The XML
    // files go only after that.
    const int fd = dump_files::createPartial(_dumpFilePath);
    const int createErr = errno;
    const std::string partial = dump_files::partialName(_dumpFilePath);
    if (fd < 0) {
        throw KivoDebugException(KIVO_ERR_WRITE_FILE, "Failed to write to file %s: %s", partial.c_str(),
                                 strerror(createErr));
    }
    std::vector<std::string> names;
    for (const std::string& path : xmlFiles) {
        names.push_back(baseName(path));
    }
    std::string reason;
    bool packed = archiver::packTgz(fd, _dumpDir, names, reason);
    if (packed && ::fsync(fd) != 0) {
        packed = false;
        reason = strerror(errno);
    }
    if (::close(fd) != 0 && packed) {
        packed = false;
        reason = strerror(errno);
    }
    if (!packed) {
        // No half-written archive stays behind; the XML files do.
        ::unlink(partial.c_str());
        throw KivoDebugException(KIVO_ERR_WRITE_FILE, "Failed to write to file %s: %s", partial.c_str(),
                                 reason.c_str());
    }
    try {
        _publishDumpFile(_dumpFilePath);
    } catch (...) {
        // The XML files stay and hold it all: no second copy under a partial name.
        ::unlink(partial.c_str());
        throw;
    }
    for (const std::string& path : xmlFiles) {
        ::unlink(path.c_str());
    }
}
