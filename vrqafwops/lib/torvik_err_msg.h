// Last-error holder of the flash I/O classes: a formatted text and a code.
#ifndef VANTREL_VRQAFWOPS_TORVIK_ERR_MSG_H
#define VANTREL_VRQAFWOPS_TORVIK_ERR_MSG_H

#include <stdarg.h>

class TorvikErrMsg {
public:
    TorvikErrMsg() : _err(nullptr), _errCode(0) {}
    ~TorvikErrMsg() { err_clear(); }
    TorvikErrMsg(const TorvikErrMsg&) = delete;
    TorvikErrMsg& operator=(const TorvikErrMsg&) = delete;

    const char* err() const { return _err; }
    int getErrorCode() const { return _errCode; }
    void err_clear();

    // Each replaces the text with a newly formatted one and returns false
    // (errmsgWCode returns the code).
    bool errmsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool errmsg(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int errmsgWCode(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // With showAdv the text is normalFmt, one blank and advFmt, formatted together.
    bool errmsgAdv(bool showAdv, const char* normalFmt, const char* advFmt, ...);

protected:
    char* _err;
    int _errCode;

private:
    void set_from(const char* format, va_list args);
};

#endif
