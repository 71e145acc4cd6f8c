// The one judgement of whether users other than its owner can change a file or
// directory: the host's trust rule (kivo_path_trust.h) asks it of every name on
// the way to what it takes (as root, refusing what another user could swap).
#ifndef VANTREL_KIVO_OTHERS_WRITE_H
#define VANTREL_KIVO_OTHERS_WRITE_H

#include <sys/stat.h>

// True when the group or others may write the file with status `st`: a
// group-writable file counts as writable by others, since the owner does not
// decide who joins the group.
bool kivo_writable_by_others(const struct stat* st);

// True when others, or a group other than root's, may write the directory
// with status `st`: only root decides who is in root's group (gid 0), so a
// directory writable by that group gives nobody else a name in it.
bool kivo_directory_writable_by_others(const struct stat* st);

#endif
