// A root host runs the code of every plugin it opens: it opens only a file that
// no other user can change or swap.
#pragma once

#include <string>

// The real path of the plugin file `libPath` (<search dir>/<module>/<module>.so),
// to be opened in its place, once nobody but root and this process's user can
// change what it holds:
//  - the file, its real directory, the real module directory and the real
//    search directory (the two directories above `libPath`) are owned by root
//    or this user and writable by neither group nor others;
//  - every directory above them up to "/" is owned the same way and writable
//    by nobody else unless it is sticky (as /tmp is), where others cannot
//    rename or remove what is not theirs.
// Symbolic links are judged by what they lead to. Throws MPluginCtxException
// (code 4) naming the first path that fails.
std::string trustedPluginPath(const std::string& libPath);
