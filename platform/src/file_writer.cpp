/*
 * Puts bytes into files through one loop per platform, write_all, which repeats partial writes
 * until nothing is left. Small pieces pass through the BufferedFileWriter, which gathers them in
 * memory and hands them on through write_out, while the whole-file functions open, write,
 * optionally sync and close in a single call. The writer owns its descriptor, with -1 meaning
 * none, and closes it on destruction without flushing. Callers therefore have to finish with flush
 * or sync and check the result.
 */
#include "file_writer.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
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

namespace {

// Writing a big table to storage while it is still being made leaves little
// for the final sync to wait for.
constexpr std::uint64_t WRITEBACK_STEP_BYTES = 256 << 10;

#ifdef _WIN32

HANDLE handle_of(NativeFile fd) { return reinterpret_cast<HANDLE>(fd); }

Result<NativeFile> create_file(const std::string& path, FileCreation creation) {
  KESU_ASSIGN_OR_RETURN(const std::wstring wide, to_wide(path));
  DWORD disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (creation == FileCreation::kFresh) {
    // CREATE_NEW fails on an existing name, so the old entry has to go first. Finding nothing to
    // remove is no error.
    KESU_RETURN_IF_ERROR(remove_file(path));
    // CREATE_NEW refuses any name that exists, a link's included, and the
    // flag keeps the name from being resolved through a reparse point.
    disposition = CREATE_NEW;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(open_failure_text(::GetLastError(), wide));
  return reinterpret_cast<NativeFile>(handle);
}

// 0 or the error of closing.
DWORD close_file(NativeFile fd) { return ::CloseHandle(handle_of(fd)) ? 0 : ::GetLastError(); }

Result<void> write_all(NativeFile fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so large sizes go out in pieces of at most 1 GiB. Without
    // the cap a size of exactly 4 GiB would narrow to 0.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::WriteFile(handle_of(fd), data, want, &written, nullptr))
      return fail(last_windows_error_text());
    // A successful call that wrote nothing would otherwise repeat forever.
    if (written == 0) return fail("failed to write whole buffer");
    data += written;
    size -= written;
  }
  return {};
}

#else

Result<int> create_file(const std::string& path, FileCreation creation) {
  if (creation == FileCreation::kCreateOrTruncate)
    return open_descriptor(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  // Must come before the exclusive open, which fails with EEXIST if the name is still there or has
  // come back in between.
  KESU_RETURN_IF_ERROR(remove_file(path));
  // O_EXCL alone already refuses a link at the end of the path; O_NOFOLLOW
  // says so in the call.
  return open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         0666);
}

// EINTR is returned like other errors and not retried, since Linux has released the descriptor by
// then and its number may already belong to another file.
int close_file(int fd) { return ::close(fd) == 0 ? 0 : errno; }

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Interrupted before a byte was written, so data and size still describe what remains.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

#endif

}  // namespace

// Takes ownership of `fd`. A capacity of 0 becomes 1, so a single byte can still wait in the
// buffer.
BufferedFileWriter::BufferedFileWriter(NativeFile fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

Result<BufferedFileWriter> BufferedFileWriter::create(const std::string& path, std::size_t capacity,
                                                      FileCreation creation) {
  KESU_ASSIGN_OR_RETURN(const NativeFile fd, create_file(path, creation));
  return BufferedFileWriter(fd, capacity);
}

Result<BufferedFileWriter> BufferedFileWriter::create(const Folder& folder, std::string_view name,
                                                      std::size_t capacity) {
  KESU_ASSIGN_OR_RETURN(const NativeFile fd, folder.create_fresh_file(name));
  return BufferedFileWriter(fd, capacity);
}

// Leaves -1 in `other`, so that only one of the two objects closes the file.
BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      queued_(other.queued_) {}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed without a flush, so its buffered text is dropped and an
    // error of closing is lost.
    if (fd_ != -1) (void)close_file(fd_);
    fd_ = std::exchange(other.fd_, -1);
    capacity_ = other.capacity_;
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    queued_ = other.queued_;
  }
  return *this;
}

BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ != -1) (void)close_file(fd_);
}

Result<void> BufferedFileWriter::write_out(const char* data, std::size_t size) {
  KESU_RETURN_IF_ERROR(write_all(fd_, reinterpret_cast<const std::uint8_t*>(data), size));
  // Counts only complete writes: after a failure the total stays put, even if part of the data
  // reached the file.
  written_ += size;
  // With writes of 64 KiB the fourth brings the difference to 262144 bytes, which triggers the
  // request and starts the next step.
  if (written_ - queued_ >= WRITEBACK_STEP_BYTES) {
#ifndef _WIN32
    // Only a request to start; sync() reports whatever fails. Windows has no
    // such request; its final flush waits for all.
    (void)::sync_file_range(fd_, static_cast<off_t>(queued_),
                            static_cast<off_t>(written_ - queued_), SYNC_FILE_RANGE_WRITE);
#endif
    queued_ = written_;
  }
  return {};
}

// Keeps the buffer within capacity_. With capacity 10 and 6 bytes buffered, a text of 4 fits and
// stays buffered; one of 5 causes a flush and is then buffered; one of 12 causes a flush and goes
// straight to the file. Flushing first keeps the bytes in order.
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
  // Cleared after a failure too, so bytes that partly reached the file are not written twice. The
  // error is reported only here, as a later flush finds nothing to write.
  buffer_.clear();
  return written;
}

Result<void> BufferedFileWriter::sync() {
  // The system can sync only what it has been given, so the buffer goes first.
  KESU_RETURN_IF_ERROR(flush());
  return sync_descriptor(fd_);
}

namespace {

// Takes over `fd` and closes it on success and failure alike. The first error wins: a failed write
// skips the sync, and an error of closing is reported only when all before it went well.
Result<void> write_to(NativeFile fd, ByteSpan bytes, bool synced) {
  auto written = write_all(fd, bytes.data(), bytes.size());
  if (written.ok() && synced) written = sync_descriptor(fd);
  const auto close_error = close_file(fd);
#ifdef _WIN32
  if (close_error != 0 && written.ok()) return fail(windows_error_text(close_error));
#else
  if (close_error != 0 && written.ok()) return fail(system_error_text(close_error));
#endif
  return written;
}

}  // namespace

Result<void> write_whole_file(const std::string& path, ByteSpan bytes) {
  KESU_ASSIGN_OR_RETURN(const NativeFile fd, create_file(path, FileCreation::kCreateOrTruncate));
  return write_to(fd, bytes, /*synced=*/false);
}

Result<void> write_whole_file_synced(const std::string& path, ByteSpan bytes,
                                     FileCreation creation) {
  KESU_ASSIGN_OR_RETURN(const NativeFile fd, create_file(path, creation));
  return write_to(fd, bytes, /*synced=*/true);
}

Result<void> write_whole_file_synced(const Folder& folder, std::string_view name, ByteSpan bytes) {
  KESU_ASSIGN_OR_RETURN(const NativeFile fd, folder.create_fresh_file(name));
  return write_to(fd, bytes, /*synced=*/true);
}

}  // namespace kesu::platform
