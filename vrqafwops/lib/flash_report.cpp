// Messages of the flash tools. Standard output belongs to the host's
// responses, so these write to standard error.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vrqafwops/lib/flash_io.h"

int report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(stderr, format, args);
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
    fprintf(stderr, "\n-W- %s %s", text, "\n");
}

void report_err(char* err_buff, const char* format, ...)
{
    enum { kErrBuffSize = 1024 };
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(err_buff, kErrBuffSize, format, args);
    va_end(args);
    if (n >= kErrBuffSize - 1) {
        memcpy(err_buff + kErrBuffSize - 5, "...\n", 4);
        err_buff[kErrBuffSize - 1] = '\0';
    }
    fprintf(stderr, "-E- %s", err_buff);
}

int report_callback(int (*func)(char*), const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return func ? func(text) : n;
}

void report_repair_msg(const char* common_msg)
{
    fprintf(stderr, "\r%s OK         ", common_msg);
}
