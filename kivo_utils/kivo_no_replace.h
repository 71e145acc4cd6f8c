// The one way a file made under a name of its own takes its final name
// without replacing what stands there, on every file system that can: for the
// dump files and the log's backups alike. Each caller keeps its own texts, and
// its own last resort where the file system has neither such a rename nor
// links.
#ifndef VANTREL_KIVO_NO_REPLACE_H
#define VANTREL_KIVO_NO_REPLACE_H

// What kivo_name_no_replace returns on a file system that has neither a
// rename that refuses to replace nor links (FUSE FAT and exFAT, sshfs
// without its link option): nothing was done.
#define KIVO_NAME_NO_LINKS (-1)

// Gives the file at `from` (relative to the directory `from_dir`, or
// AT_FDCWD) the name `to` (relative to `to_dir`), never replacing what
// stands at `to` nor following a link there: a rename that refuses to
// replace (renameat2 with RENAME_NOREPLACE); where the file system refuses
// such a rename (EINVAL, or ENOSYS before Linux 3.15: NFS, say), a second
// link, then the removal of `from`. A link that fails with EEXIST although
// `to` names the file (a reply lost on NFS) has named it. A process ended
// between the link and the removal leaves both names on the one file.
// 0 when `to` names the file; EEXIST when something else stands there,
// untouched, and `from` stays; KIVO_NAME_NO_LINKS as above; else the errno of
// the failure, `from` still named.
int kivo_name_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// Nonzero when `err`, the errno of a failed link or linkat, says the file
// system makes no second name for a file.
int kivo_links_refused(int err);

#endif
