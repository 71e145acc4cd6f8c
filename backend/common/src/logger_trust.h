// The names the logger takes, judged by the host's trust rule
// (kivo_utils/kivo_path_trust.h) before anything is read or written.
#pragma once

#include <string>

namespace vantrel_ifc {

// The properties file: MCoreLoggerRefusedException (code 3) naming it and what
// is wrong when it fails the rule; a file that is not there is
// MCoreLoggerException "%s file is invalid or does not exist.", as before.
void requireTrustedProperties(const std::string& fileName);

// The log file's name: the directory it is in, with its chain (the file itself
// is judged where it is opened). MCoreLoggerRefusedException when it fails,
// `groupDirectory` then naming the directory above the log's own refused only
// because its group can write it (where the log itself would pass), if that is
// what failed; a missing directory is MCoreLoggerException "Failed to create
// and open logger file %s.".
void requireTrustedLogPlace(const std::string& fileName, std::string& groupDirectory);

}  // namespace vantrel_ifc
