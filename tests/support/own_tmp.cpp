#include "tests/support/own_tmp.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace vantrel_test {
namespace {

// What the tests reach by name: the programs, libraries and state files of
// the build, the adapters' descriptions and golden files of the checkout.
const char* const kCheckoutDirectories[] = {VANTREL_TEST_SOURCE_DIR, VANTREL_TEST_BUILD_DIR};

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool isWithin(const std::string& path, const std::string& dir)
{
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// A directory held open before /tmp is covered, with the names under /tmp
// that reach it: its own and, where links lead there, its real one.
class KeptDirectory {
public:
    explicit KeptDirectory(const char* dir) : _fd(::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        if (_fd < 0) {
            return;
        }
        const std::string named = withoutTrailingSlashes(dir);
        if (isWithin(named, "/tmp")) {
            _names.push_back(named);
        }
        char real[PATH_MAX];
        if (::realpath(dir, real) && isWithin(real, "/tmp") && named != real) {
            _names.emplace_back(real);
        }
    }
    ~KeptDirectory()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    KeptDirectory(const KeptDirectory&) = delete;
    KeptDirectory& operator=(const KeptDirectory&) = delete;

    std::string source() const { return "/proc/self/fd/" + std::to_string(_fd); }
    const std::vector<std::string>& names() const { return _names; }

private:
    int _fd;
    std::vector<std::string> _names;
};

// Makes each missing directory of `path` below /tmp, root's, with `mode`
// whatever the umask.
bool makeDirectories(const std::string& path, mode_t mode)
{
    std::string::size_type end = 4;  // past "/tmp"
    while (end < path.size()) {
        end = std::min(path.find('/', end + 1), path.size());
        const std::string prefix = path.substr(0, end);
        if (prefix.back() == '/') {
            continue;  // "//"
        }
        if (::mkdir(prefix.c_str(), mode) == 0) {
            if (::chmod(prefix.c_str(), mode) != 0) {
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

}  // namespace

OwnTmp::OwnTmp(const char* extraTmpfsOptions)
{
    static const bool ownNamespace =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!ownNamespace) {
        return;
    }
    std::vector<std::unique_ptr<KeptDirectory>> checkout;
    std::vector<std::pair<std::string, const KeptDirectory*>> names;
    for (const char* dir : kCheckoutDirectories) {
        checkout.emplace_back(new KeptDirectory(dir));
        for (const std::string& name : checkout.back()->names()) {
            names.emplace_back(name, checkout.back().get());
        }
    }
    // A name within another kept one comes with it.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, const KeptDirectory*>> kept;
    for (const auto& n : names) {
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return isWithin(n.first, k.first); })) {
            kept.push_back(n);
        }
    }
    if (std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k.first == "/tmp"; })) {
        return;  // a checkout that is /tmp itself leaves no /tmp to have apart
    }
    std::string options = "mode=1777";
    if (extraTmpfsOptions && *extraTmpfsOptions) {
        options = options + "," + extraTmpfsOptions;
    }
    if (::mount("vantrel-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return;
    }
    bool reachable = true;
    for (const auto& k : kept) {
        reachable = reachable && makeDirectories(k.first, 0755) &&
                    ::mount(k.second->source().c_str(), k.first.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    const char* tmpdir = ::getenv("TMPDIR");
    const std::string ownTmpdir = withoutTrailingSlashes(tmpdir ? tmpdir : "");
    if (reachable && isWithin(ownTmpdir, "/tmp") && ownTmpdir != "/tmp" &&
        std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return isWithin(ownTmpdir, k.first); })) {
        reachable = makeDirectories(ownTmpdir, 0755) && ::chmod(ownTmpdir.c_str(), 01777) == 0;
    }
    if (!reachable) {
        ::umount2("/tmp", MNT_DETACH);
        return;
    }
    _ok = true;
}

OwnTmp::~OwnTmp()
{
    if (!_kept.empty()) {
        ::umount2(_kept.c_str(), MNT_DETACH);
        if (_savedTmpdir) {
            ::setenv("TMPDIR", _savedTmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    if (_ok) {
        ::umount2("/tmp", MNT_DETACH);  // the machine's /tmp again; the checkout's mounts on it go with it
    }
}

bool OwnTmp::readOnlyButTmpdir()
{
    const char* const keep = "/tmp/writable";
    if (!_ok || ::mkdir(keep, 0755) != 0 || ::mount(keep, keep, nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    _kept = keep;
    const char* tmpdir = ::getenv("TMPDIR");
    _savedTmpdir.reset(tmpdir ? new std::string(tmpdir) : nullptr);
    ::setenv("TMPDIR", keep, 1);
    return ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace vantrel_test
