#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "console.hpp"

namespace kesu::platform {

namespace {

// Single-threaded callers only need the one record.
std::optional<std::string>& resource_shortage() {
  static std::optional<std::string> shortage;
  return shortage;
}

// The system's text for `error_number`, remembered when it is a shortage.
std::string failure_text(int error_number) {
  std::string text = system_error_text(error_number);
  if (is_resource_shortage(error_number) && !resource_shortage()) resource_shortage() = text;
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
  Bytes out;
  // A regular file says how much is coming: one allocation instead of many.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(max_bytes, static_cast<std::uint64_t>(st.st_size) + 1)));
  }
  constexpr std::size_t CHUNK = 1 << 20;
  while (out.size() < max_bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::read(fd, out.data() + at, want);
    if (n < 0) {
      if (errno == EINTR) {
        out.resize(at);
        continue;
      }
      return fail(failure_text(errno));
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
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

Result<void> sync_descriptor(int fd) {
  if (const int error = sync_error(fd); error != 0) return fail(failure_text(error));
  return {};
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

bool is_resource_shortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

std::optional<std::string> take_resource_shortage() {
  return std::exchange(resource_shortage(), std::nullopt);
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

}  // namespace kesu::platform
