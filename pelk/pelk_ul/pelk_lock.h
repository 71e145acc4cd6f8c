// Per-function lock files serialising processes on one PCI function and one
// transport kind.
#ifndef VANTREL_PELK_LOCK_H
#define VANTREL_PELK_LOCK_H

#include <stddef.h>

#include "pelk/pelk_ul/pelk.h"

// Directory of the lock files: a real directory (not a link) of root's or
// this user's, sticky when others may write it (the host makes it so), that
// passes with its way up to "/" the trust rule of kivo_utils/kivo_path_trust.h.
extern const char* const PELK_LOCK_DIR;

// Room for a lock file's name: "<dir>/dddd:bb:dd.f_config" and its NUL.
#define PELK_LOCK_PATH_SIZE 64

// The lock file's name for a function and transport ("_config" for the
// configuration gateway, "_mem" otherwise); 0, or -1 when it does not fit.
int pelk_lock_file_path(char* path, size_t size, unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp);

// Opens (creating it when missing) the lock file of a function and transport.
// The descriptor; 0 after the warning "Warrning: Failed to create lockfile:
// ..." only when a call failed for a reason no other user can cause (a
// read-only file system, this process's descriptor or memory limits: EROFS,
// EMFILE, ENFILE, ENOMEM), and the access goes on without a lock; -1 with
// errno ENOLCK otherwise: a full /tmp (ENOSPC, EDQUOT), what stands at the
// directory's or the file's name or on their way when it could let another
// user part the locks (another user's directory or file, a link, anything but
// a regular file of this user with one name), a name that keeps changing
// through every try, or an error of a call that stays (a lease another
// process holds on the lock file, say: EWOULDBLOCK). pelk_lock_refusal()
// then tells what is wrong and what to do, and no access may go on. A lock
// file used is private to this user (one it makes is so from the open on;
// one it cannot narrow is used as it is).
int pelk_create_lock_file(unsigned domain, unsigned bus, unsigned dev, unsigned func, MType tp);

// Why this thread's last pelk_create_lock_file refused (an open that failed
// with ENOLCK): "<what> <is wrong>: <path>: <what to do>"; "" after one that
// did not refuse.
const char* pelk_lock_refusal(void);

// flock with retries; descriptor 0 stands for no lock and succeeds. 0 or -1.
int flock_int(int fdlock, int operation);

// For a handle that holds none of its locks: 1 when another process holds one
// of its lock files through as many attempts as flock_int makes, with that
// file's name in `path`; otherwise 0. Prints nothing, leaves errno.
int pelk_held_lock_file(mfile* mf, char* path, size_t size);

#endif
