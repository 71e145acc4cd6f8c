#include "backend/plugins/common/base_kivo_cmd.h"

#include <csignal>
#include <ctime>

#include "kivo_utils/kivo_signal.h"

namespace {

// Leaves the signal-deferral bracket. A cancellation recorded during the device
// work is raised again on leaving; the host ends a job only at a cancellation
// point (and repeats its request every few milliseconds), so one is offered here,
// for a bounded time, before the command goes on to its output.
void leaveDeviceWork()
{
    const bool cancelled = kivo_signal_is_fired() == SIGUSR1;
    kivo_restore_and_raise();
    if (!cancelled) {
        return;
    }
    for (int i = 0; i < 200; ++i) {
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);  // a cancellation point
    }
}

}  // namespace

BaseKivoCmd::BaseKivoCmd(const std::string& cmdName, CmdType type, CmdScope scope,
                         int suppExecModeMask, const std::string& cmdDesc,
                         const std::string& cmdInpDesc, const std::string& cmdOutDesc,
                         const std::string& extraStr)
    : AbsPraviaCommandIFC(cmdName, type, scope, suppExecModeMask, cmdDesc, cmdInpDesc, cmdOutDesc,
                          extraStr)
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
