// Folders: listing one folder entry by entry (telling folders and links
// apart without following anything), canonical paths, creating folders,
// removing a folder tree without following links, the temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "files.hpp"
#include "result.hpp"

namespace kesu::platform {

// One entry of a folder listing, as the listing itself describes it; a link
// is never looked through, so a link to a folder is a link, not a folder.
struct DirectoryEntry {
  std::string name;  // the raw bytes of the name, not necessarily UTF-8
  bool is_folder = false;
  bool is_link = false;        // a symbolic link (on Windows: a name-surrogate reparse point)
  bool is_plain_file = false;  // a regular file; all three false when the kind is unknown
};

// An open folder listing; closed when the object ends. Movable.
class DirectoryListing {
 public:
  // Opens the folder at `path` for listing. With `follow_final_link` false, a
  // path whose last component is a link fails. Failure: the system's error
  // text (also when `path` is no folder).
  static Result<DirectoryListing> open(const std::string& path, bool follow_final_link = true);

  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  // The next entry in the order the system lists them ("." and ".." are left
  // out), or nothing at the end. Failure: the system's error text when the
  // next entries cannot be read.
  Result<std::optional<DirectoryEntry>> next();

 private:
#ifdef _WIN32
  DirectoryListing(std::intptr_t find, std::unique_ptr<char[]> found);
  std::intptr_t find_ = -1;  // the search's HANDLE; -1 once it has ended
  // The system's record of the entry found last, and whether next() has
  // handed it out yet.
  std::unique_ptr<char[]> found_;
  bool pending_ = false;
#else
  explicit DirectoryListing(int fd);
  int fd_ = -1;
  // Entries as the system hands them over, a batch at a time.
  std::unique_ptr<char[]> batch_;
  std::size_t batch_size_ = 0;
  std::size_t batch_at_ = 0;
#endif
};

// The absolute form of `path` with every link, "." and ".." resolved; the
// path must exist. On Windows the extended-length form ("\\?\C:\..."), so
// that paths under it may pass MAX_PATH. Failure: the system's error text.
Result<std::string> canonical_path(const std::string& path);

// Creates the folder `path` and its missing parents; an existing folder is
// fine. Failure: the system's error text (an existing non-folder gives "File
// exists").
Result<void> create_directories(const std::string& path);

// Creates the one folder `path`; its parent must exist. Failure: the system's
// error text (an existing entry of any kind gives "File exists").
Result<void> create_directory(const std::string& path);

// Removes the folder `path` with everything in it. No link is ever followed:
// a link inside is removed as a link, and a `path` that is itself a link
// fails ("Not a directory") with nothing removed. Stops at
// the first failure with the system's error text; what was removed before it
// stays removed.
Result<void> remove_tree(const std::string& path);

#ifndef _WIN32
// remove_tree for the entry `name` of the open folder `folder` (a
// descriptor, or AT_FDCWD).
Result<void> remove_tree_at(int folder, const std::string& name);

// remove_tree_at, but only when the folder `name` opens as `expected`: false,
// with nothing removed, when another folder stands there.
Result<bool> remove_tree_at_if(int folder, const std::string& name, const FileIdentity& expected);
#endif

// The system's folder for temporary files: $TMPDIR when it is set and not
// empty, else "/tmp"; on Windows GetTempPathW's folder without the final
// separator.
std::string temporary_directory();

}  // namespace kesu::platform
