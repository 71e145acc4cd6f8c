// Abstract base of every command, and the options handed to a running command.
#pragma once

#include <string>

class MAsyncReporter;
class MLogger;

enum CmdType : int {
    CMD_TYPE_GET = 0,
    CMD_TYPE_SET = 1,
    CMD_TYPE_DEBUG = 2,
};

enum CmdScope : int {
    CMD_SCOPE_APPLICATION = 0,
    CMD_SCOPE_SYSTEM = 1,
    CMD_SCOPE_DEVICE = 2,
    CMD_SCOPE_PORT = 3,
    CMD_SCOPE_INTERFACE = 4,
};

// Bits of a command's supported execution-mode mask.
constexpr int kExecModeSync = 1;  // mode 1: on the request loop's thread
constexpr int kExecModeJob = 2;   // mode 2: on a job thread with a report

typedef struct execOpt {
    int execMode = kExecModeSync;
    MAsyncReporter* reporter = nullptr;  // the job's reporter; null in mode 1; not owned
    MLogger* logger = nullptr;           // the module's logger; owned by the registry
} execOpt_t;

class AbsPraviaCommandIFC {
public:
    AbsPraviaCommandIFC(const std::string& cmdName, CmdType commandType, CmdScope commandScope, int suppExecModeMask,
                        const std::string& cmdDesc, const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                        const std::string& extraStr);

    // Virtual operations, in this order: the host and plugins rely on it.
    virtual ~AbsPraviaCommandIFC();
    // Writes JSON text into out: the result when true is returned, an error value otherwise.
    virtual bool executeCommand(const std::string& in, std::string& out, const execOpt_t& opt) = 0;
    virtual std::string getCommandCliMetaData() const;  // "" unless overridden
    virtual std::string getCommandGUIMetaData() const;  // "" unless overridden

    const std::string& getCommandName() const { return _cmdName; }
    const std::string& getCommandDesc() const { return _cmdDesc; }
    const std::string& getCommandInputDesc() const { return _cmdInpDesc; }
    const std::string& getCommandOutputDesc() const { return _cmdOutDesc; }
    const std::string& getCommandExtraStr() const { return _extraStr; }
    CmdType getCommandType() const { return _commandType; }
    CmdScope getCommandScope() const { return _commandScope; }
    int getCommandSuppExecModes() const { return _suppExecModeMask; }

private:
    std::string _cmdName;
    CmdType _commandType;
    CmdScope _commandScope;
    int _suppExecModeMask;
    std::string _cmdDesc;
    std::string _cmdInpDesc;
    std::string _cmdOutDesc;
    std::string _extraStr;
};
