// A host that serves the caller stream over one open file: positioned reads
// and writes at a position of its own, length by fstat, resizing by ftruncate.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "media/caller_stream.hpp"

namespace kesu::media::testing {

class FileCallerStream {
 public:
  FileCallerStream(const std::string& path, bool writable)
      : fd_(::open(path.c_str(), writable ? O_RDWR : O_RDONLY)),
        stream_{&FileCallerStream::callback, this, writable} {}
  ~FileCallerStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCallerStream(const FileCallerStream&) = delete;
  FileCallerStream& operator=(const FileCallerStream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const CallerStream& stream() const { return stream_; }

 private:
  static std::int64_t callback(void* context, std::int32_t op, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t length) {
    auto& self = *static_cast<FileCallerStream*>(context);
    struct stat info {};
    switch (static_cast<CallerStreamOp>(op)) {
      case CallerStreamOp::Read: {
        const ssize_t got = ::pread(self.fd_, buffer, length, self.position_);
        if (got > 0) self.position_ += got;
        return got;
      }
      case CallerStreamOp::Write: {
        const ssize_t put = ::pwrite(self.fd_, buffer, length, self.position_);
        if (put > 0) self.position_ += put;
        return put;
      }
      case CallerStreamOp::Seek: {
        std::int64_t base = 0;
        if (length == 1) {
          if (::fstat(self.fd_, &info) != 0) return -1;
          base = info.st_size;
        } else if (length == 2) {
          base = self.position_;
        }
        if (base + offset < 0) return -1;
        self.position_ = base + offset;
        return self.position_;
      }
      case CallerStreamOp::Length:
        return ::fstat(self.fd_, &info) == 0 ? info.st_size : -1;
      case CallerStreamOp::SetLength:
        return ::ftruncate(self.fd_, offset) == 0 ? 0 : -1;
      case CallerStreamOp::Flush:
        return 0;
    }
    return -1;
  }

  int fd_ = -1;
  CallerStream stream_;
  std::int64_t position_ = 0;
};

}  // namespace kesu::media::testing
