/*
 * Copies the plugin's identity into the base object and defines its virtual destructor here.
 */
#include "backend/common/src/plugin_ifc.h"

AbsPraviaPlugInIFC::AbsPraviaPlugInIFC(const std::string& pName, const std::string& pDesc, const plugin_ver_t& pVer)
    : _pluginName(pName), _pluginDesc(pDesc), _pluginVer(pVer), _if_ver(1, 0)
{
}

AbsPraviaPlugInIFC::~AbsPraviaPlugInIFC() = default;
