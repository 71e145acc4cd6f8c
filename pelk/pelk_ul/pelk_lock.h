// Per-function lock files serialising processes on one PCI function and one
// transport kind.
#ifndef VANTREL_PELK_LOCK_H
#define VANTREL_PELK_LOCK_H

#include "pelk/pelk_ul/pelk.h"

// Directory of the lock files; it must be a real directory owned by this user
// and writable by nobody else.
extern const char* const PELK_LOCK_DIR;

// Opens (creating it when missing) the lock file of a function and transport;
// the descriptor, or 0 after a warning when no lock is possible.
int pelk_create_lock_file(unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp);

// flock with retries; descriptor 0 stands for no lock and succeeds. 0 or -1.
int flock_int(int fdlock, int operation);

#endif
