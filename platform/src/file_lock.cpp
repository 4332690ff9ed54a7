#include "file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "console.hpp"
#include "files.hpp"

namespace kesu::platform {

Result<FileLock> FileLock::open(const std::string& path) {
  KESU_ASSIGN_OR_RETURN(const int fd,
                        open_descriptor(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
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

}  // namespace kesu::platform
