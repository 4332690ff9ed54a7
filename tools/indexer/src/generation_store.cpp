#include "generation_store.hpp"

#include <utility>

#include "directory.hpp"
#include "index_paths.hpp"

namespace kesu::index {

platform::Result<IndexWriterLock> lock_index_writer(const std::string& root) {
  KESU_RETURN_IF_ERROR(platform::create_directories(root));
  KESU_ASSIGN_OR_RETURN(
      auto file, platform::FileLock::open(join_path(root, WRITER_LOCK_FILE, NATIVE_PATH_STYLE)));
  if (!file.try_lock_exclusive().ok()) return platform::fail(std::string(INDEX_WRITER_BUSY));
  return IndexWriterLock{root, std::move(file)};
}

}  // namespace kesu::index
