#include "backend/plugins/kivoDebug/base_dump_cmd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "backend/common/src/async_reporter.h"
#include "backend/common/src/json_convert.h"
#include "backend/plugins/common/common_help_funcs.h"
#include "backend/plugins/kivoDebug/dump_files.h"
#include "backend/plugins/kivoDebug/kivo_debug_exception.h"
#include "kivo_utils/kivo_made_modes.h"

pthread_mutex_t BaseDumpCmd::_mutexesMapLock = PTHREAD_MUTEX_INITIALIZER;

BaseDumpCmd::BaseDumpCmd(const std::string& cmdName, CmdType type, CmdScope scope, int suppExecModeMask,
                         const std::string& cmdDesc, const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                         const std::string& extraStr)
    : BaseKivoCmd(cmdName, type, scope, suppExecModeMask, cmdDesc, cmdInpDesc, cmdOutDesc, extraStr)
{
}

BaseDumpCmd::~BaseDumpCmd() {}

bool BaseDumpCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t& opts)
{
    _execOptions = opts;
    return BaseKivoCmd::executeCommand(in, out, opts);
}

void BaseDumpCmd::_parse(const std::string& in)
{
    Json::Value root;
    if (!vjson::parse(in, root) || !root.isObject()) {
        throw KivoDebugException(KIVO_ERR_BAD_JSON, std::string("Failed to parse JSON input"));
    }
    _getParams(root);
}

void BaseDumpCmd::_getParams(const Json::Value& root)
{
    _devUid = CommonHelpFuncs::FixPCIFormat(vjson::stringMember(root, "devUid"));
    _dumpDir = vjson::stringMember(root, "dumpDir");
    // The system would take the text before a NUL as the whole path: another
    // directory than the one the request names.
    if (_dumpDir.find('\0') != std::string::npos) {
        throw KivoDebugException(KIVO_ERR_INVALID_ARGUMENT, "Invalid dumpDir: a path holds no NUL character.");
    }
    if (root.isMember("createDir")) {
        _createDir = vjson::asBool(root["createDir"]);
    }
    _checkDumpDir();
    _dumpFilePath = _genDumpFilePath(_getDumpFileExtention());
}

std::string BaseDumpCmd::_getDumpFileExtention() const
{
    return "dump";
}

void BaseDumpCmd::_checkDumpDir()
{
    DIR* dir = opendir(_dumpDir.c_str());
    if (dir) {
        closedir(dir);
        return;
    }
    const int err = errno;
    if (err == ENOENT && _createDir) {
        // Never open to others' names, whatever the umask: the dumps go in it.
        if (mkdir(_dumpDir.c_str(), kivo::kMadeDirectoryMode) != 0) {
            throw KivoDebugException(KIVO_ERR_CREATE_DIR, "Failed to create directory: %s.", _dumpDir.c_str());
        }
        return;
    }
    if (err == ENOENT) {
        throw KivoDebugException(KIVO_ERR_OPEN_DIR, "Failed to Open directory: %s, directory does not exist",
                                 _dumpDir.c_str());
    }
    throw KivoDebugException(KIVO_ERR_OPEN_DIR, "Failed to Open directory: %s, err: %s", _dumpDir.c_str(),
                             strerror(err));
}

std::string BaseDumpCmd::_genDumpFilePath(const std::string& ext)
{
    std::string path = _dumpDir;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += getCommandName() + "_" + dump_files::identifierForFileName(_devUid) + "_" +
            dump_files::timeStampAndExtension(ext);
    return path;
}

pthread_mutex_t* BaseDumpCmd::_getMutex()
{
    pthread_mutex_lock(&_mutexesMapLock);
    MutexMap& map = _getMutexMap();
    auto it = map.find(_devUid);
    pthread_mutex_t* mutex = nullptr;
    if (it != map.end()) {
        mutex = it->second;
    } else {
        // Lives, like its entry, until the process ends.
        mutex = new pthread_mutex_t;
        pthread_mutex_init(mutex, nullptr);
        map[_devUid] = mutex;
    }
    pthread_mutex_unlock(&_mutexesMapLock);
    return mutex;
}

void BaseDumpCmd::_handleOperation()
{
    pthread_mutex_t* mutex = _getMutex();
    if (pthread_mutex_trylock(mutex) != 0) {
        throw KivoDebugException(KIVO_ERR_BUSY,
                                 std::string("Cannot run command, another dump command is already running!"));
    }
    try {
        _handleDumpOperation();
    } catch (...) {
        pthread_mutex_unlock(mutex);
        throw;
    }
    pthread_mutex_unlock(mutex);
}

void BaseDumpCmd::_prepareOutput(std::string& out)
{
    Json::Value result(Json::objectValue);
    result["dumpFilePath"] = _dumpFilePath;
    out = vjson::toCompact(result);
}

void BaseDumpCmd::_postProgress(int percent)
{
    if (_execOptions.reporter) {
        _execOptions.reporter->post(percent, "", "null", "", true);
    }
}

void BaseDumpCmd::_publishDumpFile(const std::string& path)
{
    const int err = dump_files::publishPartial(path);
    if (err != 0) {
        throw KivoDebugException(KIVO_ERR_WRITE_FILE, "Failed to rename file " + dump_files::partialName(path) +
                                                          " to " + path + ": " + strerror(err));
    }
}
