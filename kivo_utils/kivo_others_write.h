// The one judgement of whether users other than its owner can change a file or
// directory: the device layer asks it of its lock directory, and the host's
// trust rule (kivo_path_trust.h) of every name on the way to what it takes
// (both as root, both refusing what another user could swap).
#ifndef VANTREL_KIVO_OTHERS_WRITE_H
#define VANTREL_KIVO_OTHERS_WRITE_H

#include <sys/stat.h>

// True when the group or others may write the file with status `st`: a
// group-writable file counts as writable by others, since the owner does not
// decide who joins the group.
bool kivo_writable_by_others(const struct stat* st);

#endif
