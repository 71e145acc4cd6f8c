// Diagnostics of the device access library. Each message is written as one
// whole line in one call and also handed to the host's log when the library
// runs inside the host. Standard output belongs to the host's responses: write
// diagnostics to standard error.
#ifndef VANTREL_PELK_DIAG_H
#define VANTREL_PELK_DIAG_H

#include <stdio.h>

void pelk_diag(FILE* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "<what>: <system error text>" on standard error, like perror.
void pelk_diag_errno(const char* what);

#endif
