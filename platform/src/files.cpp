#include "files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "console.hpp"
#ifdef _WIN32
#include "windows_api.hpp"
#endif

namespace kesu::platform {

namespace {

// One record a thread: a worker that reads files for another thread tells
// its own shortages from those of the others. Trivially destructible, so
// that its first use registers no destructor with the thread: a registration
// takes memory, and the C library aborts the process when it cannot have it,
// just where memory runs short. The system's texts are short; a longer one
// is kept cut.
class ShortageRecord {
 public:
  explicit operator bool() const { return set_; }
  void keep(std::string_view text) {
    size_ = std::min(text.size(), sizeof text_);
    std::copy_n(text.data(), size_, text_);
    set_ = true;
  }
  std::optional<std::string> take() {
    if (!set_) return std::nullopt;
    set_ = false;
    return std::string(text_, size_);
  }

 private:
  bool set_ = false;
  std::size_t size_ = 0;
  char text_[240] = {};
};
static_assert(std::is_trivially_destructible_v<ShortageRecord>);

ShortageRecord& resource_shortage() {
  thread_local ShortageRecord shortage;
  return shortage;
}

}  // namespace

bool is_resource_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

std::optional<std::string> take_resource_shortage() { return resource_shortage().take(); }

namespace {

// Where a whole-file read starts: a file of known `size` fits with one byte
// to spare, so the read that meets its end needs no second buffer; anything
// else starts with a page.
std::size_t first_read_capacity(bool known_size, std::uint64_t size, std::uint64_t max_bytes) {
  constexpr std::uint64_t FIRST_UNKNOWN_READ = 4096;
  const std::uint64_t want = known_size ? std::min(size, max_bytes - 1) + 1 : FIRST_UNKNOWN_READ;
  return static_cast<std::size_t>(std::min(want, max_bytes));
}

// The next buffer size of a read whose buffer filled: twice as large, never
// past `max_bytes`.
std::size_t grown_capacity(std::size_t current, std::uint64_t max_bytes) {
  const std::uint64_t doubled =
      std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(current), 4096);
  return static_cast<std::size_t>(std::min(doubled, max_bytes));
}

}  // namespace

#ifdef _WIN32

namespace {

// Offsets are signed on the system side too.
constexpr std::uint64_t MAX_OFFSET =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

HANDLE handle_of(NativeFile fd) { return reinterpret_cast<HANDLE>(fd); }
NativeFile native_of(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

// Shared for reading, writing and deleting, as POSIX opens are: a reader
// never keeps the indexer from replacing or removing a file.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<HANDLE> open_handle(const std::string& path, DWORD access, DWORD flags) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  return handle;
}

// Whether a reparse point with `tag` stands for another name, as a symbolic
// link or a junction does (the Windows counterpart of a symbolic link).
bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

Result<FileStatus> status_of_handle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return fail(windows_failure_text(::GetLastError()));
  FileStatus status;
  if (is_name_surrogate(tag.FileAttributes, tag.ReparseTag)) {
    status.kind = FileKind::kSymlink;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::kDirectory;
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    status.kind = FileKind::kRegular;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return fail(windows_failure_text(::GetLastError()));
    status.size = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }
  return status;
}

// Opens `path` for `access`, a folder too. Without `follow_final_link` a
// name-surrogate reparse point at the end fails like O_NOFOLLOW on a link.
Result<HANDLE> open_existing(const std::string& path, DWORD access, bool follow_final_link) {
  if (follow_final_link) return open_handle(path, access, FILE_FLAG_BACKUP_SEMANTICS);
  KESU_ASSIGN_OR_RETURN(
      const HANDLE handle,
      open_handle(path, access, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return fail(windows_failure_text(error));
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  ::CloseHandle(handle);
  if (IsReparseTagNameSurrogate(tag.ReparseTag)) return fail(system_error_text(ELOOP));
  // Other reparse points (deduplicated or cloud files) are the file itself.
  return open_handle(path, access, FILE_FLAG_BACKUP_SEMANTICS);
}

// The text of a failed read from `handle`: a folder, which Windows opens but
// cannot read, gives "Is a directory" as a read from one does on POSIX systems.
std::string read_failure_text(HANDLE handle, DWORD error) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return system_error_text(EISDIR);
  return windows_failure_text(error);
}

// One read of at most `size` bytes at `offset`: the count, 0 at the end.
Result<std::size_t> read_handle_at(HANDLE handle, std::uint64_t offset, std::uint8_t* out,
                                   std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  if (!::ReadFile(handle, out, want, &done, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(read_failure_text(handle, error));
  }
  return static_cast<std::size_t>(done);
}

Result<Bytes> read_handle(HANDLE handle, std::uint64_t max_bytes) {
  // A disk file says how much is coming: its size and one byte more, which
  // shows the end. Anything else (a pipe) starts small and grows.
  LARGE_INTEGER size{};
  const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size);
  Bytes out(first_read_capacity(
      regular, size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0, max_bytes));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // Full: the file grew since, or a pipe has more.
      if (out.size() >= max_bytes) break;
      out.resize(grown_capacity(out.size(), max_bytes));
    }
    const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - filled, 1 << 30));
    DWORD done = 0;
    if (!::ReadFile(handle, out.data() + filled, want, &done, nullptr)) {
      const DWORD error = ::GetLastError();
      // A pipe whose writer has closed has simply ended.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return fail(read_failure_text(handle, error));
    }
    if (done == 0) break;
    filled += done;
  }
  out.resize(filled);
  return out;
}

}  // namespace

