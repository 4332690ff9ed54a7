/*
 * Lists, creates, resolves and removes folders through the Win32 wide-character calls. Paths pass
 * through to_wide on the way in, and names come back through from_wide. A listing owns one search
 * handle and the record of the entry found last: open() starts the search, which already yields
 * the first entry, and next() hands that out before asking for more. Removal and listing share one
 * test for links, so both treat a junction or symbolic link as an entry of its own and not as a
 * folder.
 */
#ifdef _WIN32

#include <windows.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "console.hpp"
#include "directory.hpp"
#include "files.hpp"
#include "windows_api.hpp"

namespace kesu::platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "<folder>\<name>"; an extended-length folder takes only backslashes.
std::wstring child_of(const std::wstring& folder, std::wstring_view name) {
  std::wstring out = folder;
  // The check avoids a doubled separator: "C:\" and "x" give "C:\x", as "C:" and "x" do. An empty
  // folder gives the bare name.
  if (!out.empty() && !is_separator(out.back())) out.push_back(L'\\');
  out.append(name);
  return out;
}

// The tag means something only when the reparse attribute is set, so that is tested first. Reparse
// points that don't stand for another name count as the plain file or folder they otherwise are.
bool names_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// Empties the folder `folder` and removes it. A link inside (a name-surrogate
// reparse point, to a folder or not) is removed as the entry it is, never
// entered. Returns 0 or the first API error.
DWORD remove_folder(const std::wstring& folder) {
  // Entries removed while a search runs may shift the ones not yet listed,
  // so the search starts over until a pass finds nothing.
  for (bool removed_any = true; removed_any;) {
    removed_any = false;
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileExW(child_of(folder, L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // No entries at all, not even ".": nothing is left to empty, so go straight to removing the
      // folder.
      if (error == ERROR_FILE_NOT_FOUND) break;
      return error;
    }
    DWORD error = 0;
    do {
      const std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      const std::wstring path = child_of(folder, name);
      const bool folder_entry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool link = names_link(found.dwFileAttributes, found.dwReserved0);
      // Windows refuses to delete a read-only entry, so the attribute is cleared first. The result
      // is ignored because a removal that still fails reports its own error.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        (void)::SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      // Only a real folder is entered. A link to a folder also carries the directory attribute, so
      // it goes by RemoveDirectoryW, which removes the link and leaves its target alone.
      if (folder_entry && !link) {
        error = remove_folder(path);
      } else if (!(folder_entry ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()))) {
        error = ::GetLastError();
      }
      if (error != 0) break;
      // Forces another pass: a folder of three files is emptied in the first, and the second finds
      // only "." and ".." and ends the loop.
      removed_any = true;
    } while (::FindNextFileW(find, &found));
    // With error still 0 the loop ended because FindNextFileW returned false, so the last error is
    // that call's. It must be read before FindClose, which may overwrite it.
    if (error == 0 && ::GetLastError() != ERROR_NO_MORE_FILES) error = ::GetLastError();
    ::FindClose(find);
    if (error != 0) return error;
  }
  return ::RemoveDirectoryW(folder.c_str()) ? 0 : ::GetLastError();
}

}  // namespace

// A search that was started has its first entry in `found` already, so it is marked as pending;
// otherwise next() would skip it. A handle of -1 makes a listing that is at its end from the
// start.
DirectoryListing::DirectoryListing(std::intptr_t find, std::unique_ptr<char[]> found)
    : find_(find), found_(std::move(found)), pending_(find != -1) {}

