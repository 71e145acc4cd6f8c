#include "backend/plugins/common/base_kivo_cmd.h"

#include "kivo_utils/kivo_signal.h"

namespace {

// Leaves the signal-deferral bracket. A cancellation or termination recorded
// during the device work takes effect first, while the bracket still holds.
void leaveDeviceWork()
{
    kivo_signal_checkpoint();
    kivo_restore_and_raise();
}

}  // namespace

BaseKivoCmd::BaseKivoCmd(const std::string& cmdName, CmdType type, CmdScope scope, int suppExecModeMask,
                         const std::string& cmdDesc, const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                         const std::string& extraStr)
    : AbsPraviaCommandIFC(cmdName, type, scope, suppExecModeMask, cmdDesc, cmdInpDesc, cmdOutDesc, extraStr)
{
}

BaseKivoCmd::~BaseKivoCmd() {}

bool BaseKivoCmd::executeCommand(const std::string& in, std::string& out, const execOpt_t&)
{
    _parse(in);
    kivo_signal_set_handling(1);
    try {
        _handleOperation();
    } catch (...) {
        leaveDeviceWork();
        throw;
    }
    leaveDeviceWork();
    _prepareOutput(out);
    return true;
}
