// Constant texts of the debug plugin.
#pragma once

#include <string>

struct KivoDebugConstants {
    static const std::string PLUGIN_kivoDebug;
    static const std::string COMMAND_DebugGetDeviceCrDump;
    static const std::string COMMAND_DebugGetDeviceFlashDump;
};
