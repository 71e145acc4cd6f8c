// The one rule by which a root host takes a file or directory by a name that
// another user could have made first (its configuration, the logger's
// properties and log, the work and report directories, the register lists,
// the plugins, the device lock directory). A name passes when nobody but root
// and this process's user can change what it leads to:
//  - every directory on the way, from "/" down, and the name itself are owned
//    by root or this process's user (the effective user id);
//  - none of them is writable by others, nor by a group other than root's
//    (gid 0: only root decides who is in it); a file not by its group at all.
//    A directory on the way that is sticky (as /tmp is) may be open to
//    others: there they can neither rename nor remove the next name, which is
//    root's or this user's. For the log (KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE)
//    the directory it is directly in, and only that one, may also be writable
//    by its group, whatever the group, but not by others (/var/log of a log
//    daemon's group): there no file is opened through a link at its name,
//    made but new (O_EXCL, or linked, which replaces nothing), or taken
//    before it is checked once opened. A directory above it that a
//    group other than root's can write is refused: a member of that group
//    could rename the next directory away and put one of theirs in its place
//    between the judging and the open;
//  - a symbolic link on the way is followed only when root or this user made
//    it (its target is then judged the same way), at most 40 of them;
//  - the name leads to the kind expected: a regular file or a directory.
// The refusal text names the path with what it is and what is wrong with it,
// e.g. "log file is owned by another user: /tmp/x/vantrel.log", "log
// directory is reached through a link of another user: /tmp/x/logs".
#ifndef VANTREL_KIVO_PATH_TRUST_H
#define VANTREL_KIVO_PATH_TRUST_H

#include <stddef.h>

enum kivo_trust_status {
    KIVO_TRUST_OK = 0,
    KIVO_TRUST_REFUSED = 1,  // the reason says what is wrong, with which path
    KIVO_TRUST_MISSING = 2,  // a name on the way does not exist; everything before it passed
};

enum kivo_path_kind {
    KIVO_PATH_FILE,
    KIVO_PATH_DIRECTORY,
};

// How the refusals call the name and the directories on its way, such as
// {"register list", "register list directory"}.
struct kivo_trust_names {
    const char* name;
    const char* directory;
};

// How open a directory on the way to the name may be.
enum kivo_trust_way {
    KIVO_WAY_STICKY,  // open to others only when sticky
    // The same, and the file's own directory (not one above it) may also be
    // writable by its group, not by others: the log's
    KIVO_WAY_STICKY_OR_GROUP_AT_THE_FILE,
};

// Largest reason text and resolved path the callers keep, terminator included.
#define KIVO_TRUST_TEXT_MAX 1200

// Judges `path` (relative to the working directory when not absolute).
// `reason` (may be null) receives the refusal or "<name> does not exist:
// <path>" (with <directory> for a directory on the way), cut short with "..."
// when it does not fit; `resolved` (may be null) receives, on success, the
// path it leads to without links, to be opened in its place. Both hold `size`
// bytes: a resolved path that does not fit is never handed back cut, but
// refused ("<name> path is too long ...").
enum kivo_trust_status kivo_judge_path(const char* path, enum kivo_path_kind kind, const struct kivo_trust_names* names,
                                       char* reason, char* resolved, size_t size);

// As kivo_judge_path for a directory, with no directory on the way open to
// others, sticky or not, and no link on the way: a place where this user's
// own processes meet, at a name that must not be one another user could have
// made first (which would keep them apart). A missing name is MISSING.
enum kivo_trust_status kivo_judge_closed_directory(const char* path, const struct kivo_trust_names* names, char* reason,
                                                   size_t size);

// A file the caller is about to create or open for writing itself, refusing a
// link and checking what it opened (O_NOFOLLOW, its owner): the directory it
// goes into, as open as `way` lets it be, and its chain as directories on the
// way (open to others only when sticky); the last name is not looked at. A
// missing directory on the way is MISSING.
enum kivo_trust_status kivo_judge_file_place(const char* path, enum kivo_trust_way way,
                                             const struct kivo_trust_names* names, char* reason, size_t size);

// As kivo_judge_file_place; and when `way` lets the file's own directory be
// writable by its group, and what is refused is a directory above it that only
// its group (and root or this user), not others, can write, `groupDirectory`
// (may be null; `size` bytes) receives that directory, where the file itself
// would pass; otherwise "" (also when the path does not fit).
enum kivo_trust_status kivo_judge_file_place_naming_group_directory(const char* path, enum kivo_trust_way way,
                                                                    const struct kivo_trust_names* names, char* reason,
                                                                    char* groupDirectory, size_t size);

// The directory `path`, made when missing with each missing parent, one at a
// time, mode 0755 narrowed by the umask: the nearest existing directory and its
// chain are judged first, and every step again once made (or once found made
// by someone else meanwhile). OK only when the whole path then passes as a
// directory; a failure to make one is REFUSED with "<name> cannot be made:
// <path>: <system error>" (<directory> for one on the way).
enum kivo_trust_status kivo_make_trusted_directory(const char* path, const struct kivo_trust_names* names, char* reason,
                                                   size_t size);

#endif
