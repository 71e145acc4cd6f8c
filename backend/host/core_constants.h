// Names of the built-in module "core" and its methods; exported by the program.
#pragma once

#include <string>

struct CoreConstants {
    static const std::string PLUGIN_Core;
    static const std::string COMMAND_GetApplicationVersion;
    static const std::string COMMAND_GetApplicationSupportedModules;
    static const std::string COMMAND_GetApplicationModuleMetaData;
    static const std::string COMMAND_GetApplicationMethodMetaData;
    static const std::string COMMAND_SetApplicationTerminateJob;
    static const std::string COMMAND_GetApplicationJobStatus;
    // "<program> <major>.<minor>.<subminor>-<release>"
    static const char* const APPLICATION_VERSION;
};
