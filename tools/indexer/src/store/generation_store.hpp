// The generation store of an index root: `writer.lock` admits one writer at
// a time; each rebuild stages a complete index folder under ".staging",
// proves that it opens, moves it into "generations" and then switches the
// one-line pointer `current.txt` by a rename, so a reader always finds a
// complete generation. Every step is synced to storage before the next one
// depends on it, so a power cut leaves the old or the new generation live.
// Obsolete generations are pruned afterwards. Removal
// never follows a link and touches only numbered folders. ".staging" is
// private to the process's user (mode 0700), so no other user can put a
// folder where a generation is built or write into it; "generations" stays
// readable by others but only its user may change its entries, so nobody
// else can put a folder under the live generation's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "file_lock.hpp"
#include "folder.hpp"
#include "result.hpp"

namespace kesu::index {

// The entries of an index root besides `current.txt` (index_open.hpp).
inline constexpr std::string_view WRITER_LOCK_FILE = "writer.lock";
inline constexpr std::string_view STAGING_FOLDER = ".staging";
inline constexpr std::string_view GENERATIONS_FOLDER = "generations";
inline constexpr std::string_view CURRENT_POINTER_TEMP_FILE = "current.txt.tmp";

inline constexpr std::string_view INDEX_WRITER_BUSY = "index writer is busy";
inline constexpr std::string_view INVALID_GENERATION_NAME = "invalid generation name";
inline constexpr std::string_view INVALID_STAGING_PATH = "invalid staging path";
inline constexpr std::string_view GENERATION_EXISTS = "generation already exists";
inline constexpr std::string_view MISSING_CURRENT_GENERATION = "missing current generation";
inline constexpr std::string_view INDEX_FOLDER_REPLACED =
    "index folder was replaced during the build";
inline constexpr std::string_view STAGING_FOLDER_FOREIGN =
    "index staging folder belongs to another user";
inline constexpr std::string_view STAGING_FOLDER_SHARED =
    "index staging folder is writable by other users";
inline constexpr std::string_view GENERATIONS_FOLDER_FOREIGN =
    "index generations folder belongs to another user";
inline constexpr std::string_view GENERATIONS_FOLDER_SHARED =
    "index generations folder is writable by other users";

// Proof that the holder is the one writer of `root`. Dropping it closes the
// lock file and so releases the lock; the file itself stays in the root.
// Everything below the root is reached through `folder`, the root's handle,
// and the handles of the folders opened from it without following a link.
struct IndexWriterLock {
  std::string root;
  platform::FileLock file;
  platform::Folder folder;
};

// Whether `name` can name a generation: one or more ASCII digits only.
bool is_generation_name(std::string_view name);

// Whether two paths have the same components (a "." or a doubled or trailing
// separator makes no difference; letter case does).
bool same_path_components(std::string_view a, std::string_view b);

// Creates `root` with its missing parents, opens it, then opens
// writer.lock through that handle (created when missing, never truncated,
// never through a link) and locks it exclusively without waiting. Failure:
// the system's error text for the folder or the file ("Too many levels of
// symbolic links" for a link at writer.lock), "index writer is busy" when
// the lock cannot be taken (for whatever reason).
platform::Result<IndexWriterLock> lock_index_writer(const std::string& root);

// A staging folder just made: its path, and its handle for the build to
// write through.
struct StagingFolder {
  std::string path;
  platform::Folder folder;
};

// Makes the new, empty folder root/.staging/`name` and opens it, after
// removing the numbered leftovers of earlier sweeps from .staging. A missing
// .staging is made with mode 0700; an existing one that gives its group or
// others any permission (as earlier versions made it) is given mode 0700
// first (a file system that keeps no modes may refuse; only write
// permission for others then fails). The new folder, made with mode 0700,
// must open as a folder just made: the process's user's, not writable by
// group or others, empty; it then gets the mode of a published generation
// (0777 less the umask), as nobody else can reach into .staging. Failure:
// "invalid generation name" (nothing created), the errors of
// open_staging_parent, of remove_numbered_dirs, "index folder was replaced
// during the build" when another folder stands at the name once it is made
// (it is left there), or the system's error text (also when the folder
// already exists). The owner and mode checks are POSIX only (see
// FolderOwnership); the emptiness check holds on Windows too.
platform::Result<StagingFolder> create_staging_dir(const IndexWriterLock& lock,
                                                   std::string_view name);

// Opens root/.staging through the root's handle, following no link, and
// fails unless no other user can make, rename or remove entries in it:
// "index staging folder belongs to another user" when the process's user
// does not own it, "index staging folder is writable by other users" when
// its group or others may write in it; the system's error text ("Too many
// levels of symbolic links" for a link).
platform::Result<platform::Folder> open_staging_parent(const IndexWriterLock& lock);

// Opens root/.staging/`name` through open_staging_parent, following no link.
// Failure: the errors of open_staging_parent, or the system's error text
// ("Too many levels of symbolic links" or "Not a directory" when a link or
// file stands there).
platform::Result<platform::Folder> open_staging_dir(const IndexWriterLock& lock,
                                                    std::string_view name);

// Removes root/.staging/`name` with everything in it, following no link, when
// it is still the folder `built` (the build's handle's identity); another
// folder at the name is left alone. Failure: the errors of
// open_staging_parent, or the system's error text.
platform::Result<void> remove_staging_dir(const IndexWriterLock& lock, std::string_view name,
                                          const platform::FileIdentity& built);

// Fails with "index folder was replaced during the build" unless `folder`
// is the folder `built`; the system's error text when its identity cannot be
// read.
platform::Result<void> check_built_folder(const platform::Folder& folder,
                                          const platform::FileIdentity& built);

// Makes the filled staging folder `staged` (root/.staging/`name`), whose
// files are synced to storage already and which the build wrote through a
// handle of identity `built`, the live generation: opens it as an index
// (its files read through the handle of the folder whose identity was
// checked), syncs it, moves it to root/generations/`name`, syncs
// "generations", points current.txt at it and syncs the root; returns the
// new folder's path. Every step goes through the handles of the root,
// ".staging" (checked as open_staging_parent checks it) and "generations"
// (made when missing; another user's fails with "index generations folder
// belongs to another user"; one of the user's that group or others may
// write in first loses those write bits, its other permissions kept, and
// fails with "index generations folder is writable by other users" when it
// keeps them, on a file system without modes),
// and the moved folder is opened again without following a
// link before the pointer names it, so a folder that another process swapped
// for a link fails the publication ("Too many levels of symbolic links",
// "Not a directory") with nothing written through the link. Any other
// folder at either name fails it with "index folder was replaced during the
// build" and is left where it is: the names are checked before the move,
// after it and once the pointer has moved, which then goes back to what it
// was. So after a power cut the pointer names a complete generation.
// Failure: "invalid staging path" or "generation already exists" (nothing
// changed), the two texts of "generations" above (nothing published), the
// open's error, or the system's error text. When the folder
// move cannot be synced or the pointer cannot be written, the moved folder
// is removed again and the previous pointer stays in force; when only the
// last sync fails, the new pointer stays. The open runs `worker_threads`
// threads beside the caller.
platform::Result<std::string> publish_generation(const IndexWriterLock& lock,
                                                 const std::string& staged, std::string_view name,
                                                 const platform::FileIdentity& built,
                                                 unsigned worker_threads);

// Writes "generations/`name`" and a line feed as the whole of a fresh
// root/current.txt.tmp, syncs it to storage and renames it over
// root/current.txt in one step (the caller syncs the root after), all
// through the root's handle. Failure: the system's error text.
platform::Result<void> write_current_pointer(const IndexWriterLock& lock, std::string_view name);

// Removes every generation but the live one, every numbered leftover in
// .staging (when it exists) and a leftover current.txt.tmp, after opening the
// live generation. Failure: "missing current generation" (no current.txt,
// nothing removed), the errors of resolve_index_dir and open_index, of
// remove_numbered_dirs, or the system's error text. The open runs
// `worker_threads` threads beside the caller.
platform::Result<void> prune_generations(const IndexWriterLock& lock, unsigned worker_threads);

// Removes, with everything in it, each folder of `folder` whose name is made
// only of digits, except the one whose path equals `keep`. Links (even to
// folders), files and other names are left alone, and neither `folder` itself
// nor anything inside is reached through a link. Stops at the first failure
// with the system's error text (a missing `folder` included); on Windows a
// folder whose files a reader still has open is left for a later call.
platform::Result<void> remove_numbered_dirs(const std::string& folder,
                                            const std::optional<std::string>& keep);

}  // namespace kesu::index
