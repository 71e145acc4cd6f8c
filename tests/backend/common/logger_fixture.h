// What the logger's tests share: the properties file, the log read back as
// lines, and the ways a thread ends while it logs.
#pragma once

#include <pthread.h>

#include <sstream>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include "tests/backend/common/temp_dir.h"

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Writes the properties file and returns its path.
inline std::string properties(const TempDir& dir, const std::string& body)
{
    std::string path = dir / "vantrel_logging.properties";
    writeFile(path, body);
    return path;
}

// A log file in a fresh directory, and the properties that name it.
struct LogInTempDir {
    TempDir dir;
    std::string log = dir / "vantrel.log";
    std::string props = properties(dir, "filename = " + log + "\n");
};

// Where a cancelled thread ends. The forced unwind leaves its frames without
// their epilogues: their stack poisoning is cleared first, as the sanitizer
// does for a throw.
inline void cancellationPoint()
{
#ifdef __SANITIZE_ADDRESS__
    __asan_handle_no_return();
#endif
    pthread_testcancel();
}

// Loads the unwinder that ends a thread early (pthread_exit, a cancellation)
// by ending a thread so outside any signal handler: a thread ended later from
// inside one then loads nothing there.
inline void loadUnwinder()
{
    pthread_t warmUp;
    pthread_create(
        &warmUp, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr);
    pthread_join(warmUp, nullptr);
}
