// A stand-in for a file system that lacks a rename that refuses to replace,
// and in its first mode hard links too: build/lib/libvantrel_nolink_fs.so,
// preloaded with LD_PRELOAD (after the emulator) into the program under test.
// It acts on the files directly in one directory, and only when that is named:
//
//   VANTREL_NOLINK_DIR=<dir>          the directory. In the mode "neither" (the
//                                     default), renameat2 with any flag fails
//                                     with EINVAL and link and linkat with
//                                     EPERM, as on FUSE FAT and exFAT (a USB
//                                     stick) and sshfs without its link option;
//                                     a plain rename works, as it does there.
//   VANTREL_NOLINK_MODE=link-only     only renameat2 with a flag fails; link and
//                                     linkat work, as on an NFS mount.
//   VANTREL_NOLINK_RENAME_ERRNO=<n>   the refused renameat2 fails with errno n
//                                     instead: ENOSYS is a kernel older than
//                                     3.15, which has no such call.
//   VANTREL_NOLINK_CLOSE_ERRNO=<n>    fclose of a stream open for writing on a
//                                     file in <dir> closes it, then fails with
//                                     errno n: a write lost at the close.
//   VANTREL_NOLINK_FSYNC_ERRNO=<n>    fsync and fdatasync of a file in <dir>
//                                     fail with errno n, the file left open: a
//                                     write lost on the disk.
//   VANTREL_NOLINK_SWAP_IN=<name>     right after an exclusive create (O_CREAT
//                                     and O_EXCL) of <dir>/<name> succeeds,
//                                     another file holding kSwappedInText is
//                                     renamed over it: the creator holds a file
//                                     that the name no longer leads to, as when
//                                     another process replaced it just then.
//   VANTREL_NOLINK_LOG=<file>         each refused or failed call appends a line
//                                     "<call> <name>" to <file>: the new name of
//                                     a rename or link; for an fclose, fsync or
//                                     fdatasync, "<dir>/<the file's name>".
//
// Every other call, and every call outside <dir>, goes to the C library as it
// is. The settings are read at each call; an unknown mode stops the program
// at its first link or linkat, the calls the mode decides, and so does a swap
// that cannot be made.
// A test of the host passes Settings::env() and the library
// (VANTREL_NOLINK_FS_LIBRARY) to DumpHost (tests/backend/plugins/dump_host.h);
// a test program that preloads it itself uses in_process.h.
#pragma once

#include <string>
#include <vector>

namespace nolink_fs {

const char* const kDirVar = "VANTREL_NOLINK_DIR";
const char* const kModeVar = "VANTREL_NOLINK_MODE";
const char* const kRenameErrnoVar = "VANTREL_NOLINK_RENAME_ERRNO";
const char* const kCloseErrnoVar = "VANTREL_NOLINK_CLOSE_ERRNO";
const char* const kFsyncErrnoVar = "VANTREL_NOLINK_FSYNC_ERRNO";
const char* const kSwapInVar = "VANTREL_NOLINK_SWAP_IN";
const char* const kLogVar = "VANTREL_NOLINK_LOG";
const char* const kAllVars[] = {kDirVar,        kModeVar,   kRenameErrnoVar, kCloseErrnoVar,
                                kFsyncErrnoVar, kSwapInVar, kLogVar};

// What the file swapped in under a freshly created name holds.
const char* const kSwappedInText = "swapped in by nolink_fs\n";

const char* const kNeither = "neither";
const char* const kLinkOnly = "link-only";

enum class Mode { Neither, LinkOnly };

struct Settings {
    std::string dir;
    Mode mode = Mode::Neither;
    int renameErrno = 0;  // 0: EINVAL
    int closeErrno = 0;   // 0: closes succeed
    int fsyncErrno = 0;   // 0: fsync and fdatasync succeed
    std::string swapIn;   // a file name in dir; empty: no swap
    std::string log;      // empty: no log

    // "NAME=value" for each setting given.
    std::vector<std::string> env() const
    {
        std::vector<std::string> out{std::string(kDirVar) + "=" + dir};
        if (mode == Mode::LinkOnly) {
            out.push_back(std::string(kModeVar) + "=" + kLinkOnly);
        }
        const struct {
            const char* var;
            int value;
        } errnos[] = {{kRenameErrnoVar, renameErrno}, {kCloseErrnoVar, closeErrno}, {kFsyncErrnoVar, fsyncErrno}};
        for (const auto& e : errnos) {
            if (e.value != 0) {
                out.push_back(std::string(e.var) + "=" + std::to_string(e.value));
            }
        }
        if (!swapIn.empty()) {
            out.push_back(std::string(kSwapInVar) + "=" + swapIn);
        }
        if (!log.empty()) {
            out.push_back(std::string(kLogVar) + "=" + log);
        }
        return out;
    }
};

}  // namespace nolink_fs
