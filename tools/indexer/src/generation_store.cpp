#include "generation_store.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "console.hpp"
#include "directory.hpp"
#include "file_writer.hpp"
#include "files.hpp"
#include "index_open.hpp"
#include "index_paths.hpp"

namespace kesu::index {

namespace {

// On Windows a file that a search still has open keeps its name until the
// search closes it, so its folder cannot go yet; a later sweep removes what is
// left. POSIX systems remove open files at once.
bool still_in_use(const std::string& error) {
#ifdef _WIN32
  return error == platform::system_error_text(EACCES) ||
         error == platform::system_error_text(ENOTEMPTY);
#else
  (void)error;
  return false;
#endif
}

using platform::fail;
using platform::Result;

std::string in_folder(std::string_view folder, std::string_view name) {
  return join_path(folder, name, NATIVE_PATH_STYLE);
}

std::string staging_parent(const IndexWriterLock& lock) {
  return in_folder(lock.root, STAGING_FOLDER);
}

std::string generations_parent(const IndexWriterLock& lock) {
  return in_folder(lock.root, GENERATIONS_FOLDER);
}

// A ".staging" or "generations" that is a link would take new generations,
// and the removals of old ones, out of the root.
Result<void> require_own_folder(const std::string& folder) {
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status,
                        platform::read_file_status(folder, /*follow_links=*/false));
  if (status.kind == platform::FileKind::kSymlink) return fail(platform::system_error_text(ELOOP));
  return {};
}

}  // namespace

bool is_generation_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool same_path_components(std::string_view a, std::string_view b) {
  const ParsedPath left = parse_path(a, NATIVE_PATH_STYLE);
  const ParsedPath right = parse_path(b, NATIVE_PATH_STYLE);
  if (left.components.size() != right.components.size()) return false;
  for (std::size_t i = 0; i < left.components.size(); ++i) {
    const PathComponent& x = left.components[i];
    const PathComponent& y = right.components[i];
    if (x.kind != y.kind) return false;
    if (x.kind == ComponentKind::kPrefix && !left.prefix.same_as(right.prefix)) return false;
    if (x.kind == ComponentKind::kNormal && x.text != y.text) return false;
  }
  return true;
}

Result<IndexWriterLock> lock_index_writer(const std::string& root) {
  KESU_RETURN_IF_ERROR(platform::create_directories(root));
  // A link planted as the lock file would make the lock create or hold a file
  // elsewhere.
  KESU_ASSIGN_OR_RETURN(auto file, platform::FileLock::open(in_folder(root, WRITER_LOCK_FILE),
                                                            /*follow_final_link=*/false));
  if (!file.try_lock_exclusive().ok()) return fail(std::string(INDEX_WRITER_BUSY));
  return IndexWriterLock{root, std::move(file)};
}

Result<std::string> create_staging_dir(const IndexWriterLock& lock, std::string_view name) {
  if (!is_generation_name(name)) return fail(std::string(INVALID_GENERATION_NAME));
  const std::string parent = staging_parent(lock);
  KESU_RETURN_IF_ERROR(platform::create_directories(parent));
  KESU_RETURN_IF_ERROR(require_own_folder(parent));
  KESU_RETURN_IF_ERROR(remove_numbered_dirs(parent, std::nullopt));
  std::string staged = in_folder(parent, name);
  KESU_RETURN_IF_ERROR(platform::create_directory(staged));
  return staged;
}

Result<std::string> publish_generation(const IndexWriterLock& lock, const std::string& staged,
                                       std::string_view name) {
  if (!is_generation_name(name) ||
      !same_path_components(staged, in_folder(staging_parent(lock), name)))
    return fail(std::string(INVALID_STAGING_PATH));
  // Only a generation that opens as an index may become the live one.
  KESU_RETURN_IF_ERROR(open_index(staged));

  // The build synced the index files; their folder's entries must be on the
  // storage before the folder can be moved into view.
  KESU_RETURN_IF_ERROR(platform::sync_folder(staged));

  const std::string parent = generations_parent(lock);
  KESU_RETURN_IF_ERROR(platform::create_directories(parent));
  KESU_RETURN_IF_ERROR(require_own_folder(parent));
  // A "generations" made just now must survive as surely as what goes in it.
  KESU_RETURN_IF_ERROR(platform::sync_folder(lock.root));
  std::string target = in_folder(parent, name);
  if (platform::read_file_status(target, /*follow_links=*/false).ok())
    return fail(std::string(GENERATION_EXISTS));
  KESU_RETURN_IF_ERROR(platform::rename_path(staged, target));

  const std::string temp_pointer = in_folder(lock.root, CURRENT_POINTER_TEMP_FILE);
  auto written = platform::sync_folder(parent);
  if (written.ok()) written = write_current_pointer(temp_pointer, name, lock);
  if (!written.ok()) {
    (void)platform::remove_file(temp_pointer);
    (void)platform::remove_tree(target);
    return std::move(written).take_error();
  }
  // The pointer has moved: whatever happens now, the new generation is the
  // live one, and only pruning waits for the root's entries to be durable.
  KESU_RETURN_IF_ERROR(platform::sync_folder(lock.root));
  return target;
}

Result<void> write_current_pointer(const std::string& temp_path, std::string_view name,
                                   const IndexWriterLock& lock) {
  std::string text(GENERATION_POINTER_PREFIX);
  text += name;
  text += '\n';
  // Made afresh: a link planted under the temporary name is removed, never
  // written through, and so never renamed into place.
  KESU_RETURN_IF_ERROR(platform::write_whole_file_synced(temp_path, platform::as_bytes(text),
                                                         platform::FileCreation::kFresh));
  return platform::rename_path(temp_path, in_folder(lock.root, CURRENT_POINTER_FILE));
}

Result<void> prune_generations(const IndexWriterLock& lock) {
  KESU_ASSIGN_OR_RETURN(const std::string live, resolve_index_dir(lock.root));
  if (same_path_components(live, lock.root)) return fail(std::string(MISSING_CURRENT_GENERATION));
  // Nothing is removed unless the live generation still opens.
  KESU_RETURN_IF_ERROR(open_index(lock.root));

  KESU_RETURN_IF_ERROR(remove_numbered_dirs(generations_parent(lock), live));
  const std::string staging = staging_parent(lock);
  KESU_ASSIGN_OR_RETURN(const bool has_staging, platform::path_exists(staging));
  if (has_staging) KESU_RETURN_IF_ERROR(remove_numbered_dirs(staging, std::nullopt));
  KESU_RETURN_IF_ERROR(platform::remove_file(in_folder(lock.root, CURRENT_POINTER_TEMP_FILE)));
  return {};
}

Result<void> remove_numbered_dirs(const std::string& folder,
                                  const std::optional<std::string>& keep) {
  // A "generations" or ".staging" that is a link would lead the removals
  // outside the root.
  KESU_ASSIGN_OR_RETURN(auto listing,
                        platform::DirectoryListing::open(folder, /*follow_final_link=*/false));
  for (;;) {
    KESU_ASSIGN_OR_RETURN(const auto entry, listing.next());
    if (!entry) return {};
    if (!is_generation_name(entry->name) || !entry->is_folder || entry->is_link) continue;
    const std::string path = in_folder(folder, entry->name);
    if (keep && same_path_components(path, *keep)) continue;
    if (auto removed = platform::remove_tree(path); !removed.ok() && !still_in_use(removed.error()))
      return removed;
  }
}

}  // namespace kesu::index
