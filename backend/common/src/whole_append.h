// Writes text whole: to a pipe, or appended to a file that then holds all of
// it or none of it.
#pragma once

#include <string>

namespace vantrel_ifc {

// Writes all of `text` to fd, going on after short writes and interruptions.
// 0 on success, else the errno of the failed write (ENOSPC for a write that
// took nothing). A caller with a pointer and a length, or one that must not
// allocate, calls the loop itself: kivo_write_whole (kivo_utils/kivo_write_whole.h).
int writeWhole(int fd, const std::string& text);

// Appends `text` to the file open on fd (for appending, written by this
// caller alone). A write that fails or stops short, as on a full file system,
// is undone by cutting the file back to its length before: no part of the
// text stays. 0 on success, else the errno of the failed write.
int appendWhole(int fd, const std::string& text);

}  // namespace vantrel_ifc
