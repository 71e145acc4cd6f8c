#include "pelk/pelk_ul/pelk_diag.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kivo_utils/kivo_host_hooks.h"

namespace {

// The host's log takes one line per call and stamps each: a text of several
// lines ("\n-W- ...") goes line by line, without its line feeds, empty lines
// not at all.
void hand_to_host_log(char* text)
{
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        if (!end) {
            kivo_host_log_line(line);
            return;
        }
        if (end != line) {
            *end = '\0';
            kivo_host_log_line(line);
            *end = '\n';
        }
        line = end + 1;
    }
}

void emit(FILE* stream, char* text)
{
    // One locked write of the whole text, flushed at once, keeps it in one piece
    // between lines that other threads write to the same stream.
    flockfile(stream);
    fputs(text, stream);
    fflush(stream);
    funlockfile(stream);
    hand_to_host_log(text);
}

}  // namespace

void pelk_vdiag(FILE* stream, const char* fmt, va_list ap)
{
    char line[4608];
    line[0] = '\0';
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(line, sizeof(line), fmt, ap);
    // A longer text (a path, a register description) is formatted again on the
    // heap rather than cut; only when that fails does the cut text go out.
    char* whole = nullptr;
    if (n >= (int)sizeof(line) && (whole = static_cast<char*>(malloc((size_t)n + 1))) != nullptr)
        vsnprintf(whole, (size_t)n + 1, fmt, again);
    va_end(again);
    emit(stream, whole ? whole : line);
    free(whole);
}

void pelk_diag(FILE* stream, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pelk_vdiag(stream, fmt, ap);
    va_end(ap);
}

void pelk_diag_errno(const char* what)
{
    int saved = errno;
    char buf[256];
    const char* text = strerror_r(saved, buf, sizeof(buf));
    pelk_diag(stderr, "%s: %s\n", what, text);
    errno = saved;
}
