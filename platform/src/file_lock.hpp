// An exclusive, non-blocking lock on a whole file, held for as long as the
// file stays open (flock, on Windows LockFileEx). Two opens of one file exclude each other also
// within one process (the lock belongs to the open file, not to the process).
#pragma once

#include <string>

#include "files.hpp"
#include "result.hpp"

namespace kesu::platform {

// An open lock file; closing it (ending the object) releases its lock, and so
// does the end of the process. Movable.
class FileLock {
 public:
  // Opens `path` for reading and writing, creating it when it is missing and
  // never truncating it. With `follow_final_link` false, a path whose last
  // component is a symbolic link (on Windows: a name-surrogate reparse point)
  // fails with the text of ELOOP, and nothing is created where a dangling one
  // points. Failure: the system's error text.
  static Result<FileLock> open(const std::string& path, bool follow_final_link = true);
#ifndef _WIN32
  // open of the file `name` of the open folder `folder`, never following a
  // link at `name` (ELOOP's text for one), so a folder swapped for a link
  // after it was opened never takes the file.
  static Result<FileLock> open_at(int folder, const std::string& name);
#endif

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the exclusive lock without waiting. Failure: the system's error
  // text, also when another open of the file holds the lock.
  Result<void> try_lock_exclusive();

 private:
  explicit FileLock(NativeFile fd) : fd_(fd) {}
  NativeFile fd_ = -1;
};

}  // namespace kesu::platform
