// The one judgement of a file a root host keeps for itself by a name in a
// place others may reach (the log, the device lock files, the log lock's
// meeting point): a regular file of this process's user (the effective user
// id), known by this one name, that nobody else can change. Each caller keeps
// its own texts and what it does about a fault; this says which fault it is.
#ifndef VANTREL_KIVO_OWN_FILE_H
#define VANTREL_KIVO_OWN_FILE_H

#include <sys/stat.h>

enum kivo_own_file_fault {
    KIVO_OWN_FILE_OK = 0,
    KIVO_OWN_FILE_NOT_REGULAR,     // a link, directory, FIFO, device or socket
    KIVO_OWN_FILE_OTHER_OWNER,     // another user's
    KIVO_OWN_FILE_SECOND_NAME,     // more than one hard link: reachable by a name we do not judge
    KIVO_OWN_FILE_OPEN_TO_OTHERS,  // some of `closed_bits` are set
};

// The first fault of the file with status `st`, in the order above; `closed_bits`
// are the permission bits others must not have: S_IWGRP | S_IWOTH where
// reading is harmless, S_IRWXG | S_IRWXO where any access is, 0 where the
// caller narrows the mode itself.
enum kivo_own_file_fault kivo_judge_own_file(const struct stat* st, mode_t closed_bits);

#endif
