// The modes a root host makes its files and directories with. The umask can
// only narrow them, so whatever umask the host was started under, neither the
// group nor others can write what it makes, nor add names to a directory it
// makes; a tighter umask still narrows them as it would anything else.
#ifndef VANTREL_KIVO_MADE_MODES_H
#define VANTREL_KIVO_MADE_MODES_H

#include <sys/types.h>

namespace kivo {

// The log, job reports, dump files and their partial names, the work files of a dump.
constexpr mode_t kMadeFileMode = 0644;
// A directory made on a request (a dump command's createDir) or on the way to
// a name the host takes (kivo_make_trusted_directory).
constexpr mode_t kMadeDirectoryMode = 0755;

}  // namespace kivo

#endif