std::string windows_failure_text(std::uint32_t code) {
  std::string text = windows_error_text(code);
  if (is_resource_shortage(errno_of_windows_error(code)) && !resource_shortage())
    resource_shortage().keep(text);
  return text;
}

std::string open_failure_text(std::uint32_t code, const std::wstring& path) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return system_error_text(EISDIR);
  }
  return windows_failure_text(code);
}

Result<Bytes> read_file_prefix(const std::string& path, std::uint64_t max_bytes) {
  KESU_ASSIGN_OR_RETURN(const HANDLE handle, open_handle(path, GENERIC_READ, 0));
  auto bytes = read_handle(handle, max_bytes);
  ::CloseHandle(handle);
  return bytes;
}

Result<Bytes> read_stdin_prefix(std::uint64_t max_bytes) {
  return read_handle(::GetStdHandle(STD_INPUT_HANDLE), max_bytes);
}

Result<FileStatus> read_file_status(const std::string& path, bool follow_links) {
  KESU_ASSIGN_OR_RETURN(
      const HANDLE handle,
      open_handle(path, 0,
                  FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT)));
  auto status = status_of_handle(handle);
  ::CloseHandle(handle);
  return status;
}

Result<bool> path_exists(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  // Opening follows links, as stat does; attributes alone would not.
  const HANDLE handle = ::CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle);
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return fail(windows_failure_text(error));
}

Result<void> rename_path(const std::string& from, const std::string& to) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide_from, to_wide(from));
  KESU_ASSIGN_OR_RETURN(const std::wstring wide_to, to_wide(to));
  // Windows refuses to replace a file that a reader has open, even one opened
  // with FILE_SHARE_DELETE. Readers of the files renamed over (an index's
  // current pointer) hold them for one read, so the rename is retried for up
  // to 2 s before the refusal stands.
  constexpr int kAttempts = 200;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kAttempts)
      return fail(windows_failure_text(error));
    ::Sleep(10);
  }
}

Result<void> sync_descriptor(NativeFile fd) {
  if (!::FlushFileBuffers(handle_of(fd))) return fail(windows_failure_text(::GetLastError()));
  return {};
}

Result<FileIdentity> file_identity(NativeFile fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_of(fd), &info))
    return fail(windows_failure_text(::GetLastError()));
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<void> sync_folder(const std::string& path) {
  // Folder entries cannot be flushed on Windows; renames write through. The
  // folder must still be there.
  KESU_ASSIGN_OR_RETURN(const FileStatus status, read_file_status(path, /*follow_links=*/true));
  if (status.kind != FileKind::kDirectory) return fail(system_error_text(ENOTDIR));
  return {};
}

Result<bool> remove_file(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return fail(windows_failure_text(error));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) return fail(system_error_text(EISDIR));
  // A link to a folder is removed as a folder entry, never followed.
  const BOOL removed = folder ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
  if (!removed) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return false;
    return fail(windows_failure_text(error));
  }
  return true;
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path, bool follow_final_link) {
  KESU_ASSIGN_OR_RETURN(const HANDLE handle, open_existing(path, GENERIC_READ, follow_final_link));
  return ReadOnlyFile(native_of(handle));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(handle_of(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ != -1) ::CloseHandle(handle_of(fd_));
}

Result<FileStatus> ReadOnlyFile::status() const { return status_of_handle(handle_of(fd_)); }

Result<void> ReadOnlyFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset > MAX_OFFSET - done) return fail(std::string(SHORT_READ));
    KESU_ASSIGN_OR_RETURN(
        const std::size_t n,
        read_handle_at(handle_of(fd_), offset + done, out.data() + done, out.size() - done));
    if (n == 0) return fail(std::string(SHORT_READ));
    done += n;
  }
  return ok_result();
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (out.empty() || offset > MAX_OFFSET) return std::size_t{0};
  return read_handle_at(handle_of(fd_), offset, out.data(), out.size());
}

