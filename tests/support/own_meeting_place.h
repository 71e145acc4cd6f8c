// Gives this process, and every child and host it starts from then on, the
// places where hosts meet to take the log's lock of its own: new IPC and
// mount namespaces, mount propagation private, and an empty tmpfs over /run
// (root's, mode 0755, with /run/user). A test that holds, breaks or kills a
// holder of the lock, or plants something where hosts meet, then touches
// nothing of the machine's own meeting point, nor stalls a host of another
// test. Called before the test makes a thread; false where root cannot.
// Nothing of the machine's /run stays reachable: a checkout or build there
// (a place for the system's runtime files, not for clones) is hidden from
// the hosts such a test starts.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace vantrel_test {

inline bool ownMeetingPlace()
{
    static const bool own = ::unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                            ::mount("vantrel-test-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 &&
                            ::mkdir("/run/user", 0755) == 0;
    return own;
}

}  // namespace vantrel_test
