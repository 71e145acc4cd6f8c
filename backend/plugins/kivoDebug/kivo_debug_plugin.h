// The debug plugin object and its two exported entry points.
#pragma once

#include "backend/common/src/plugin_ifc.h"

class KivoDebug : public AbsPraviaPlugInIFC {
public:
    KivoDebug();
    ~KivoDebug() override;
    AbsPraviaCommandIFC* createCommand(const std::string& name) override;
    string_vec_t getCommandsList() const override;
};

extern "C" {
// 11 for a null pi; otherwise *pi is a new plugin object owned by the caller, and 0.
__attribute__((visibility("default"))) int openPlugin(AbsPraviaPlugInIFC** pi);
// Deletes pi (null allowed); always 0.
__attribute__((visibility("default"))) int closePlugin(AbsPraviaPlugInIFC* pi);
}