Result<Bytes> ReadOnlyFile::read_up_to(std::uint64_t offset, std::uint64_t max_bytes) const {
  Bytes out;
  constexpr std::size_t CHUNK = 1 << 20;
  while (out.size() < max_bytes) {
    if (offset > MAX_OFFSET - out.size()) break;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + want);
    auto n = read_handle_at(handle_of(fd_), offset + at, out.data() + at, want);
    if (!n.ok()) {
      out.resize(at);
      return fail(n.error());
    }
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return out;
}
#else

namespace {

// The system's text for `error_number`, remembered when it is a shortage.
std::string failure_text(int error_number) {
  std::string text = system_error_text(error_number);
  if (is_resource_shortage(error_number) && !resource_shortage()) resource_shortage().keep(text);
  return text;
}

// 0 or the errno of fsync on `fd`.
int sync_error(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Result<Bytes> read_descriptor(int fd, std::uint64_t max_bytes) {
  // A regular file says how much is coming: its size and one byte more, which
  // shows the end. Anything else (a pipe) starts small and grows.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  Bytes out(first_read_capacity(
      regular, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, max_bytes));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // Full: the file grew since, or a pipe has more.
      if (out.size() >= max_bytes) break;
      out.resize(grown_capacity(out.size(), max_bytes));
    }
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failure_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

FileStatus status_of(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileKind::kSymlink;
  }
  status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return status;
}

// pread takes a signed offset; larger offsets are past any file here.
constexpr std::uint64_t MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

Result<int> open_descriptor(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(failure_text(errno));
  return fd;
}

Result<Bytes> read_file_prefix(const std::string& path, std::uint64_t max_bytes) {
  KESU_ASSIGN_OR_RETURN(const int fd, open_descriptor(path, O_RDONLY | O_CLOEXEC));
  auto bytes = read_descriptor(fd, max_bytes);
  ::close(fd);
  return bytes;
}

Result<Bytes> read_stdin_prefix(std::uint64_t max_bytes) {
  return read_descriptor(STDIN_FILENO, max_bytes);
}

Result<FileStatus> read_file_status(const std::string& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(failure_text(errno));
  return status_of(st);
}

Result<FileStatus> read_file_status_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(failure_text(errno));
  return status_of(st);
}

Result<bool> path_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(failure_text(errno));
}

Result<void> rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(failure_text(errno));
  return {};
}

Result<void> sync_descriptor(NativeFile fd) {
  if (const int error = sync_error(fd); error != 0) return fail(failure_text(error));
  return {};
}

Result<FileIdentity> file_identity(NativeFile fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(failure_text(errno));
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<void> sync_folder(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const int fd,
                        open_descriptor(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  const int error = sync_error(fd);
  ::close(fd);
  // Some file systems keep folder entries durable by other means and refuse
  // the call; there is nothing more to wait for there.
  if (error == 0 || error == EINVAL || error == ENOTSUP) return {};
  return fail(failure_text(error));
}

Result<bool> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(failure_text(errno));
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::string& path, bool follow_final_link) {
  // O_NONBLOCK keeps a FIFO from holding the open; reads of regular files
  // ignore it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  KESU_ASSIGN_OR_RETURN(const int fd, open_descriptor(path, flags));
  return ReadOnlyFile(fd);
}

Result<ReadOnlyFile> ReadOnlyFile::open_at(int folder, const std::string& name) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(failure_text(errno));
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileStatus> ReadOnlyFile::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(failure_text(errno));
  return status_of(st);
}

Result<void> ReadOnlyFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset > MAX_OFFSET - done) return fail(std::string(SHORT_READ));
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failure_text(errno));
    }
    if (n == 0) return fail(std::string(SHORT_READ));
    done += static_cast<std::size_t>(n);
  }
  return ok_result();
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (out.empty() || offset > MAX_OFFSET) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(failure_text(errno));
  }
}

Result<Bytes> ReadOnlyFile::read_up_to(std::uint64_t offset, std::uint64_t max_bytes) const {
  Bytes out;
  constexpr std::size_t CHUNK = 1 << 20;
  while (out.size() < max_bytes) {
    if (offset > MAX_OFFSET - out.size()) break;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::pread(fd_, out.data() + at, want, static_cast<off_t>(offset + at));
    if (n < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return fail(failure_text(errno));
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return out;
}

#endif

}  // namespace kesu::platform
