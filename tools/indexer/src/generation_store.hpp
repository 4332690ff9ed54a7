// The index root's one-writer rule: `writer.lock` in the root, held
// exclusively by the one process that builds into the root, sweeps or prunes
// it. A second writer fails at once instead of waiting.
#pragma once

#include <string>
#include <string_view>

#include "file_lock.hpp"
#include "result.hpp"

namespace kesu::index {

inline constexpr std::string_view WRITER_LOCK_FILE = "writer.lock";
inline constexpr std::string_view INDEX_WRITER_BUSY = "index writer is busy";

// Proof that the holder is the one writer of `root`. Dropping it closes the
// lock file and so releases the lock; the file itself stays in the root.
struct IndexWriterLock {
  std::string root;
  platform::FileLock file;
};

// Creates `root` with its missing parents, opens root/writer.lock (created
// when missing, never truncated) and locks it exclusively without waiting.
// Failure: the system's error text for the folder or the file, "index writer
// is busy" when the lock cannot be taken (for whatever reason).
platform::Result<IndexWriterLock> lock_index_writer(const std::string& root);

}  // namespace kesu::index
