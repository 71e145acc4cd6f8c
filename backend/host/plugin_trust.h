// A root host runs the code of every plugin it opens: it opens only a file that
// no other user can change or swap.
#pragma once

#include <string>

// The real path of the plugin file `libPath` (<search dir>/<module>/<module>.so),
// to be opened in its place, once it passes the host's one trust rule
// (kivo_utils/kivo_path_trust.h) as a file, and the directory it really lies
// in, the module directory and the search directory pass it as directories:
// those three are closed to others even when sticky; a sticky directory above
// them passes on the way. Throws MPluginCtxException (code 4) naming the first
// path that fails.
std::string trustedPluginPath(const std::string& libPath);
