/*
 * Classifies a file from its stat result, stopping at the first fault.
 */
#include "kivo_utils/kivo_own_file.h"

#include <unistd.h>

enum kivo_own_file_fault kivo_judge_own_file(const struct stat* st, mode_t closed_bits)
{
    if (!S_ISREG(st->st_mode))
        return KIVO_OWN_FILE_NOT_REGULAR;
    if (st->st_uid != geteuid())
        return KIVO_OWN_FILE_OTHER_OWNER;
    // A count of 0, a file unlinked while open, fails here too.
    if (st->st_nlink != 1)
        return KIVO_OWN_FILE_SECOND_NAME;
    // With closed bits 0022, mode 0644 passes and 0664 does not.
    if ((st->st_mode & closed_bits) != 0)
        return KIVO_OWN_FILE_OPEN_TO_OTHERS;
    return KIVO_OWN_FILE_OK;
}
