/*
 * Reads write access off a stat result's mode bits and group.
 */
#include "kivo_utils/kivo_others_write.h"

bool kivo_writable_by_others(const struct stat* st)
{
    return (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool kivo_directory_writable_by_others(const struct stat* st)
{
    // Mode 0775 gives false for gid 0 but true for gid 50.
    return (st->st_mode & S_IWOTH) != 0 || ((st->st_mode & S_IWGRP) != 0 && st->st_gid != 0);
}
