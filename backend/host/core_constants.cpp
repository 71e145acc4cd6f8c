/*
 * Defines the names that createCommand compares requests with; the std::string ones are built
 * during start-up, so static initialisers in other source files must not read them.
 */
#include "backend/host/core_constants.h"

const std::string CoreConstants::PLUGIN_Core = "core";
const std::string CoreConstants::COMMAND_GetApplicationVersion = "GetApplicationVersion";
const std::string CoreConstants::COMMAND_GetApplicationSupportedModules = "GetApplicationSupportedModules";
const std::string CoreConstants::COMMAND_GetApplicationModuleMetaData = "GetApplicationModuleMetaData";
const std::string CoreConstants::COMMAND_GetApplicationMethodMetaData = "GetApplicationMethodMetaData";
const std::string CoreConstants::COMMAND_SetApplicationTerminateJob = "SetApplicationTerminateJob";
const std::string CoreConstants::COMMAND_GetApplicationJobStatus = "GetApplicationJobStatus";
// versionText needs five pieces here: the program name, 1, 5, 0 and 102.
const char* const CoreConstants::APPLICATION_VERSION = "vantrel-backend 1.5.0-102";
