// A full disk in a child process of the test: a limit on the size of the
// files this process writes (RLIMIT_FSIZE). With SIGXFSZ ignored, a write
// past it stops short, or fails with EFBIG, as on a file system that fills up.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Files of this process may grow to `bytes` from now on (RLIM_INFINITY: no limit).
inline void limitFileSize(rlim_t bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The size of the file at `path`; -1 when there is none.
inline off_t fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}
