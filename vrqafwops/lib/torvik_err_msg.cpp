/*
 * Formats printf-style messages into a heap buffer that the object owns and frees. The message
 * methods all go through set_from, which builds the new text completely before it replaces the old
 * one. A pointer obtained from err() is therefore valid only until the next message or err_clear.
 */
#include "vrqafwops/lib/torvik_err_msg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The error code keeps its value; only the text goes.
void TorvikErrMsg::err_clear()
{
    free(_err);
    _err = nullptr;
}

void TorvikErrMsg::set_from(const char* format, va_list args)
{
    size_t size = 1024;
    char* text = nullptr;
    for (;;) {
        char* grown = (char*)realloc(text, size);
        if (!grown) {
            free(text);
            return;  // keep the previous text rather than none
        }
        text = grown;
        va_list copy;
        va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int n = vsnprintf(text, size, format, copy);
#pragma GCC diagnostic pop
        va_end(copy);
        if (n < 0) {
            text[0] = '\0';
            break;
        }
        // A text of 3000 characters takes three rounds, with 1024, 2048 and 4096 bytes. Each round
        // needs its own copy of args.
        if ((size_t)n < size - 1) {
            break;
        }
        size *= 2;
    }
    // Freeing the old text only now lets a caller pass err() as an argument of the new message.
    free(_err);
    _err = text;
}

bool TorvikErrMsg::errmsg(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    set_from(format, args);
    va_end(args);
    return false;
}

bool TorvikErrMsg::errmsg(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    set_from(format, args);
    va_end(args);
    // The code is stored even when set_from ran out of memory and kept the previous text.
    _errCode = code;
    return false;
}

int TorvikErrMsg::errmsgWCode(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    set_from(format, args);
    va_end(args);
    _errCode = code;
    return code;
}

bool TorvikErrMsg::errmsgAdv(bool showAdv, const char* normalFmt, const char* advFmt, ...)
{
    char joined[1024];
    const char* format = normalFmt;
    if (showAdv) {
        snprintf(joined, sizeof joined, "%s %s", normalFmt, advFmt);
        format = joined;
    }
    va_list args;
    // Arguments for normalFmt must come first; without showAdv those for advFmt are simply left
    // unread.
    va_start(args, advFmt);
    set_from(format, args);
    va_end(args);
    return false;
}
