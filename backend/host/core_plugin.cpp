/*
 * Maps method names to new command objects for the module "core". A method has to appear both in
 * createCommand, which makes it callable, and in getCommandsList, which only advertises it in the
 * module's metadata.
 */
#include "backend/host/core_plugin.h"

#include "backend/host/core_commands.h"
#include "backend/host/core_constants.h"

// Major version 1 is the highest the host's version checks accept.
PraviaCorePlugin::PraviaCorePlugin()
    : AbsPraviaPlugInIFC(CoreConstants::PLUGIN_Core, "vantrel backend core plugin", plugin_ver_t(1, 0))
{
}

PraviaCorePlugin::~PraviaCorePlugin() = default;

// The caller owns the returned object; the host's callers put it in a unique_ptr at once. Names
// must match exactly, case included.
AbsPraviaCommandIFC* PraviaCorePlugin::createCommand(const std::string& name)
{
    if (name == CoreConstants::COMMAND_GetApplicationVersion)
        return new GetApplicationVersionCmd();
    if (name == CoreConstants::COMMAND_GetApplicationSupportedModules)
        return new GetApplicationSupportedModulesCmd();
    if (name == CoreConstants::COMMAND_GetApplicationModuleMetaData)
        return new GetApplicationModuleMetaDataCmd();
    if (name == CoreConstants::COMMAND_GetApplicationMethodMetaData)
        return new GetApplicationMethodMetaDataCmd();
    if (name == CoreConstants::COMMAND_SetApplicationTerminateJob)
        return new SetApplicationTerminateJobCmd();
    if (name == CoreConstants::COMMAND_GetApplicationJobStatus)
        return new GetApplicationJobStatusCmd();
    // Null means an unknown method; the callers turn it into their own error.
    return nullptr;
}

string_vec_t PraviaCorePlugin::getCommandsList() const
{
    return {CoreConstants::COMMAND_GetApplicationVersion,        CoreConstants::COMMAND_GetApplicationSupportedModules,
            CoreConstants::COMMAND_GetApplicationModuleMetaData, CoreConstants::COMMAND_GetApplicationMethodMetaData,
            CoreConstants::COMMAND_SetApplicationTerminateJob,   CoreConstants::COMMAND_GetApplicationJobStatus};
}
