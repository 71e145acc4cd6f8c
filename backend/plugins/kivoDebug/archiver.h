// Packing dump files into a gzip-compressed tar archive with the system's tar.
#pragma once

#include <string>
#include <vector>

namespace archiver {

// Runs tar directly (no shell; found through PATH) to write the archive of
// `names` (bare file names inside `dir`, in this order) to `archiveFd`. tar reads
// only the member list (on its standard input, however long), writes the archive to
// the descriptor, and inherits no other descriptor. tar makes no file of its own,
// so the host's umask, which it inherits, decides no mode: the archive's is
// that of the file the caller made.
// True when tar exits with status 0; otherwise false with the reason in `reason`.
bool packTgz(int archiveFd, const std::string& dir, const std::vector<std::string>& names, std::string& reason);

}  // namespace archiver
