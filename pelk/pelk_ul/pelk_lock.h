// Per-function lock files serialising processes on one PCI function and one
// transport kind.
#ifndef VANTREL_PELK_LOCK_H
#define VANTREL_PELK_LOCK_H

#include <stddef.h>

#include "pelk/pelk_ul/pelk.h"

// Directory of the lock files; it must be a real directory owned by this user,
// and pass with its way up to "/" the trust rule of kivo_utils/kivo_path_trust.h.
extern const char* const PELK_LOCK_DIR;

// Room for a lock file's name: "<dir>/dddd:bb:dd.f_config" and its NUL.
#define PELK_LOCK_PATH_SIZE 64

// The lock file's name for a function and transport ("_config" for the
// configuration gateway, "_mem" otherwise); 0, or -1 when it does not fit.
int pelk_lock_file_path(char* path, size_t size, unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp);

// Opens (creating it when missing) the lock file of a function and transport;
// the descriptor, or 0 after a warning when no lock is possible. Only a regular
// file of this user with one name is used, and it is made private to this user
// (a file it makes is private from the open on).
int pelk_create_lock_file(unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp);

// flock with retries; descriptor 0 stands for no lock and succeeds. 0 or -1.
int flock_int(int fdlock, int operation);

// For a handle that holds none of its locks: 1 when another process holds one
// of its lock files through as many attempts as flock_int makes, with that
// file's name in `path`; otherwise 0. Prints nothing, leaves errno.
int pelk_held_lock_file(mfile* mf, char* path, size_t size);

#endif
