// The built-in module "core".
#pragma once

#include "backend/common/src/plugin_ifc.h"

// Serves the host's own methods through the same interface the dispatcher uses for other modules.
class PraviaCorePlugin : public AbsPraviaPlugInIFC {
public:
    PraviaCorePlugin();
    ~PraviaCorePlugin() override;
    AbsPraviaCommandIFC* createCommand(const std::string& name) override;
    string_vec_t getCommandsList() const override;
};
