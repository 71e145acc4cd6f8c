/*
 * Defines the plugin's name and its command names, which KivoDebug::createCommand matches by
 * exact, case-sensitive comparison.
 */
#include "backend/plugins/kivoDebug/kivo_debug_constants.h"

const std::string KivoDebugConstants::PLUGIN_kivoDebug = "kivoDebug";
const std::string KivoDebugConstants::COMMAND_DebugGetDeviceCrDump = "DebugGetDeviceCrDump";
const std::string KivoDebugConstants::COMMAND_DebugGetDeviceFlashDump = "DebugGetDeviceFlashDump";
