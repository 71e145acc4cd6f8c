/*
 * Runs a plugin file and the directories around it through one path rule and returns the link-free
 * path to open. Each check goes through the same helper, which turns a failed verdict into an
 * exception, so the first failure ends the sequence.
 */
#include "backend/host/plugin_trust.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backend/host/core_exceptions.h"
#include "kivo_utils/kivo_path_trust.h"

namespace fs = std::filesystem;

namespace {

const kivo_trust_names kPluginFile = {"plugin", "plugin directory"};
const kivo_trust_names kPluginDirectory = {"plugin directory", "plugin directory"};

// The path `path` leads to without links, once it passes the rule.
std::string judged(const std::string& path, kivo_path_kind kind, const kivo_trust_names& names)
{
    char reason[KIVO_TRUST_TEXT_MAX];
    char resolved[KIVO_TRUST_TEXT_MAX];
    // One size is passed for both buffers, so they must stay equally long.
    switch (kivo_judge_path(path.c_str(), kind, &names, reason, resolved, sizeof reason)) {
        case KIVO_TRUST_OK: return resolved;
        case KIVO_TRUST_MISSING:
            throw MPluginCtxException(4, "failed to load plugin: %s, %s", path.c_str(), std::strerror(ENOENT));
        default: throw MPluginCtxException(4, std::string(reason));
    }
}

}  // namespace

std::string trustedPluginPath(const std::string& libPath)
{
    const std::string file = judged(libPath, KIVO_PATH_FILE, kPluginFile);
    // Through a link this directory can differ from the module's: if /p/a/a.so leads to /q/a.so,
    // /q is judged here, /p/a and /p below.
    judged(fs::path(file).parent_path().string(), KIVO_PATH_DIRECTORY, kPluginDirectory);
    const fs::path moduleDir = fs::path(libPath).parent_path();
    judged(moduleDir.string(), KIVO_PATH_DIRECTORY, kPluginDirectory);
    judged(moduleDir.parent_path().string(), KIVO_PATH_DIRECTORY, kPluginDirectory);
    return file;
}
