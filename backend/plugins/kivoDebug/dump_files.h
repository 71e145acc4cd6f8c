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

// Creates `path` for writing, never following a link and never opening a file that
// exists; when the name is taken, tries "<stem>_1.<ext>", "<stem>_2.<ext>", ... and
// updates `path`. Returns the descriptor (close-on-exec), or -1 with errno set.
int createExclusive(std::string& path);

}  // namespace dump_files
