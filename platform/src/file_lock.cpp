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

Result<FileLock> FileLock::open(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  return FileLock(reinterpret_cast<NativeFile>(handle));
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

Result<FileLock> FileLock::open(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const int fd,
                        open_descriptor(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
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
