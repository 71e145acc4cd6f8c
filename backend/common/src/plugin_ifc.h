// Abstract base of every plugin (one object per loaded module).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/src/command_ifc.h"

// first: major number, second: minor number.
typedef std::pair<std::uint32_t, std::uint32_t> plugin_ver_t;
typedef std::vector<std::string> string_vec_t;

class AbsPraviaPlugInIFC {
public:
    // The interface version is always (1, 0), whatever the plugin passes.
    AbsPraviaPlugInIFC(const std::string& pName, const std::string& pDesc, const plugin_ver_t& pVer);

    // Virtual operations, in this order: the host and plugins rely on it.
    virtual ~AbsPraviaPlugInIFC();
    // A new command owned by the caller, or null for a name the plugin does not offer.
    virtual AbsPraviaCommandIFC* createCommand(const std::string& name) = 0;
    virtual string_vec_t getCommandsList() const = 0;

    const std::string& getPluginName() const { return _pluginName; }
    const std::string& getPluginDescription() const { return _pluginDesc; }
    const plugin_ver_t& getPluginVersion() const { return _pluginVer; }
    const plugin_ver_t& getPluginIFVersion() const { return _if_ver; }

private:
    std::string _pluginName;
    std::string _pluginDesc;
    plugin_ver_t _pluginVer;
    plugin_ver_t _if_ver;
};

// Entry points every plugin library exports under these plain names.
extern "C" {
typedef int (*openPlugin_fn)(AbsPraviaPlugInIFC** pi);
typedef int (*closePlugin_fn)(AbsPraviaPlugInIFC* pi);
}
