#include "backend/plugins/kivoDebug/kivo_debug_plugin.h"

#include "backend/plugins/kivoDebug/debug_get_device_cr_dump.h"
#include "backend/plugins/kivoDebug/kivo_debug_constants.h"

KivoDebug::KivoDebug()
    : AbsPraviaPlugInIFC(KivoDebugConstants::PLUGIN_kivoDebug, "kivo debug plugin",
                         plugin_ver_t(1, 0))
{
}

KivoDebug::~KivoDebug() {}

AbsPraviaCommandIFC* KivoDebug::createCommand(const std::string& name)
{
    if (name == KivoDebugConstants::COMMAND_DebugGetDeviceCrDump) {
        return new DebugGetDeviceCrDump();
    }
    return nullptr;
}

// Only the commands this build can create are listed; the flash dump joins the
// list with its command.
string_vec_t KivoDebug::getCommandsList() const
{
    return string_vec_t{KivoDebugConstants::COMMAND_DebugGetDeviceCrDump};
}

extern "C" int openPlugin(AbsPraviaPlugInIFC** pi)
{
    if (!pi) {
        return 11;
    }
    *pi = new KivoDebug();
    return 0;
}

extern "C" int closePlugin(AbsPraviaPlugInIFC* pi)
{
    delete pi;
    return 0;
}
