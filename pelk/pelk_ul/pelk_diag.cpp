#include "pelk/pelk_ul/pelk_diag.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "kivo_utils/kivo_host_hooks.h"

void pelk_diag(FILE* stream, const char* fmt, ...)
{
    char line[4608];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // One locked write of the whole text, flushed at once, keeps it in one piece
    // between lines that other threads write to the same stream.
    flockfile(stream);
    fputs(line, stream);
    fflush(stream);
    funlockfile(stream);
    kivo_host_log_line(line);
}

void pelk_diag_errno(const char* what)
{
    int saved = errno;
    char buf[256];
    const char* text = strerror_r(saved, buf, sizeof(buf));
    pelk_diag(stderr, "%s: %s\n", what, text);
    errno = saved;
}
