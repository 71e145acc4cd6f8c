// Messages of the flash tools, through the device libraries' one diagnostics
// function: standard error and the host's log (standard output belongs to the
// host's responses).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vrqafwops/lib/flash_io.h"
#include "pelk/pelk_ul/pelk_diag.h"

// The length is measured on a copy because vsnprintf uses up its va_list, and args is still needed
// for the output below.
int report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list count;
    va_copy(count, args);
    const int n = vsnprintf(nullptr, 0, format, count);
    va_end(count);
    pelk_vdiag(stderr, format, args);
    va_end(args);
    return n;
}

void report_warn(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pelk_diag(stderr, "\n-W- %s %s", text, "\n");
}

// No size is passed in, so err_buff must have room for 1024 bytes.
void report_err(char* err_buff, const char* format, ...)
{
    enum { kErrBuffSize = 1024 };
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(err_buff, kErrBuffSize, format, args);
    va_end(args);
    // A text of 1023 characters or more gets its tail overwritten: "...\n" lands in bytes 1019 to
    // 1022 and the null in byte 1023.
    if (n >= kErrBuffSize - 1) {
        memcpy(err_buff + kErrBuffSize - 5, "...\n", 4);
        err_buff[kErrBuffSize - 1] = '\0';
    }
    pelk_diag(stderr, "-E- %s", err_buff);
}

int report_callback(int (*func)(char*), const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Without func the result is the full formatted length, which can exceed the 511 characters
    // kept in text.
    return func ? func(text) : n;
}

void report_repair_msg(const char* common_msg)
{
    pelk_diag(stderr, "\r%s OK         ", common_msg);
}
