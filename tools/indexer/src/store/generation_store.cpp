#include "store/generation_store.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/index_paths.hpp"
#include "console.hpp"
#include "directory.hpp"
#include "file_writer.hpp"
#include "files.hpp"
#include "search/index_open.hpp"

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

// Removes each numbered folder of `folder` (listed as `path`) but `keep`,
// through the folder's handle.
Result<void> remove_numbered_in(const platform::Folder& folder,
                                const std::optional<std::string>& keep) {
  // The listing names candidates only; what goes is removed through the
  // handle, so a swapped folder leads no removal outside.
  KESU_ASSIGN_OR_RETURN(auto listing,
                        platform::DirectoryListing::open(folder.path(),
                                                         /*follow_final_link=*/false));
  for (;;) {
    KESU_ASSIGN_OR_RETURN(const auto entry, listing.next());
    if (!entry) return {};
    if (!is_generation_name(entry->name) || !entry->is_folder || entry->is_link) continue;
    if (keep && same_path_components(in_folder(folder.path(), entry->name), *keep)) continue;
    if (auto removed = folder.remove_tree(entry->name);
        !removed.ok() && !still_in_use(removed.error()))
      return removed;
  }
}

// Fails unless no other user can make, rename or remove entries in
// `staging`; with `tighten`, first takes every permission from its group
// and others when they have some.
Result<void> check_private_staging(const platform::Folder& staging, bool tighten) {
  KESU_ASSIGN_OR_RETURN(platform::FolderOwnership ownership, staging.ownership());
  if (!ownership.owned_by_caller) return fail(std::string(STAGING_FOLDER_FOREIGN));
  if (ownership.open_to_others && tighten) {
    // A file system that keeps no modes may refuse; what it shows decides.
    (void)staging.set_access(platform::FolderAccess::kOwnerOnly);
    KESU_ASSIGN_OR_RETURN(ownership, staging.ownership());
  }
  if (ownership.writable_by_others) return fail(std::string(STAGING_FOLDER_SHARED));
  return {};
}

// Fails unless no other user can make, rename or remove entries in
// `generations`, where readers find the live generation by its name; first
// takes the permission to write from its group and others when they have
// it, keeping it readable as it was.
Result<void> check_private_generations(const platform::Folder& generations) {
  KESU_ASSIGN_OR_RETURN(platform::FolderOwnership ownership, generations.ownership());
  if (!ownership.owned_by_caller) return fail(std::string(GENERATIONS_FOLDER_FOREIGN));
  if (ownership.writable_by_others) {
    // A file system that keeps no modes may refuse; what it shows decides.
    (void)generations.take_write_from_others();
    KESU_ASSIGN_OR_RETURN(ownership, generations.ownership());
  }
  if (ownership.writable_by_others) return fail(std::string(GENERATIONS_FOLDER_SHARED));
  return {};
}

// Fails with "index folder was replaced during the build" unless `made` is
// as create_folder made it a moment ago: another process may have put a
// folder of its own at the name before it was opened.
Result<void> check_just_made(const platform::Folder& made) {
  KESU_ASSIGN_OR_RETURN(const platform::FolderOwnership ownership, made.ownership());
  if (!ownership.owned_by_caller || ownership.writable_by_others)
    return fail(std::string(INDEX_FOLDER_REPLACED));
  KESU_ASSIGN_OR_RETURN(const bool empty, made.is_empty());
  if (!empty) return fail(std::string(INDEX_FOLDER_REPLACED));
  return {};
}

// Fails as check_built_folder unless the folder `name` of `folder` is `built`.
Result<void> check_built_at(const platform::Folder& folder, std::string_view name,
                            const platform::FileIdentity& built) {
  KESU_ASSIGN_OR_RETURN(const platform::Folder at, folder.open_folder(name));
  return check_built_folder(at, built);
}

// The content of root/current.txt, read without following a link; nothing
// when there is none.
Result<std::optional<platform::Bytes>> read_current_pointer(const IndexWriterLock& lock) {
  KESU_ASSIGN_OR_RETURN(const auto kind, lock.folder.entry_kind(CURRENT_POINTER_FILE));
  if (!kind) return std::optional<platform::Bytes>();
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file,
                        platform::ReadOnlyFile::open(lock.folder.path_of(CURRENT_POINTER_FILE),
                                                     /*follow_final_link=*/false));
  KESU_ASSIGN_OR_RETURN(platform::Bytes bytes, file.read_up_to(0, MAX_CURRENT_POINTER_BYTES));
  return std::optional<platform::Bytes>(std::move(bytes));
}

