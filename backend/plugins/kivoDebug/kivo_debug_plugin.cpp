/*
 * Makes the plugin object and, by exact name, its command objects.
 */
#include "backend/plugins/kivoDebug/kivo_debug_plugin.h"

#include "backend/plugins/kivoDebug/debug_get_device_cr_dump.h"
#include "backend/plugins/kivoDebug/debug_get_device_flash_dump.h"
#include "backend/plugins/kivoDebug/kivo_debug_constants.h"

KivoDebug::KivoDebug()
    : AbsPraviaPlugInIFC(KivoDebugConstants::PLUGIN_kivoDebug, "kivo debug plugin", plugin_ver_t(1, 0))
{
}

KivoDebug::~KivoDebug() {}

// Each call returns a new object, or nullptr for an unknown name. A new command needs a branch
// here and an entry in getCommandsList, since neither is derived from the other.
AbsPraviaCommandIFC* KivoDebug::createCommand(const std::string& name)
{
    if (name == KivoDebugConstants::COMMAND_DebugGetDeviceCrDump) {
        return new DebugGetDeviceCrDump();
    }
    if (name == KivoDebugConstants::COMMAND_DebugGetDeviceFlashDump) {
        return new DebugGetDeviceFlashDump();
    }
    return nullptr;
}

string_vec_t KivoDebug::getCommandsList() const
{
    return string_vec_t{KivoDebugConstants::COMMAND_DebugGetDeviceCrDump,
                        KivoDebugConstants::COMMAND_DebugGetDeviceFlashDump};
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
    // ~KivoDebug runs through this base pointer because the base destructor is virtual, as its
    // override shows.
    delete pi;
    return 0;
}
