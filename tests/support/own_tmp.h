// Gives this process, and every child and host it starts while the object
// lives, an empty /tmp of its own: a tmpfs (root's, mode 1777) in a mount
// namespace of this process, mount propagation private. A test that plants
// things in /tmp/selvark_lockfiles, or makes /tmp read-only, then touches
// nothing of the machine's /tmp nor the lock files of another test. Made
// before the test makes a thread; ok() is false where root cannot.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace vantrel_test {

class OwnTmp {
public:
    OwnTmp()
    {
        static const bool ownNamespace =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        _ok = ownNamespace && ::mount("vantrel-test-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    }
    ~OwnTmp()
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
            ::umount2("/tmp", MNT_DETACH);  // the machine's /tmp again
        }
    }
    OwnTmp(const OwnTmp&) = delete;
    OwnTmp& operator=(const OwnTmp&) = delete;

    bool ok() const { return _ok; }

    // Nothing more can be made in this /tmp from now on but in /tmp/writable,
    // which TMPDIR names while the object lives: a host root made afterwards
    // (files open for writing on /tmp itself would keep it writable).
    bool readOnlyButTmpdir()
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

private:
    bool _ok = false;
    std::string _kept;
    std::unique_ptr<std::string> _savedTmpdir;
};

}  // namespace vantrel_test
