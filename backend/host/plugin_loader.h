// Turns a module name into a plugin object: the built-in "core", or
// <dir>/<module>/<module>.so from the first plugin directory that holds it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class AbsPraviaPlugInIFC;

class MPluginLoader {
public:
    // Entry points every plugin file exports.
    typedef int (*OpenPluginFn)(AbsPraviaPlugInIFC**);
    typedef int (*ClosePluginFn)(AbsPraviaPlugInIFC*);

    class MpluginBase {
    public:
        virtual ~MpluginBase();
        virtual AbsPraviaPlugInIFC* getPluginIFC() = 0;
    };

    // A plugin in a shared library, open from construction to destruction.
    class MpluginCtx : public MpluginBase {
    public:
        explicit MpluginCtx(const std::string& libPath);
        ~MpluginCtx() override;
        AbsPraviaPlugInIFC* getPluginIFC() override { return _plugin; }

    private:
        std::string _libPath;
        void* _handle = nullptr;
        OpenPluginFn _openPlugin = nullptr;
        ClosePluginFn _closePlugin = nullptr;
        AbsPraviaPlugInIFC* _plugin = nullptr;
    };

    // A plugin that lives in the host program.
    class MpluginCtxLocal : public MpluginBase {
    public:
        explicit MpluginCtxLocal(std::unique_ptr<AbsPraviaPlugInIFC> plugin);
        ~MpluginCtxLocal() override;
        AbsPraviaPlugInIFC* getPluginIFC() override { return _plugin.get(); }

    private:
        std::unique_ptr<AbsPraviaPlugInIFC> _plugin;
    };

    // Makes the one loader; throws MPluginCtxException (code 4) for the first
    // entry that is not an existing directory. A second call does nothing.
    static void initialize(const std::vector<std::string>& searchPaths, const std::string& dllSearchPath);
    // Throws MPluginLoaderException (code 3) before initialize.
    static MPluginLoader& getInstance();
    // Closes every plugin (at normal process exit).
    static void destroy();

    MPluginLoader(const std::vector<std::string>& searchPaths, const std::string& dllSearchPath);
    ~MPluginLoader();

    // Borrowed; the loader keeps the plugin until unloadPlugIn or destruction.
    AbsPraviaPlugInIFC* loadPlugIn(const std::string& name);
    void unloadPlugIn(const std::string& name);
    std::vector<std::string> getPluginList() const;

private:
    static std::unique_ptr<MPluginLoader> _instance;

    std::map<std::string, std::unique_ptr<MpluginBase>> _plugins;
    std::vector<std::string> _searchPaths;
    std::string _dllSearchPath;
    std::vector<std::string> _localPlugins;
};
