// A stand-in for a file system that has neither a rename that refuses to
// replace nor hard links, as FUSE FAT and exFAT (a USB stick) and sshfs without
// its link option are: build/lib/libvantrel_nolink_fs.so, preloaded with
// LD_PRELOAD (after the emulator) into the program under test. It acts on the
// files directly in one directory, and only when that is named:
//
//   VANTREL_NOLINK_DIR=<dir>        in <dir>, renameat2 with any flag fails
//                                   with EINVAL, link and linkat with EPERM;
//                                   a plain rename works, as it does there.
//   VANTREL_NOLINK_CLOSE_ERRNO=<n>  fclose of a stream open for writing on a
//                                   file in <dir> closes it, then fails with
//                                   errno n: a write lost at the close.
//   VANTREL_NOLINK_LOG=<file>       each refused call appends a line
//                                   "<call> <new name>" to <file>.
//
// Every other call, and every call outside <dir>, goes to the C library as it
// is. The settings are read at each call. A test of the host passes
// Settings::env() and the library (VANTREL_NOLINK_FS_LIBRARY) to DumpHost
// (tests/backend/plugins/dump_host.h).
#pragma once

#include <string>
#include <vector>

namespace nolink_fs {

const char* const kDirVar = "VANTREL_NOLINK_DIR";
const char* const kCloseErrnoVar = "VANTREL_NOLINK_CLOSE_ERRNO";
const char* const kLogVar = "VANTREL_NOLINK_LOG";

struct Settings {
    std::string dir;
    int closeErrno = 0;  // 0: closes succeed
    std::string log;     // empty: no log

    // "NAME=value" for each setting given.
    std::vector<std::string> env() const
    {
        std::vector<std::string> out{std::string(kDirVar) + "=" + dir};
        if (closeErrno != 0) {
            out.push_back(std::string(kCloseErrnoVar) + "=" + std::to_string(closeErrno));
        }
        if (!log.empty()) {
            out.push_back(std::string(kLogVar) + "=" + log);
        }
        return out;
    }
};

}  // namespace nolink_fs
