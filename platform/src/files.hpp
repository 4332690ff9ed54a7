// Files: whole-file reads with a byte bound, file metadata, read-only files
// read at given offsets, syncing to storage, and the record of failures that
// came from the process running short rather than from a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "result.hpp"
#include "text.hpp"

namespace kesu::platform {

// An open file as the system names it: a descriptor, or on Windows a HANDLE's
// value; -1 for none.
#ifdef _WIN32
using NativeFile = std::intptr_t;
#else
using NativeFile = int;

// Opens `path` with the open(2) `flags` (and `mode` for a file it creates),
// again when a signal interrupts the call. Gives the descriptor; the caller
// closes it. Failure: the system's error text.
Result<int> open_descriptor(const std::string& path, int flags, unsigned mode = 0);
#endif

// Reads at most `max_bytes` bytes from the start of the file at `path`
// (fewer when the file is shorter). Failure: the system's error text.
Result<Bytes> read_file_prefix(const std::string& path, std::uint64_t max_bytes);

// Reads at most `max_bytes` bytes of standard input.
Result<Bytes> read_stdin_prefix(std::uint64_t max_bytes);

// The message of a read that met the end of the file before it was done.
inline constexpr std::string_view SHORT_READ = "failed to fill whole buffer";

// What a path names, as far as the readers need to tell.
enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
};

// The metadata of `path`: with `follow_links` that of what it names, without
// it that of the path itself (a symbolic link reports kSymlink). Failure: the
// system's error text.
Result<FileStatus> read_file_status(const std::string& path, bool follow_links);

#ifndef _WIN32
// read_file_status of the entry `name` of the open folder `folder` itself,
// never following a link. Failure: the system's error text.
Result<FileStatus> read_file_status_at(int folder, const std::string& name);
#endif

// Whether `path` names something, links followed: false only when the system
// reports that it does not exist. Failure: the system's error text (no
// permission to look, a file where a folder is expected, ...).
Result<bool> path_exists(const std::string& path);

// Renames `from` to `to`, replacing an existing file `to` in one step, so a
// reader sees the old file or the new one (on Windows: MoveFileExW, replacing
// and writing through; while another handle has `to` open, Windows refuses,
// so the rename is retried for up to 2 s). Failure: the system's error text.
Result<void> rename_path(const std::string& from, const std::string& to);

// What tells one file or folder from another while both exist: the device
// and the file number (on Windows the volume serial number and the file
// index). A name that another process points elsewhere gives another one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file or folder `fd`. Failure: the system's error
// text.
Result<FileIdentity> file_identity(NativeFile fd);

// Waits until the content and metadata of the open file `fd` are on the
// storage device (on Windows: FlushFileBuffers). Failure: the system's error
// text.
Result<void> sync_descriptor(NativeFile fd);

// Waits until the entries of the folder `path` (names created, renamed or
// removed in it) are on the storage device. A file system that cannot sync a
// folder (EINVAL, ENOTSUP) counts as done; so does Windows, where renames
// write through instead. Failure: the system's error text.
Result<void> sync_folder(const std::string& path);

// Whether the errno value `error_number` says the process, not the file, ran
// short: of descriptors (EMFILE, ENFILE) or of memory (ENOMEM).
bool is_resource_shortage(int error_number);

// The system's error text of the first open, read, metadata read or sync of
// this module (folder listings open through it too) on the calling thread
// that failed for a resource shortage since that thread's last call, which
// clears the record; nothing when there was none. Lets a caller that skips
// files it cannot read tell a file's fault from the process's own.
std::optional<std::string> take_resource_shortage();

// Removes the file (or link) `path`: true when it was removed, false when
// there was nothing to remove. Failure: the system's error text (a folder
// gives "Is a directory").
Result<bool> remove_file(const std::string& path);

// A file opened for reading only; closed when the object ends. Movable.
class ReadOnlyFile {
 public:
  // Opens `path` for reading. Opening a FIFO or a device never waits. With
  // `follow_final_link` false, a path whose last component is a symbolic link
  // (on Windows: a name-surrogate reparse point) fails. Failure: the system's
  // error text.
  static Result<ReadOnlyFile> open(const std::string& path, bool follow_final_link = true);
#ifndef _WIN32
  // Opens the file `name` of the open folder `folder` as open() does, never
  // following a link at `name`.
  static Result<ReadOnlyFile> open_at(int folder, const std::string& name);
#endif

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The metadata of the open file. Failure: the system's error text.
  Result<FileStatus> status() const;

  // Fills `out` from `offset` on; the file has no position that this moves.
  // Failure: the system's error text, or "failed to fill whole buffer" when
  // the file ends first.
  Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // One read of at most `out.size()` bytes from `offset` into `out`: the
  // number of bytes read, fewer near the end, 0 at or past it. Failure: the
  // system's error text.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

  // Reads from `offset` until `max_bytes` bytes or the end of the file.
  // Failure: the system's error text.
  Result<Bytes> read_up_to(std::uint64_t offset, std::uint64_t max_bytes) const;

 private:
  explicit ReadOnlyFile(NativeFile fd) : fd_(fd) {}
  NativeFile fd_ = -1;
};

}  // namespace kesu::platform
