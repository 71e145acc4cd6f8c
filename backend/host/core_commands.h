// The six methods of the module "core". Each reads a JSON object, writes
// compact JSON and returns true; failures are thrown.
#pragma once

#include "backend/common/src/command_ifc.h"

#define VANTREL_CORE_COMMAND(Name)                                                                   \
    class Name : public AbsPraviaCommandIFC {                                                        \
    public:                                                                                          \
        Name();                                                                                      \
        ~Name() override;                                                                            \
        bool executeCommand(const std::string& in, std::string& out, const execOpt_t& opt) override; \
    }

VANTREL_CORE_COMMAND(GetApplicationVersionCmd);
VANTREL_CORE_COMMAND(GetApplicationSupportedModulesCmd);
VANTREL_CORE_COMMAND(GetApplicationModuleMetaDataCmd);
VANTREL_CORE_COMMAND(GetApplicationMethodMetaDataCmd);
VANTREL_CORE_COMMAND(SetApplicationTerminateJobCmd);
VANTREL_CORE_COMMAND(GetApplicationJobStatusCmd);

#undef VANTREL_CORE_COMMAND
