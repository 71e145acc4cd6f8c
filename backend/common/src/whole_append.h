// Writes text whole: to a pipe, or appended to a file that then holds all of
// it or none of it.
#pragma once

#include <stddef.h>

#include <string>

namespace vantrel_ifc {

// Writes all of `text` to fd, going on after short writes and interruptions.
// 0 on success, else the errno of the failed write (ENOSPC for a write that
// took nothing). A caller with a pointer and a length, or one that must not
// allocate, calls the loop itself: kivo_write_whole (kivo_utils/kivo_write_whole.h).
int writeWhole(int fd, const std::string& text);

// Appends `size` bytes at `data` to the file open on fd for appending. A
// write that fails or stops short, as on a full file system, is undone by
// cutting the file back to where these bytes began: no part of them stays.
// 0 on success, else the errno of the failed write.
//
// The caller keeps every other writer of this process off the file for the
// call (a lock), and every writer of other processes that shares the file
// (the logger's lock across processes): where the bytes began is taken from
// the descriptor's offset after the first short write, so a whole write
// costs that one write and nothing more, and the rest of a short one lands
// right after its first piece. The file is cut only while it ends with these
// bytes: a line a process outside that lock appended after them is never
// cut. A caller that could not take that lock passes `mayCutBack` false:
// the piece then stays, since a line of another process may follow it.
// Allocates nothing.
int appendWhole(int fd, const void* data, size_t size, bool mayCutBack);
int appendWhole(int fd, const std::string& text);

}  // namespace vantrel_ifc
