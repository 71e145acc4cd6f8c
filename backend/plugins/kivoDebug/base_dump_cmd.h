// Frame of the plugin's dump commands: the input keys devUid, dumpDir and
// createDir, the dump directory, the dump file's name, one busy lock per device
// identifier and command kind, progress for jobs and the output {"dumpFilePath"}.
#pragma once

#include <pthread.h>

#include <map>
#include <string>

#include <json/value.h>

#include "backend/plugins/common/base_kivo_cmd.h"

typedef std::map<std::string, pthread_mutex_t*> MutexMap;

class BaseDumpCmd : public BaseKivoCmd {
public:
    BaseDumpCmd(const std::string& cmdName, CmdType type, CmdScope scope, int suppExecModeMask,
                const std::string& cmdDesc, const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                const std::string& extraStr);
    ~BaseDumpCmd() override;

    bool executeCommand(const std::string& in, std::string& out, const execOpt_t& opts) override;

protected:
    void _parse(const std::string& in) override;
    // Busy lock of the identifier around _handleDumpOperation.
    void _handleOperation() override;
    void _prepareOutput(std::string& out) override;

    virtual void _handleDumpOperation() = 0;
    virtual void _getParams(const Json::Value& root);
    virtual std::string _getDumpFileExtention() const;
    virtual MutexMap& _getMutexMap() = 0;

    // The dump directory opens; a missing one is made, with createDir, with
    // mode kivo::kMadeDirectoryMode (0755, narrowed by the umask only).
    void _checkDumpDir();
    // <dumpDir>[/]<command>_<identifier for file names>_<local time>.<ms>.<ext>
    std::string _genDumpFilePath(const std::string& ext);
    pthread_mutex_t* _getMutex();
    // Posts through the job's reporter; nothing in synchronous mode.
    void _postProgress(int percent);
    // Gives a whole dump file, written under dump_files::partialName(path), its
    // final name `path`, never over a file that took that name meanwhile. When
    // it cannot: code 4 "Failed to rename file <partial> to <path>: <error>",
    // and the partial file is the caller's to keep or remove.
    void _publishDumpFile(const std::string& path);

    std::string _devUid;
    std::string _dumpFilePath;
    std::string _dumpDir;
    bool _createDir = false;
    execOpt_t _execOptions;

    static pthread_mutex_t _mutexesMapLock;
};
