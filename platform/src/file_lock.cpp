#include "file_lock.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <utility>

#include "console.hpp"
#include "files.hpp"
#ifdef _WIN32
#include "windows_api.hpp"
#endif

namespace kesu::platform {

#ifdef _WIN32

namespace {

HANDLE handle_of(NativeFile fd) { return reinterpret_cast<HANDLE>(fd); }
void close_file(NativeFile fd) { ::CloseHandle(handle_of(fd)); }

}  // namespace

Result<FileLock> FileLock::open(const std::string& path, bool follow_final_link) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  // Without following, a link is opened as itself (a dangling one too, so
  // nothing is created where it points) and then refused.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (follow_final_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  FileLock lock(reinterpret_cast<NativeFile>(handle));
  if (!follow_final_link) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
      return fail(windows_failure_text(::GetLastError()));
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(tag.ReparseTag))
      return fail(system_error_text(ELOOP));
  }
  return lock;
}

Result<void> FileLock::try_lock_exclusive() {
  // A lock belongs to the handle, so two opens in one process exclude each
  // other as well; the whole possible range, so any length of file is covered.
  OVERLAPPED from_start{};
  if (!::LockFileEx(handle_of(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    MAXDWORD, MAXDWORD, &from_start))
    return fail(last_windows_error_text());
  return {};
}

#else

namespace {

void close_file(int fd) { ::close(fd); }

}  // namespace

Result<FileLock> FileLock::open(const std::string& path, bool follow_final_link) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  KESU_ASSIGN_OR_RETURN(const int fd, open_descriptor(path, flags, 0666));
  return FileLock(fd);
}

Result<FileLock> FileLock::open_at(int folder, const std::string& name) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  return FileLock(fd);
}

Result<void> FileLock::try_lock_exclusive() {
  // flock, not fcntl record locks: a record lock taken twice by one process
  // succeeds, and closing any descriptor of the file would drop it.
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(system_error_text(errno));
  return {};
}

#endif

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) close_file(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ != -1) close_file(fd_);
}

}  // namespace kesu::platform
