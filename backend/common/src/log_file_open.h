// The log file's open at start-up, and how each way it fails is told.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "kivo_utils/kivo_made_modes.h"

namespace vantrel_ifc {

// The mode a new log file is made with: narrowed by the umask only, so that
// whatever the umask, neither the group nor others can write it.
constexpr mode_t kLogFileMode = kivo::kMadeFileMode;

// Opens the log `fileName` for appending, made when missing: only once its
// directory passes the host's trust rule, never through a link, and only a
// regular file of this process's user, with one name, that neither its group
// nor others can write. `opened` receives its status. Every failure throws
// (code 3) "Failed to create and open logger file <fileName>." followed by
// what is wrong and what to do: MCoreLoggerRefusedException when the rule
// refuses the name's place (its directory, or a directory above it),
// MCoreLoggerException otherwise.
int openLogFile(const std::string& fileName, struct stat* opened);

}  // namespace vantrel_ifc
