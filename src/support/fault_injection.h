// Test seam of the Linux file layer: makes chosen file operations fail with a
// chosen errno, so that retry and failure paths (files in use, access denied,
// a full disk) are tested for real where root can open anything.
//
// Linux back-end only (defined in the _posix files; the Windows tests use real
// sharing violations instead). Any thread; the rules are process-wide. When
// no rule is armed the file layer pays one atomic load per operation.
#pragma once

#include <string>

namespace zrk::fault {

enum class Op {
  open,    // every FileHandle open
  read,    // FileHandle::read
  write,   // FileHandle::write_all (each OS write call)
  flush,   // FileHandle::flush
  rename,  // move_file attempts and the log rotation
  unlink,  // delete_file attempts
  copy,    // copy_file
};

// The next count operations of kind op whose path contains path_part (empty:
// any path; for rename the target path) fail with errno_value, after the first
// `after` such operations went ahead (a disk that fills part way). A new rule
// for the same op replaces the old one. count < 0: fails until cleared.
void inject(Op op, int errno_value, int count, const std::string& path_part = {}, int after = 0);

// Removes every rule and resets the counters.
void clear();

// How many failures were delivered for op since the last clear().
int delivered(Op op);

// Used by the back-end: the errno to fail with, or 0 to go ahead.
int take(Op op, const std::string& path);

}  // namespace zrk::fault
