// What another user can do to a file root made: a process of the user nobody,
// in no group of root's, tries it.
#pragma once

#include <string>

namespace vantrel_test {

// The user id and group id the other user runs as.
constexpr unsigned kNobodyId = 65534;

// 0 when nobody's process opens `path` with `flags` (a file made with O_CREAT
// gets mode 0600), else the errno of its open; -1 when the process could not
// become nobody or did not end within its bound (that fails the test).
int openErrorAsNobody(const std::string& path, int flags);

}  // namespace vantrel_test
