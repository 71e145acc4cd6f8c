// Appends text to a file so that the file holds all of it or none of it.
#pragma once

#include <string>

namespace vantrel_ifc {

// Appends `text` to the file open on fd (for appending, written by this
// caller alone). A write that fails or stops short, as on a full file system,
// is undone by cutting the file back to its length before: no part of the
// text stays. 0 on success, else the errno of the failed write.
int appendWhole(int fd, const std::string& text);

}  // namespace vantrel_ifc
