// The stand-in file system's settings (nolink_fs.h) in this very program, for
// a test program that preloads the stand-in itself: set while this lives.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/nolink_fs/nolink_fs.h"

namespace nolink_fs {

class InProcess {
public:
    explicit InProcess(const Settings& s)
    {
        for (const std::string& e : s.env()) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    ~InProcess()
    {
        for (const char* name : kAllVars) {
            unsetenv(name);
        }
    }
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;
};

}  // namespace nolink_fs
