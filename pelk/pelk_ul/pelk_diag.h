// Diagnostics of the device access library. Each message is written as one
// whole line in one call, so on standard output it falls between the host's
// response lines and never inside one.
#ifndef VANTREL_PELK_DIAG_H
#define VANTREL_PELK_DIAG_H

#include <stdio.h>

void pelk_diag(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "<what>: <system error text>" on standard error, like perror.
void pelk_diag_errno(const char* what);

#endif
