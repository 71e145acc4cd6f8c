/*
 * Stores the description a command is constructed with, which the header's getters hand out
 * unchanged, and supplies empty metadata for commands that override neither metadata method.
 */
#include "backend/common/src/command_ifc.h"

AbsPraviaCommandIFC::AbsPraviaCommandIFC(const std::string& cmdName, CmdType commandType, CmdScope commandScope,
                                         int suppExecModeMask, const std::string& cmdDesc,
                                         const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                                         const std::string& extraStr)
    : _cmdName(cmdName),
      _commandType(commandType),
      _commandScope(commandScope),
      _suppExecModeMask(suppExecModeMask),
      _cmdDesc(cmdDesc),
      _cmdInpDesc(cmdInpDesc),
      _cmdOutDesc(cmdOutDesc),
      _extraStr(extraStr)
{
}

// As the first virtual function not defined inline, it makes GCC and Clang emit the class's vtable
// with this file.
AbsPraviaCommandIFC::~AbsPraviaCommandIFC() = default;

std::string AbsPraviaCommandIFC::getCommandCliMetaData() const
{
    return std::string();
}

std::string AbsPraviaCommandIFC::getCommandGUIMetaData() const
{
    return std::string();
}
