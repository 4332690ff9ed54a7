#ifdef _WIN32

#include <windows.h>

#include <cerrno>

#include "console.hpp"
#include "directory.hpp"
#include "folder.hpp"
#include "windows_api.hpp"

namespace kesu::platform {

namespace {

HANDLE handle_of(NativeFile fd) { return reinterpret_cast<HANDLE>(fd); }

// Without delete sharing: while the folder is open nobody can rename or
// remove it, so the path it was opened by names it until it is closed.
constexpr DWORD SHARE_PINNED = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the folder `path`; without `follow_link` a name-surrogate reparse
// point (a symbolic link or junction) fails as O_NOFOLLOW does on a link.
Result<HANDLE> open_folder_handle(const std::string& path, bool follow_link) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Listing access makes the share mode count: a handle for attributes alone
  // would not keep others from renaming the folder.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    SHARE_PINNED, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return fail(windows_failure_text(error));
  }
  int refused = 0;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    refused = ELOOP;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    refused = ENOTDIR;
  }
  if (refused != 0) {
    ::CloseHandle(handle);
    return fail(system_error_text(refused));
  }
  return handle;
}

}  // namespace

Result<Folder> Folder::open(const std::string& path, bool follow_final_link) {
  KESU_ASSIGN_OR_RETURN(const HANDLE handle, open_folder_handle(path, follow_final_link));
  return Folder(path, reinterpret_cast<NativeFile>(handle));
}

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

std::string Folder::path_of(std::string_view name) const {
  std::string path = path_;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  path += name;
  return path;
}

Result<Folder> Folder::open_folder(std::string_view name) const {
  std::string path = path_of(name);
  KESU_ASSIGN_OR_RETURN(const HANDLE handle, open_folder_handle(path, /*follow_link=*/false));
  return Folder(std::move(path), reinterpret_cast<NativeFile>(handle));
}

// A new folder takes its parent's access list whatever `access` asks.
Result<Folder> Folder::make_folder(std::string_view name, FolderAccess /*access*/) const {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path_of(name)));
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(last_windows_error_text());
  return open_folder(name);
}

Result<void> Folder::create_folder(std::string_view name, FolderAccess /*access*/) const {
  return create_directory(path_of(name));
}

// The folder is held open without delete sharing, so its path names it.
Result<ReadOnlyFile> Folder::open_file(std::string_view name) const {
  return ReadOnlyFile::open(path_of(name), /*follow_final_link=*/false);
}

Result<FileLock> Folder::open_lock_file(std::string_view name) const {
  return FileLock::open(path_of(name), /*follow_final_link=*/false);
}

Result<FileStatus> Folder::entry_status(std::string_view name) const {
  return read_file_status(path_of(name), /*follow_links=*/false);
}

Result<std::optional<FileKind>> Folder::entry_kind(std::string_view name) const {
  const std::string path = path_of(name);
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return std::optional<FileKind>();
    return fail(windows_failure_text(error));
  }
  KESU_ASSIGN_OR_RETURN(const FileStatus status, read_file_status(path, /*follow_links=*/false));
  return std::optional<FileKind>(status.kind);
}

Result<bool> Folder::remove_file(std::string_view name) const {
  return platform::remove_file(path_of(name));
}

Result<void> Folder::remove_tree(std::string_view name) const {
  return platform::remove_tree(path_of(name));
}

Result<bool> Folder::remove_tree_if(std::string_view name, const FileIdentity& expected) const {
  {
    KESU_ASSIGN_OR_RETURN(const Folder folder, open_folder(name));
    KESU_ASSIGN_OR_RETURN(const FileIdentity identity, folder.identity());
    if (!(identity == expected)) return false;
  }
  // Closed first, as Windows removes no folder held open without delete
  // sharing; the removal follows at once and never follows a link.
  KESU_RETURN_IF_ERROR(remove_tree(name));
  return true;
}

Result<FileIdentity> Folder::identity() const { return file_identity(handle_); }

// Access lists, which Windows decides by, are not read.
Result<FolderOwnership> Folder::ownership() const { return FolderOwnership{true, false, false}; }

Result<void> Folder::set_access(FolderAccess /*access*/) const { return {}; }

Result<void> Folder::take_write_from_others() const { return {}; }

Result<bool> Folder::is_empty() const {
  KESU_ASSIGN_OR_RETURN(auto listing, DirectoryListing::open(path_, /*follow_final_link=*/false));
  KESU_ASSIGN_OR_RETURN(const auto entry, listing.next());
  return !entry.has_value();
}

Result<void> Folder::rename(std::string_view name, const Folder& to,
                            std::string_view to_name) const {
  return rename_path(path_of(name), to.path_of(to_name));
}

// Renames write through on Windows; folder entries cannot be flushed.
Result<void> Folder::sync() const { return {}; }

Result<NativeFile> Folder::create_fresh_file(std::string_view name) const {
  const std::string path = path_of(name);
  KESU_RETURN_IF_ERROR(platform::remove_file(path));
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  // CREATE_NEW refuses any name that exists, a link's included, and the flag
  // keeps the name from being resolved through a reparse point.
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  return reinterpret_cast<NativeFile>(handle);
}

}  // namespace kesu::platform

#endif
