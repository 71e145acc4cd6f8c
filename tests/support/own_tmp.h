// Gives this process, and every child and host it starts while the object
// lives, an empty /tmp of its own: a tmpfs (root's, mode 1777, and the
// caller's extra options, e.g. "nr_inodes=64") in a mount namespace of this
// process, mount propagation private. A test that plants things in
// /tmp/selvark_lockfiles, or makes /tmp read-only, then touches nothing of the
// machine's /tmp nor the lock files of another test. Made before the test
// makes a thread; ok() is false where root cannot.
//
// A checkout or build folder under /tmp stays where it was: its directory is
// bind-mounted (with the mounts below it) at its own name, and at its real
// name where a link leads there, in the new /tmp, on directories made for it
// (root's, 0755). Each of these costs one inode of the tmpfs, taken before
// the test makes anything, so a test that fills the inodes up still fills
// them; what lies in the kept directories is not on the tmpfs. A TMPDIR under
// /tmp that is not in the checkout is made anew there, empty (mode 1777, as
// /tmp's). Linked by vantrel_own_tmp (the host harness links it).
#pragma once

#include <memory>
#include <string>

namespace vantrel_test {

class OwnTmp {
public:
    explicit OwnTmp(const char* extraTmpfsOptions = nullptr);
    ~OwnTmp();
    OwnTmp(const OwnTmp&) = delete;
    OwnTmp& operator=(const OwnTmp&) = delete;

    bool ok() const { return _ok; }

    // Nothing more can be made in this /tmp from now on but in /tmp/writable,
    // which TMPDIR names while the object lives: a host root made afterwards
    // (files open for writing on /tmp itself would keep it writable). The
    // kept checkout stays writable: its mounts are its own.
    bool readOnlyButTmpdir();

private:
    bool _ok = false;
    std::string _kept;
    std::unique_ptr<std::string> _savedTmpdir;
};

}  // namespace vantrel_test
