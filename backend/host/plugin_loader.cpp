#include "backend/host/plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>

#include "backend/common/src/plugin_ifc.h"
#include "backend/host/core_constants.h"
#include "backend/host/core_exceptions.h"
#include "backend/host/core_plugin.h"
#include "backend/host/message_text.h"
#include "backend/host/plugin_trust.h"

namespace fs = std::filesystem;

std::unique_ptr<MPluginLoader> MPluginLoader::_instance;

namespace {

// A module name is one path component. A NUL byte (a JSON string can carry
// one) would end the path early: "x.so\0" would name <dir>/x.so.
bool isModuleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string libraryPath(const std::string& dir, const std::string& name)
{
    return (fs::path(dir) / name / (name + ".so")).string();
}

// A relative search directory is taken from the directory the host was
// started in (it never changes it): said after the name, which alone does
// not tell where it was looked for.
std::string relativeTo(const std::string& dir)
{
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    if (dir.empty() || fs::path(dir).is_absolute() || ec)
        return std::string();
    return " (relative to the start directory " + start.string() + ")";
}

// True when anything, of any kind, is at the path (a dangling link too).
bool somethingAt(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string dlErrorText()
{
    const char* err = dlerror();
    return err ? err : "";
}

}  // namespace

MPluginLoader::MpluginBase::~MpluginBase() = default;

MPluginLoader::MpluginCtx::MpluginCtx(const std::string& libPath) : _libPath(libPath)
{
    if (!somethingAt(_libPath))
        throw MPluginCtxException(4, "plugin path does not exist: %s", _libPath.c_str());
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(_libPath, ec)))
        throw MPluginCtxException(4, "plugin is not a file: %s", _libPath.c_str());
    // Opened by the path that was checked, so that no link on the way can be
    // turned elsewhere in between.
    const std::string checked = trustedPluginPath(_libPath);
    _handle = dlopen(checked.c_str(), RTLD_LAZY);
    if (!_handle) {
        const std::string err = dlErrorText();
        throw MPluginCtxException(4, "failed to load plugin: %s, %s", _libPath.c_str(), err.c_str());
    }
    dlerror();
    _openPlugin = reinterpret_cast<OpenPluginFn>(dlsym(_handle, "openPlugin"));
    std::string err = _openPlugin ? "" : dlErrorText();
    if (_openPlugin) {
        _closePlugin = reinterpret_cast<ClosePluginFn>(dlsym(_handle, "closePlugin"));
        if (!_closePlugin)
            err = dlErrorText();
    }
    if (!_openPlugin || !_closePlugin) {
        dlclose(_handle);
        throw MPluginCtxException(4, "failed to symlink plugin methods: %s", err.c_str());
    }
    const int rc = _openPlugin(&_plugin);
    if (rc != 0 || !_plugin) {
        // A plugin that reports success without an object is refused the same way.
        dlclose(_handle);
        throw MPluginCtxException(4, "failed to call openPlugin(), rc=0x%x on plugin: %s", static_cast<unsigned>(rc),
                                  _libPath.c_str());
    }
}

MPluginLoader::MpluginCtx::~MpluginCtx()
{
    _closePlugin(_plugin);
    dlclose(_handle);
}

MPluginLoader::MpluginCtxLocal::MpluginCtxLocal(std::unique_ptr<AbsPraviaPlugInIFC> plugin) : _plugin(std::move(plugin))
{
}

MPluginLoader::MpluginCtxLocal::~MpluginCtxLocal() = default;

void MPluginLoader::initialize(const std::vector<std::string>& searchPaths, const std::string& dllSearchPath)
{
    if (!_instance)
        _instance.reset(new MPluginLoader(searchPaths, dllSearchPath));
}

MPluginLoader& MPluginLoader::getInstance()
{
    if (!_instance)
        throw MPluginLoaderException(3, std::string("PluginLoader was not initialized in the program."));
    return *_instance;
}

void MPluginLoader::destroy()
{
    _instance.reset();
}

MPluginLoader::MPluginLoader(const std::vector<std::string>& searchPaths, const std::string& dllSearchPath)
{
    for (const std::string& dir : searchPaths) {
        std::error_code ec;
        if (!fs::is_directory(fs::status(dir, ec)))
            throw MPluginCtxException(4, "given search path is not a directory: " + dir + relativeTo(dir));
    }
    _searchPaths = searchPaths;
    _dllSearchPath = dllSearchPath;
    _localPlugins.push_back(CoreConstants::PLUGIN_Core);
}

MPluginLoader::~MPluginLoader()
{
    // std::map is ordered, so plugins close in ascending order of name.
    while (!_plugins.empty())
        _plugins.erase(_plugins.begin());
}

AbsPraviaPlugInIFC* MPluginLoader::loadPlugIn(const std::string& name)
{
    if (isModuleName(name)) {
        auto cached = _plugins.find(name);
        if (cached != _plugins.end())
            return cached->second->getPluginIFC();
        if (name == CoreConstants::PLUGIN_Core) {
            auto holder = std::make_unique<MpluginCtxLocal>(std::make_unique<PraviaCorePlugin>());
            return _plugins.emplace(name, std::move(holder)).first->second->getPluginIFC();
        }
        for (const std::string& dir : _searchPaths) {
            const std::string path = libraryPath(dir, name);
            if (!somethingAt(path))
                continue;
            auto holder = std::make_unique<MpluginCtx>(path);
            return _plugins.emplace(name, std::move(holder)).first->second->getPluginIFC();
        }
    }
    throw MPluginLoaderException(-32601, "Failed to locate plugin: %s", messageText(name).c_str());
}

void MPluginLoader::unloadPlugIn(const std::string& name)
{
    _plugins.erase(name);
}

std::vector<std::string> MPluginLoader::getPluginList() const
{
    std::vector<std::string> names = _localPlugins;
    for (const std::string& dir : _searchPaths) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            std::error_code ec;
            if (!fs::is_directory(fs::status(entry.path(), ec)))
                continue;
            const std::string name = entry.path().filename().string();
            if (somethingAt((entry.path() / (name + ".so")).string()))
                names.push_back(name);
        }
    }
    return names;
}
