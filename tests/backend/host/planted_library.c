/* A stand-in for a library a program needs, copied under that library's name
 * where no program may look for it. Loaded, it leaves the empty file
 * "<the path it was loaded by>.loaded" beside itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void)
{
    Dl_info info;
    if (!dladdr((const void*)&markLoaded, &info) || !info.dli_fname)
        return;
    char mark[4096];
    const int n = snprintf(mark, sizeof mark, "%s.loaded", info.dli_fname);
    if (n < 0 || (size_t)n >= sizeof mark)
        return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
