#include "backend/host/plugin_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backend/host/core_exceptions.h"
#include "kivo_utils/kivo_others_write.h"

namespace fs = std::filesystem;

namespace {

bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// `what` is "plugin" for the file, "plugin directory" for a directory. A
// directory above the tree may be open to others when it is sticky.
void refuseUnlessTrusted(const fs::path& path, const char* what, bool aboveTheTree)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        throw MPluginCtxException(4, "failed to load plugin: %s, %s", path.c_str(), std::strerror(err));
    }
    if (!trustedOwner(st.st_uid))
        throw MPluginCtxException(4, "%s is owned by another user: %s", what, path.c_str());
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if (kivo_writable_by_others(&st) && !(aboveTheTree && sticky))
        throw MPluginCtxException(4, "%s is writable by group or others: %s", what, path.c_str());
}

// `dir` (a real path) and every directory above it up to "/".
void checkDirectoryChain(const fs::path& dir)
{
    for (fs::path p = dir;; p = p.parent_path()) {
        refuseUnlessTrusted(p, "plugin directory", p != dir);
        if (p == p.root_path() || !p.has_parent_path())
            break;
    }
}

fs::path realPath(const fs::path& path)
{
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec)
        throw MPluginCtxException(4, "failed to load plugin: %s, %s", path.c_str(), ec.message().c_str());
    return real;
}

}  // namespace

std::string trustedPluginPath(const std::string& libPath)
{
    const fs::path file = realPath(libPath);
    refuseUnlessTrusted(file, "plugin", false);
    checkDirectoryChain(file.parent_path());
    const fs::path moduleDir = fs::path(libPath).parent_path();
    checkDirectoryChain(realPath(moduleDir));
    checkDirectoryChain(realPath(moduleDir.parent_path()));
    return file.string();
}
