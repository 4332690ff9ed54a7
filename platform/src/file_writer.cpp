#include "file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "console.hpp"
#include "files.hpp"

namespace kesu::platform {

namespace {

// Writing a big table to storage while it is still being made leaves little
// for the final sync to wait for.
constexpr std::uint64_t WRITEBACK_STEP_BYTES = 4 << 20;

Result<int> create_file(const std::string& path) {
  return open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

BufferedFileWriter::BufferedFileWriter(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

Result<BufferedFileWriter> BufferedFileWriter::create(const std::string& path,
                                                      std::size_t capacity) {
  KESU_ASSIGN_OR_RETURN(const int fd, create_file(path));
  return BufferedFileWriter(fd, capacity);
}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      queued_(other.queued_) {}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    capacity_ = other.capacity_;
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    queued_ = other.queued_;
  }
  return *this;
}

BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> BufferedFileWriter::write_out(const char* data, std::size_t size) {
  KESU_RETURN_IF_ERROR(write_all(fd_, reinterpret_cast<const std::uint8_t*>(data), size));
  written_ += size;
  if (written_ - queued_ >= WRITEBACK_STEP_BYTES) {
    // Only a request to start; sync() reports whatever fails.
    (void)::sync_file_range(fd_, static_cast<off_t>(queued_),
                            static_cast<off_t>(written_ - queued_), SYNC_FILE_RANGE_WRITE);
    queued_ = written_;
  }
  return {};
}

Result<void> BufferedFileWriter::write(std::string_view text) {
  if (buffer_.size() + text.size() > capacity_) {
    KESU_RETURN_IF_ERROR(flush());
    if (text.size() >= capacity_) return write_out(text.data(), text.size());
  }
  buffer_.append(text);
  return {};
}

Result<void> BufferedFileWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_out(buffer_.data(), buffer_.size());
  buffer_.clear();
  return written;
}

Result<void> BufferedFileWriter::sync() {
  KESU_RETURN_IF_ERROR(flush());
  return sync_descriptor(fd_);
}

namespace {

Result<void> write_file(const std::string& path, ByteSpan bytes, bool synced) {
  KESU_ASSIGN_OR_RETURN(const int fd, create_file(path));
  auto written = write_all(fd, bytes.data(), bytes.size());
  if (written.ok() && synced) written = sync_descriptor(fd);
  if (::close(fd) != 0 && written.ok()) return fail(system_error_text(errno));
  return written;
}

}  // namespace

Result<void> write_whole_file(const std::string& path, ByteSpan bytes) {
  return write_file(path, bytes, /*synced=*/false);
}

Result<void> write_whole_file_synced(const std::string& path, ByteSpan bytes) {
  return write_file(path, bytes, /*synced=*/true);
}

}  // namespace kesu::platform
