// An open folder, and the files and folders in it made, opened, renamed,
// removed and synced relative to it. A folder below it is opened without
// following a link, so another process that swaps a folder for a link
// meanwhile never leads a write out of the tree: what was opened stays what
// is written in. On Windows the folder is held open without delete sharing,
// which keeps its name from being renamed or removed while it is open, and
// the names inside are reached through its path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_lock.hpp"
#include "files.hpp"
#include "result.hpp"

namespace kesu::platform {

// Who a new folder lets in: kEveryone, what the process's umask leaves of
// mode 0777; kOwnerOnly, mode 0700 (less the umask). On Windows a new folder
// takes the access list of its parent either way.
enum class FolderAccess { kEveryone, kOwnerOnly };

// Who may reach and change an open folder: whether the process's effective
// user owns it, and whether its mode gives its group or others any
// permission, or the permission to write (to make, rename or remove entries
// in it); an access list's named entries show in the group bits. On
// Windows, where access lists decide, nothing is read: all say a private
// folder of the caller's.
struct FolderOwnership {
  bool owned_by_caller = false;
  bool open_to_others = false;
  bool writable_by_others = false;
};

class Folder {
 public:
  // Opens the folder `path` as the caller names it (links in it followed;
  // without `follow_final_link` a link at its end fails). Failure: the
  // system's error text ("Not a directory" for a file, and on Linux for a
  // link not followed).
  static Result<Folder> open(const std::string& path, bool follow_final_link = true);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // The path the folder was opened by (for readers that take a path).
  const std::string& path() const { return path_; }
  // The path of `name` in this folder.
  std::string path_of(std::string_view name) const;

  // Opens the folder `name` in this one, never following a link. Failure:
  // the system's error text: "Too many levels of symbolic links" for a link,
  // "Not a directory" for a file.
  Result<Folder> open_folder(std::string_view name) const;

  // Opens the folder `name`, made first with `access` when missing (an
  // existing folder is fine, whatever its mode; a link there fails as
  // open_folder says). Failure: the system's error text.
  Result<Folder> make_folder(std::string_view name,
                             FolderAccess access = FolderAccess::kEveryone) const;

  // Makes the new folder `name` with `access`. Failure: the system's error
  // text ("File exists" for any entry already there).
  Result<void> create_folder(std::string_view name,
                             FolderAccess access = FolderAccess::kEveryone) const;

  // Opens the file `name` in this folder for reading, never following a
  // link (ReadOnlyFile::open without following the final link). Failure: the
  // system's error text.
  Result<ReadOnlyFile> open_file(std::string_view name) const;

  // Opens the lock file `name` in this folder for reading and writing,
  // creating it when missing and never truncating it, never following a
  // link at the name (FileLock::open without following the final link).
  // Failure: the system's error text ("Too many levels of symbolic links"
  // for a link).
  Result<FileLock> open_lock_file(std::string_view name) const;

  // The metadata of the entry `name` itself (a link is kSymlink). Failure:
  // the system's error text ("No such file or directory" when missing).
  Result<FileStatus> entry_status(std::string_view name) const;

  // What `name` is, the entry itself (a link is kSymlink); nothing when it
  // does not exist. Failure: the system's error text.
  Result<std::optional<FileKind>> entry_kind(std::string_view name) const;

  // Removes the file or link `name`: true when removed, false when there was
  // nothing. Failure: the system's error text ("Is a directory" for a folder).
  Result<bool> remove_file(std::string_view name) const;

  // Removes the folder `name` with everything in it, never following a link
  // (a `name` that is a link fails with "Not a directory", nothing removed).
  // Failure: the system's error text.
  Result<void> remove_tree(std::string_view name) const;

  // remove_tree, but only when the folder `name` is `expected`: false, with
  // nothing removed, when another folder stands there. Failure: as
  // remove_tree's.
  Result<bool> remove_tree_if(std::string_view name, const FileIdentity& expected) const;

  // The identity of the open folder. Failure: the system's error text.
  Result<FileIdentity> identity() const;

  // Who may change the open folder (see FolderOwnership). Failure: the
  // system's error text.
  Result<FolderOwnership> ownership() const;

  // Gives the open folder the mode a new folder with `access` gets; the
  // caller must own it. Nothing changes on Windows. Failure: the system's
  // error text.
  Result<void> set_access(FolderAccess access) const;

  // Takes the permission to write (to make, rename or remove entries) from
  // the open folder's group and others, the rest of its mode kept; the
  // caller must own it. Nothing changes on Windows. Failure: the system's
  // error text.
  Result<void> take_write_from_others() const;

  // Whether the open folder holds no entry. Failure: the system's error
  // text.
  Result<bool> is_empty() const;

  // Renames `name` to `to_name` in `to`, replacing a file there in one step.
  // Failure: the system's error text.
  Result<void> rename(std::string_view name, const Folder& to, std::string_view to_name) const;

  // Waits until the folder's entries are on the storage device (a file
  // system that cannot sync a folder counts as done; so does Windows, where
  // renames write through). Failure: the system's error text.
  Result<void> sync() const;

  // Makes the file `name` afresh for writing: whatever stands at the name is
  // removed, never followed, then the file is created exclusively without
  // following a link. Gives the open file; the caller closes it. Failure: the
  // system's error text ("Is a directory" for a folder in the way).
  Result<NativeFile> create_fresh_file(std::string_view name) const;

 private:
  Folder(std::string path, NativeFile handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  NativeFile handle_ = -1;
};

}  // namespace kesu::platform