// Puts `previous` back as root/current.txt (none: removes it) and syncs the
// root.
Result<void> restore_current_pointer(const IndexWriterLock& lock,
                                     const std::optional<platform::Bytes>& previous) {
  if (previous) {
    KESU_RETURN_IF_ERROR(
        platform::write_whole_file_synced(lock.folder, CURRENT_POINTER_TEMP_FILE, *previous));
    KESU_RETURN_IF_ERROR(
        lock.folder.rename(CURRENT_POINTER_TEMP_FILE, lock.folder, CURRENT_POINTER_FILE));
  } else {
    KESU_RETURN_IF_ERROR(lock.folder.remove_file(CURRENT_POINTER_FILE));
  }
  return lock.folder.sync();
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
  // Opened first: a root that is there takes no step before its handle
  // holds it.
  auto opened = platform::Folder::open(root);
  if (!opened.ok()) {
    KESU_RETURN_IF_ERROR(platform::create_directories(root));
    opened = platform::Folder::open(root);
  }
  KESU_ASSIGN_OR_RETURN(auto folder, std::move(opened));
  // Through the handle, never by the path: a root swapped for a link
  // meanwhile, or a link planted as the lock file, would make the lock
  // create or hold a file elsewhere.
  KESU_ASSIGN_OR_RETURN(auto file, folder.open_lock_file(WRITER_LOCK_FILE));
  if (!file.try_lock_exclusive().ok()) return fail(std::string(INDEX_WRITER_BUSY));
  return IndexWriterLock{root, std::move(file), std::move(folder)};
}

Result<StagingFolder> create_staging_dir(const IndexWriterLock& lock, std::string_view name) {
  if (!is_generation_name(name)) return fail(std::string(INVALID_GENERATION_NAME));
  // A ".staging" that is a link would take new generations, and the
  // removals of old ones, out of the root.
  KESU_ASSIGN_OR_RETURN(
      const platform::Folder staging,
      lock.folder.make_folder(STAGING_FOLDER, platform::FolderAccess::kOwnerOnly));
  KESU_RETURN_IF_ERROR(check_private_staging(staging, /*tighten=*/true));
  KESU_RETURN_IF_ERROR(remove_numbered_in(staging, std::nullopt));
  KESU_RETURN_IF_ERROR(staging.create_folder(name, platform::FolderAccess::kOwnerOnly));
  KESU_ASSIGN_OR_RETURN(platform::Folder made, staging.open_folder(name));
  KESU_RETURN_IF_ERROR(check_just_made(made));
  // Published, the generation is read by whoever may read the root. A file
  // system that keeps no modes may refuse; the folder is private then.
  (void)made.set_access(platform::FolderAccess::kEveryone);
  return StagingFolder{in_folder(staging_parent(lock), name), std::move(made)};
}

Result<platform::Folder> open_staging_parent(const IndexWriterLock& lock) {
  KESU_ASSIGN_OR_RETURN(platform::Folder staging, lock.folder.open_folder(STAGING_FOLDER));
  KESU_RETURN_IF_ERROR(check_private_staging(staging, /*tighten=*/false));
  return staging;
}

Result<platform::Folder> open_staging_dir(const IndexWriterLock& lock, std::string_view name) {
  KESU_ASSIGN_OR_RETURN(const platform::Folder staging, open_staging_parent(lock));
  return staging.open_folder(name);
}

Result<void> remove_staging_dir(const IndexWriterLock& lock, std::string_view name,
                                const platform::FileIdentity& built) {
  KESU_ASSIGN_OR_RETURN(const platform::Folder staging, open_staging_parent(lock));
  KESU_RETURN_IF_ERROR(staging.remove_tree_if(name, built));
  return {};
}

Result<void> check_built_folder(const platform::Folder& folder,
                                const platform::FileIdentity& built) {
  KESU_ASSIGN_OR_RETURN(const platform::FileIdentity identity, folder.identity());
  if (!(identity == built)) return fail(std::string(INDEX_FOLDER_REPLACED));
  return {};
}

