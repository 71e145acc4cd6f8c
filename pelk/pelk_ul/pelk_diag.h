// Diagnostics of the device libraries (device access, flash, register
// databases, dump engine): the one way their messages leave. Each message is
// written as one whole text in one call and also handed to the host's log when
// the library runs inside the host. Standard output belongs to the host's
// responses: write diagnostics to standard error.
#ifndef VANTREL_PELK_DIAG_H
#define VANTREL_PELK_DIAG_H

#include <stdarg.h>
#include <stdio.h>

void pelk_diag(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void pelk_vdiag(FILE* stream, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// "<what>: <system error text>" on standard error, like perror.
void pelk_diag_errno(const char* what);

#endif
