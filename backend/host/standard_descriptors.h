// The three standard descriptors of the host.
#pragma once

// Gives /dev/null to each of descriptors 0, 1 and 2 that the host was started
// without (standard input read-only, the others write-only), as daemons do:
// otherwise the first file the host opens (its log, a report) would take the
// free slot and receive what is written to standard output or standard error.
// Called once at start, before anything is opened.
void claimStandardDescriptors();