Result<DirectoryListing> DirectoryListing::open(const std::string& path, bool follow_final_link) {
  // Opening the folder itself tells a link or a file from a folder, as the
  // POSIX side's open does, before the search starts.
  {
    KESU_ASSIGN_OR_RETURN(const ReadOnlyFile folder, ReadOnlyFile::open(path, follow_final_link));
    KESU_ASSIGN_OR_RETURN(const FileStatus status, folder.status());
    if (status.kind != FileKind::kDirectory) return fail(system_error_text(ENOTDIR));
  }
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  auto found = std::make_unique<char[]>(sizeof(WIN32_FIND_DATAW));
  auto* data = reinterpret_cast<WIN32_FIND_DATAW*>(found.get());
  const HANDLE find = ::FindFirstFileExW(child_of(wide, L"*").c_str(), FindExInfoBasic, data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder with no entries at all (a drive's root may lack "." too).
    if (error == ERROR_FILE_NOT_FOUND) return DirectoryListing(-1, std::move(found));
    return fail(windows_failure_text(error));
  }
  return DirectoryListing(reinterpret_cast<std::intptr_t>(find), std::move(found));
}

// The source is left with -1, so its destructor closes nothing and its next() reports the end
// without touching the record it gave away.
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : find_(std::exchange(other.find_, -1)),
      found_(std::move(other.found_)),
      pending_(std::exchange(other.pending_, false)) {}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    if (find_ != -1) ::FindClose(reinterpret_cast<HANDLE>(find_));
    find_ = std::exchange(other.find_, -1);
    found_ = std::move(other.found_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

DirectoryListing::~DirectoryListing() {
  if (find_ != -1) ::FindClose(reinterpret_cast<HANDLE>(find_));
}

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  auto* data = reinterpret_cast<WIN32_FIND_DATAW*>(found_.get());
  for (;;) {
    if (find_ == -1) return std::optional<DirectoryEntry>();
    if (!pending_) {
      if (!::FindNextFileW(reinterpret_cast<HANDLE>(find_), data)) {
        // Saved before FindClose can change it. Setting the handle to -1 then keeps the destructor
        // from closing it twice, and later calls report the end, also after a failure.
        const DWORD error = ::GetLastError();
        ::FindClose(reinterpret_cast<HANDLE>(find_));
        find_ = -1;
        if (error == ERROR_NO_MORE_FILES) return std::optional<DirectoryEntry>();
        return fail(windows_failure_text(error));
      }
    }
    pending_ = false;
    const std::wstring_view name(data->cFileName);
    if (name == L"." || name == L"..") continue;
    DirectoryEntry out;
    out.name = from_wide(name);
    const DWORD attributes = data->dwFileAttributes;
    out.is_link = names_link(attributes, data->dwReserved0);
    // A junction or a symbolic link to a folder has the directory attribute too, so being a link
    // rules out being a folder.
    out.is_folder = !out.is_link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.is_plain_file =
        !out.is_link && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return std::optional<DirectoryEntry>(std::move(out));
  }
}

Result<std::string> canonical_path(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  // No access rights are requested, as only the name is queried, and full sharing keeps others
  // from being blocked. Backup semantics are needed to open a folder. Links are followed, so the
  // handle is the final target's.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(windows_failure_text(::GetLastError()));
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(handle);
      return fail(windows_failure_text(error));
    }
    // On success the length leaves out the terminating null; when the buffer is too small it is
    // the size needed, null included. A path of 300 characters first gives 301 against 260, the
    // buffer grows to 302, and the next call returns 300.
    if (length < out.size()) {
      out.resize(length);
      break;
    }
    out.resize(length + 1);
  }
  ::CloseHandle(handle);
  return from_wide(out);
}

Result<void> create_directory(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  if (!::CreateDirectoryW(wide.c_str(), nullptr))
    return fail(windows_failure_text(::GetLastError()));
  return {};
}

namespace {

// `parent`: `path` is a folder on the way to the one asked for, so a file
// there gives "Not a directory", as on POSIX systems.
Result<void> create_folders(const std::string& path, bool parent) {
  if (path.empty()) return fail(system_error_text(ENOENT));
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  // Looks at the path afresh. The code of the failed creation is already kept in `error`, so this
  // call can't disturb what is reported.
  const auto is_folder = [&] {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED) {
    // A drive's root answers "access denied" rather than "exists".
    if (is_folder()) return {};
    if (parent && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
      return fail(system_error_text(ENOTDIR));
    return fail(windows_failure_text(error));
  }
  if (error != ERROR_PATH_NOT_FOUND) return fail(windows_failure_text(error));
  // A parent is missing: make it, then try again.
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  // Searching from before the trailing separators finds the real parent: for "a\b\" `end` is 3,
  // the search starts at 2 and finds index 1, giving "a".
  const std::size_t slash = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  // A single relative name, or one directly under a leading separator, has no parent to create.
  // This also ends the recursion.
  if (slash == std::string::npos || slash == 0) return fail(system_error_text(ENOENT));
  KESU_RETURN_IF_ERROR(create_folders(path.substr(0, slash), /*parent=*/true));
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return {};
  error = ::GetLastError();
  // Another process may have created the folder since the first try, which is as good as creating
  // it here.
  if (error == ERROR_ALREADY_EXISTS && is_folder()) return {};
  return fail(windows_failure_text(error));
}

}  // namespace

Result<void> create_directories(const std::string& path) {
  return create_folders(path, /*parent=*/false);
}

Result<void> remove_tree(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const FileStatus status, read_file_status(path, /*follow_links=*/false));
  // The status is that of the path itself, so a link isn't reported as a folder and fails here,
  // before anything is removed.
  if (status.kind != FileKind::kDirectory) return fail(system_error_text(ENOTDIR));
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  if (const DWORD error = remove_folder(wide); error != 0) return fail(windows_error_text(error));
  return {};
}

std::string temporary_directory() {
  std::wstring out(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(out.size()), out.data());
  // 0 means failure, and a length above the buffer's size means the path didn't fit; both fall
  // back to the current folder.
  if (length == 0 || length > out.size()) return ".";
  out.resize(length);
  // "C:\Temp\" becomes "C:\Temp"; a drive's root keeps its separator.
  if (out.size() > 3 && is_separator(out.back())) out.pop_back();
  return from_wide(out);
}

}  // namespace kesu::platform

#endif
