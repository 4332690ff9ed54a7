// Writing files: a buffered writer for files written line by line, and a
// whole-file write for content composed in memory. Both create the file or
// truncate an existing one, or make it afresh without following a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files.hpp"
#include "folder.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::platform {

// How a writer comes by its file.
enum class FileCreation {
  // Creates the file, or truncates the file that stands there (through a link).
  kCreateOrTruncate,
  // Removes the file or link that stands there, never following it, then
  // creates the file exclusively (O_EXCL and O_NOFOLLOW, on Windows CREATE_NEW
  // on the reparse point itself), so a link planted in its place is never
  // written through and a hard link's other names keep their content.
  kFresh,
};

// A file opened for writing, with a buffer of fixed capacity in front of it.
// What is still buffered when the object ends is dropped: call flush. Movable.
class BufferedFileWriter {
 public:
  // Creates `path` as `creation` says, with a buffer of `capacity` bytes.
  // Failure: the system's error text (a folder in the way of a fresh file:
  // "Is a directory").
  static Result<BufferedFileWriter> create(const std::string& path, std::size_t capacity,
                                           FileCreation creation = FileCreation::kCreateOrTruncate);
  // Makes the file `name` of `folder` afresh (Folder::create_fresh_file),
  // with a buffer of `capacity` bytes. Failure: the system's error text.
  static Result<BufferedFileWriter> create(const Folder& folder, std::string_view name,
                                           std::size_t capacity);

  BufferedFileWriter(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  ~BufferedFileWriter();

  // Appends `text`; the buffer goes to the file whenever it is full. Failure:
  // the system's error text.
  Result<void> write(std::string_view text);

  // Writes out everything buffered. Failure: the system's error text.
  Result<void> flush();

  // Writes out everything buffered and waits until the file is on the
  // storage device. The writer asks the system to start writing each few
  // MiB as they come, so this mostly waits for the last of them. Failure: the
  // system's error text.
  Result<void> sync();

 private:
  BufferedFileWriter(NativeFile fd, std::size_t capacity);
  Result<void> write_out(const char* data, std::size_t size);
  NativeFile fd_ = -1;
  std::size_t capacity_ = 0;
  std::string buffer_;
  std::uint64_t written_ = 0;  // bytes handed to the system
  std::uint64_t queued_ = 0;   // of them, bytes the system was asked to start writing
};

// Writes `bytes` as the whole content of `path`, creating or truncating it,
// in one write. Failure: the system's error text.
Result<void> write_whole_file(const std::string& path, ByteSpan bytes);

// write_whole_file, the file made as `creation` says, and the file is on the
// storage device before it is closed. Failure: the system's error text.
Result<void> write_whole_file_synced(const std::string& path, ByteSpan bytes,
                                     FileCreation creation = FileCreation::kCreateOrTruncate);

// write_whole_file_synced for the file `name` of `folder`, made afresh
// (Folder::create_fresh_file). Failure: the system's error text.
Result<void> write_whole_file_synced(const Folder& folder, std::string_view name, ByteSpan bytes);

}  // namespace kesu::platform
