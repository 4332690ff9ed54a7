// A host that serves the caller stream over one open file: reads and writes
// at a position of its own, the length from the file's end, resizing through
// the file system. Standard C++ only, so that it builds for every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "media/caller_stream.hpp"

namespace kesu::media::testing {

// Answers each stream operation through one static callback, which gets the object back from the
// context pointer and works on a single std::fstream. The offset kept in position_ is the only
// position that lasts between calls: reads and writes seek to it first and advance it, so length
// queries may move the file's own pointer freely. Failures come back as -1.
class FileCallerStream {
 public:
  FileCallerStream(const std::string& path, bool writable)
      : path_(path),
        file_(path, std::ios::binary | std::ios::in | (writable ? std::ios::out : std::ios::in)),
        stream_{&FileCallerStream::callback, this, writable} {}
  // stream_ holds this, so a copy would call back into the original object.
  FileCallerStream(const FileCallerStream&) = delete;
  FileCallerStream& operator=(const FileCallerStream&) = delete;

  bool is_open() const { return file_.is_open(); }
  const CallerStream& stream() const { return stream_; }

 private:
  // The file's length, or -1.
  std::int64_t length() {
    // A read that hit the end leaves failbit set, and tellg would then give -1.
    file_.clear();
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    return file_ ? static_cast<std::int64_t>(end) : -1;
  }

  static std::int64_t callback(void* context, std::int32_t op, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t length) {
    auto& self = *static_cast<FileCallerStream*>(context);
    std::fstream& file = self.file_;
    switch (static_cast<CallerStreamOp>(op)) {
      case CallerStreamOp::Read: {
        file.clear();
        file.seekg(self.position_);
        if (!file) return -1;
        file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
        const std::streamsize got = file.gcount();
        // A short read at the end sets eofbit and failbit, so only badbit is an error; at the end
        // the result is 0.
        if (file.bad()) return -1;
        self.position_ += got;
        return got;
      }
      case CallerStreamOp::Write: {
        file.clear();
        file.seekp(self.position_);
        file.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(length));
        if (!file) return -1;
        self.position_ += static_cast<std::int64_t>(length);
        return static_cast<std::int64_t>(length);
      }
      case CallerStreamOp::Seek: {
        std::int64_t base = 0;
        // For a seek, length carries the origin: 1 the end, 2 the current position, anything else
        // the start. In a 100-byte file, origin 1 with offset -10 gives 90.
        if (length == 1) {
          base = self.length();
          if (base < 0) return -1;
        } else if (length == 2) {
          base = self.position_;
        }
        if (base + offset < 0) return -1;
        self.position_ = base + offset;
        return self.position_;
      }
      case CallerStreamOp::Length:
        return self.length();
      case CallerStreamOp::SetLength: {
        // Buffered writes must reach the file before it is resized by path, or they could land
        // afterwards and lengthen it again.
        file.flush();
        std::error_code error;
        std::filesystem::resize_file(self.path_, static_cast<std::uintmax_t>(offset), error);
        return error ? -1 : 0;
      }
      case CallerStreamOp::Flush:
        file.flush();
        return file ? 0 : -1;
    }
    // Reached by an op value that matches no case.
    return -1;
  }

  std::string path_;
  std::fstream file_;
  CallerStream stream_;
  std::int64_t position_ = 0;
};

}  // namespace kesu::media::testing