Result<std::string> publish_generation(const IndexWriterLock& lock, const std::string& staged,
                                       std::string_view name, const platform::FileIdentity& built,
                                       unsigned worker_threads) {
  if (!is_generation_name(name) ||
      !same_path_components(staged, in_folder(staging_parent(lock), name)))
    return fail(std::string(INVALID_STAGING_PATH));
  KESU_ASSIGN_OR_RETURN(const platform::Folder staging, open_staging_parent(lock));
  std::optional<platform::Folder> staged_folder;
  KESU_ASSIGN_OR_RETURN(staged_folder, staging.open_folder(name));
  // Only the folder the build wrote goes on; another one put at its name
  // stays where it is.
  KESU_RETURN_IF_ERROR(check_built_folder(*staged_folder, built));
  // Only a generation that opens as an index may become the live one; its
  // files are read through the handle just checked, so a folder put at the
  // name meanwhile is not what is read, and the checks below find it.
  KESU_RETURN_IF_ERROR(open_index(*staged_folder, worker_threads));

  // The build synced the index files; their folder's entries must be on the
  // storage before the folder can be moved into view.
  KESU_RETURN_IF_ERROR(staged_folder->sync());

  KESU_ASSIGN_OR_RETURN(const platform::Folder generations,
                        lock.folder.make_folder(GENERATIONS_FOLDER));
  // Whoever may change its entries could move the live generation aside and
  // put a folder of their own under its name.
  KESU_RETURN_IF_ERROR(check_private_generations(generations));
  // A "generations" made just now must survive as surely as what goes in it.
  KESU_RETURN_IF_ERROR(lock.folder.sync());
  KESU_ASSIGN_OR_RETURN(const auto existing, generations.entry_kind(name));
  if (existing) return fail(std::string(GENERATION_EXISTS));
  // A folder put at the name while the index was read stays where it is.
  KESU_RETURN_IF_ERROR(check_built_at(staging, name, built));
  // Windows refuses to move a folder that is held open.
  staged_folder.reset();
  KESU_RETURN_IF_ERROR(staging.rename(name, generations, name));

  std::string target = in_folder(generations_parent(lock), name);
  // What moved is what the pointer will name: a link swapped in for the
  // staged folder is taken back out, never published.
  auto opened = generations.open_folder(name);
  if (!opened.ok()) {
    (void)generations.remove_file(name);
    return std::move(opened).take_error();
  }
  // Held open until the pointer names it: on Windows nobody can swap it then.
  std::optional<platform::Folder> moved(std::move(opened).value());
  // Another folder may have taken the name just before the move.
  KESU_RETURN_IF_ERROR(check_built_folder(*moved, built));
  // The pointer in force, to go back to should the name change hands
  // before the pointer has moved.
  KESU_ASSIGN_OR_RETURN(const std::optional<platform::Bytes> previous, read_current_pointer(lock));
  auto written = generations.sync();
  if (written.ok()) written = write_current_pointer(lock, name);
  if (!written.ok()) {
    (void)lock.folder.remove_file(CURRENT_POINTER_TEMP_FILE);
    moved.reset();
    (void)generations.remove_tree_if(name, built);
    return std::move(written).take_error();
  }
  // No system call moves a pointer only while a name holds a given folder,
  // so the name is looked at once more after the move.
  if (auto same = check_built_at(generations, name, built); !same.ok()) {
    (void)restore_current_pointer(lock, previous);
    return std::move(same).take_error();
  }
  // The pointer has moved: whatever happens now, the new generation is the
  // live one, and only pruning waits for the root's entries to be durable.
  KESU_RETURN_IF_ERROR(lock.folder.sync());
  return target;
}

Result<void> write_current_pointer(const IndexWriterLock& lock, std::string_view name) {
  std::string text(GENERATION_POINTER_PREFIX);
  text += name;
  text += '\n';
  // Made afresh: a link planted under the temporary name is removed, never
  // written through, and so never renamed into place.
  KESU_RETURN_IF_ERROR(platform::write_whole_file_synced(lock.folder, CURRENT_POINTER_TEMP_FILE,
                                                         platform::as_bytes(text)));
  return lock.folder.rename(CURRENT_POINTER_TEMP_FILE, lock.folder, CURRENT_POINTER_FILE);
}

Result<void> prune_generations(const IndexWriterLock& lock, unsigned worker_threads) {
  KESU_ASSIGN_OR_RETURN(const std::string live, resolve_index_dir(lock.root));
  if (same_path_components(live, lock.root)) return fail(std::string(MISSING_CURRENT_GENERATION));
  // Nothing is removed unless the live generation still opens.
  KESU_RETURN_IF_ERROR(open_index(lock.root, worker_threads));

  // A "generations" or ".staging" that is a link would lead the removals
  // outside the root.
  KESU_ASSIGN_OR_RETURN(const platform::Folder generations,
                        lock.folder.open_folder(GENERATIONS_FOLDER));
  KESU_RETURN_IF_ERROR(remove_numbered_in(generations, live));
  KESU_ASSIGN_OR_RETURN(const auto has_staging, lock.folder.entry_kind(STAGING_FOLDER));
  if (has_staging) {
    KESU_ASSIGN_OR_RETURN(const platform::Folder staging, lock.folder.open_folder(STAGING_FOLDER));
    KESU_RETURN_IF_ERROR(remove_numbered_in(staging, std::nullopt));
  }
  KESU_RETURN_IF_ERROR(lock.folder.remove_file(CURRENT_POINTER_TEMP_FILE));
  return {};
}

Result<void> remove_numbered_dirs(const std::string& folder,
                                  const std::optional<std::string>& keep) {
  // A folder that is a link would lead the removals outside.
  KESU_ASSIGN_OR_RETURN(const platform::Folder opened,
                        platform::Folder::open(folder, /*follow_final_link=*/false));
  return remove_numbered_in(opened, keep);
}

}  // namespace kesu::index
