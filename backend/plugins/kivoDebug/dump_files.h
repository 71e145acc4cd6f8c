// Naming and creating the files a dump command writes into its dump directory.
#pragma once

#include <string>

namespace dump_files {

// The device identifier as it appears in a file name: ':' becomes '-', and every
// other byte outside [A-Za-z0-9._-] becomes '_', so no identifier can name a file
// outside the dump directory.
std::string identifierForFileName(const std::string& devUid);

// The local time now as "YYYYmmdd-HHMMSS.mmm.<ext>", or "NA" when the local time
// cannot be had (then without milliseconds and extension).
std::string timeStampAndExtension(const std::string& ext);

// Creates `path` for writing with mode kivo::kMadeFileMode (0644, narrowed by
// the umask only), never following a link and never opening a file that
// exists; when the name is taken, tries "<stem>_1.<ext>", "<stem>_2.<ext>", ... and
// updates `path`. Returns the descriptor (close-on-exec), or -1 with errno set.
int createExclusive(std::string& path);

// What a file being written is called until it is whole: "<path>.partial".
std::string partialName(const std::string& path);

// Creates partialName(path) as createExclusive does, choosing `path` so that
// neither it nor its partial name is taken ("<stem>_1.<ext>", ... when one is),
// and updates `path` to the final name. Returns the descriptor, or -1 with errno.
int createPartial(std::string& path);

// Gives the whole file partialName(path) its final name `path`, never replacing
// a file of that name: a rename that refuses to replace, else a second link;
// where the file system has neither, an empty file of its own claims the name
// and the partial file is renamed over it. 0, or the errno of the failure
// (EEXIST when the name is taken; the partial file stays).
int publishPartial(const std::string& path);

}  // namespace dump_files
