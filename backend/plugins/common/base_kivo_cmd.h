// Base of every command of the debug plugin: parse the input, do the device work
// with termination and cancellation signals deferred, then write the output.
#pragma once

#include <string>

#include "backend/common/src/command_ifc.h"

class BaseKivoCmd : public AbsPraviaCommandIFC {
public:
    BaseKivoCmd(const std::string& cmdName, CmdType type, CmdScope scope, int suppExecModeMask,
                const std::string& cmdDesc, const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                const std::string& extraStr);
    ~BaseKivoCmd() override;

    // Every failure is an exception; a signal that arrives during _handleOperation
    // takes effect after it, before the output is written.
    bool executeCommand(const std::string& in, std::string& out, const execOpt_t& opts) override;

protected:
    virtual void _parse(const std::string& in) = 0;
    virtual void _handleOperation() = 0;
    virtual void _prepareOutput(std::string& out) = 0;
};
