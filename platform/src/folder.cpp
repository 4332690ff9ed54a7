/*
 * Works on an open folder through its descriptor on systems other than Windows. Operations on
 * entries pass handle_ and a bare name to the *at system calls, so renaming the folder meanwhile
 * does not redirect them; path_ is only text for callers and for naming subfolders. A Folder owns
 * its descriptor, and a moved-from one holds -1. Failures carry the text of errno, which has to be
 * read before another system call can change it.
 */
#include "folder.hpp"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.hpp"
#include "directory.hpp"

namespace kesu::platform {

namespace {

// O_DIRECTORY makes the open itself refuse anything but a folder, and O_CLOEXEC keeps the
// descriptor out of programs this process starts.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// `mode` counts only when `flags` has O_CREAT, and the umask is taken off it.
Result<int> open_at(int folder, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  return fd;
}

// Opens the folder `name` of `folder` without following a link at its end.
// A link fails with ELOOP's text, which Linux gives only without O_DIRECTORY.
Result<int> open_folder_at(int folder, const std::string& name) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  // Saved first, since fstatat may overwrite errno. When that look fails too, the open's own error
  // is the one reported.
  int error = errno;
  struct stat st {};
  if (error == ENOTDIR && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    error = ELOOP;
  return fail(system_error_text(error));
}

// These are modes before the umask: with umask 022, kEveryone ends as 0755 and kOwnerOnly stays
// 0700.
mode_t mode_of(FolderAccess access) { return access == FolderAccess::kOwnerOnly ? 0700 : 0777; }

// The process's file mode creation mask. It is read only by setting it, and
// is 0777 for that moment: a file another thread makes then gets fewer
// permissions, never more.
mode_t creation_mask() {
  const mode_t mask = ::umask(0777);
  ::umask(mask);
  return mask;
}

}  // namespace

Result<Folder> Folder::open(const std::string& path, bool follow_final_link) {
  // A link at the end fails as the system says ("Not a directory").
  KESU_ASSIGN_OR_RETURN(const int fd,
                        open_descriptor(path, FOLDER_FLAGS | (follow_final_link ? 0 : O_NOFOLLOW)));
  return Folder(path, fd);
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test a self-move would close the descriptor that the object goes on using.
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(handle_);
}

std::string Folder::path_of(std::string_view name) const {
  std::string path = path_;
  // The root keeps its single slash: "/" and "a" give "/a", while "/srv" and "a" give "/srv/a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<Folder> Folder::open_folder(std::string_view name) const {
  KESU_ASSIGN_OR_RETURN(const int fd, open_folder_at(handle_, std::string(name)));
  return Folder(path_of(name), fd);
}

Result<Folder> Folder::make_folder(std::string_view name, FolderAccess access) const {
  // The system calls need a terminating zero, which a string_view does not promise, hence the
  // copy.
  const std::string own(name);
  // EEXIST passes, also when another process made the entry just now; open_folder then decides
  // whether it is a folder and refuses a file or a link.
  if (::mkdirat(handle_, own.c_str(), mode_of(access)) != 0 && errno != EEXIST)
    return fail(system_error_text(errno));
  return open_folder(name);
}

Result<void> Folder::create_folder(std::string_view name, FolderAccess access) const {
  const std::string own(name);
  if (::mkdirat(handle_, own.c_str(), mode_of(access)) != 0) return fail(system_error_text(errno));
  return {};
}

Result<ReadOnlyFile> Folder::open_file(std::string_view name) const {
  return ReadOnlyFile::open_at(handle_, std::string(name));
}

Result<FileLock> Folder::open_lock_file(std::string_view name) const {
  return FileLock::open_at(handle_, std::string(name));
}

Result<FileStatus> Folder::entry_status(std::string_view name) const {
  return read_file_status_at(handle_, std::string(name));
}

Result<std::optional<FileKind>> Folder::entry_kind(std::string_view name) const {
  const std::string own(name);
  struct stat st {};
  if (::fstatat(handle_, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only ENOENT means absent; other errors, such as missing permission, stay failures so that
    // they are not taken for a free name.
    if (errno == ENOENT) return std::optional<FileKind>();
    return fail(system_error_text(errno));
  }
  const FileKind kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
                        : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                        : S_ISLNK(st.st_mode) ? FileKind::kSymlink
                                              : FileKind::kOther;
  return std::optional<FileKind>(kind);
}

Result<bool> Folder::remove_file(std::string_view name) const {
  const std::string own(name);
  // With flags 0 unlinkat removes files and links but refuses folders.
  if (::unlinkat(handle_, own.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(system_error_text(errno));
}

Result<void> Folder::remove_tree(std::string_view name) const {
  return remove_tree_at(handle_, std::string(name));
}

Result<bool> Folder::remove_tree_if(std::string_view name, const FileIdentity& expected) const {
  return remove_tree_at_if(handle_, std::string(name), expected);
}

Result<FileIdentity> Folder::identity() const { return file_identity(handle_); }

Result<FolderOwnership> Folder::ownership() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return fail(system_error_text(errno));
  // 077 covers any group or other permission and 022 just their write bits: mode 0750 gives
  // open_to_others without writable_by_others, 0775 gives both.
  return FolderOwnership{st.st_uid == ::geteuid(), (st.st_mode & 077) != 0,
                         (st.st_mode & 022) != 0};
}

Result<void> Folder::set_access(FolderAccess access) const {
  // Unlike mkdirat, fchmod does not apply the umask, so it is taken off here: kEveryone under
  // umask 027 gives 0750.
  if (::fchmod(handle_, mode_of(access) & ~creation_mask()) != 0)
    return fail(system_error_text(errno));
  return {};
}

Result<void> Folder::take_write_from_others() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return fail(system_error_text(errno));
  // 07777 drops the file type bits and keeps setgid and sticky beside the permissions: 02775
  // becomes 02755.
  if (::fchmod(handle_, st.st_mode & 07777 & ~mode_t{022}) != 0)
    return fail(system_error_text(errno));
  return {};
}

Result<bool> Folder::is_empty() const {
  // A listing of its own: the handle's position stays where it is.
  KESU_ASSIGN_OR_RETURN(const int fd, open_at(handle_, ".", FOLDER_FLAGS));
  // On success the stream owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  for (;;) {
    // readdir gives null both at the end and on an error; only an errno cleared before the call
    // tells them apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return fail(system_error_text(error));
      return true;
    }
    // Every folder lists "." and "..", so the first other name settles the answer.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      ::closedir(dir);
      return false;
    }
  }
}

Result<void> Folder::rename(std::string_view name, const Folder& to,
                            std::string_view to_name) const {
  const std::string from(name);
  const std::string target(to_name);
  // Both names are resolved from open descriptors. Folders on different file systems fail with
  // EXDEV, as nothing is copied.
  if (::renameat(handle_, from.c_str(), to.handle_, target.c_str()) != 0)
    return fail(system_error_text(errno));
  return {};
}

Result<void> Folder::sync() const {
  auto synced = sync_descriptor(handle_);
  // The result carries text rather than an errno value, so the tolerated errors are recognised by
  // comparing texts.
  if (synced.ok()) return synced;
  // Some file systems keep folder entries durable by other means and refuse
  // the call; there is nothing more to wait for there.
  if (synced.error() == system_error_text(EINVAL) || synced.error() == system_error_text(ENOTSUP))
    return {};
  return synced;
}

Result<NativeFile> Folder::create_fresh_file(std::string_view name) const {
  // A missing file is no error here. If another process puts an entry at the name after the
  // removal, O_EXCL makes the open fail rather than write into it.
  KESU_RETURN_IF_ERROR(remove_file(name));
  // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so in
  // the call.
  return open_at(handle_, std::string(name),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
}

}  // namespace kesu::platform

#endif
