// A process of another user (or root's) that makes and removes a link at a
// name, then a directory, as fast as it can, until the object ends it: what
// a hostile local user does at a name root is about to open. Made before the
// test makes a thread (it forks).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

namespace vantrel_test {

class NameFlipper {
public:
    // Flips at `name` as `user` (0: root); it removes only what it made.
    NameFlipper(const std::string& name, uid_t user)
    {
        void* shared = ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return;
        }
        _rounds = static_cast<long*>(shared);
        _pid = ::fork();
        if (_pid == 0) {
            if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
                _exit(2);
            }
            for (;;) {
                if (::symlink("/tmp/elsewhere", name.c_str()) == 0) {
                    ::unlink(name.c_str());
                }
                if (::mkdir(name.c_str(), 0777) == 0) {
                    ::rmdir(name.c_str());
                }
                __atomic_add_fetch(_rounds, 1, __ATOMIC_RELAXED);
            }
        }
    }
    ~NameFlipper()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            reapChild(_pid, "the name flipper", std::chrono::seconds(10));
        }
        if (_rounds) {
            ::munmap(_rounds, sizeof(long));
        }
    }
    NameFlipper(const NameFlipper&) = delete;
    NameFlipper& operator=(const NameFlipper&) = delete;

    // Until it has made its first round; false when it never started.
    bool started() const
    {
        return _pid > 0 && waitFor([this] { return rounds() > 0; }, std::chrono::seconds(10));
    }
    long rounds() const { return _rounds ? __atomic_load_n(_rounds, __ATOMIC_RELAXED) : 0; }

private:
    long* _rounds = nullptr;
    pid_t _pid = -1;
};

}  // namespace vantrel_test
