#include "directory.hpp"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "console.hpp"
#include "files.hpp"

namespace kesu::platform {

namespace {

// The listing reads its entries straight from the kernel, a batch at a time,
// without the C library's directory stream (which checks the descriptor again
// on every open).
constexpr std::size_t BATCH_BYTES = 32 * 1024;

int open_folder_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties the folder open as `fd` and closes it; returns 0 or the errno of
// the first failure. Every step works relative to an open folder, so a link
// that replaces a folder meanwhile is removed, never entered.
int empty_folder(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  // Entries removed while a listing runs may shift the ones not yet listed,
  // so listing starts over until a pass finds nothing.
  for (bool removed_any = true; removed_any && error == 0;) {
    removed_any = false;
    ::rewinddir(dir);
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          error = errno;
          break;
        }
        folder = S_ISDIR(st.st_mode);
      }
      if (folder) {
        const int child = open_folder_at(::dirfd(dir), entry->d_name);
        if (child >= 0) {
          error = empty_folder(child);
          if (error != 0) break;
        } else if (errno != ELOOP && errno != ENOTDIR) {
          error = errno;
          break;
        } else {
          folder = false;  // no longer a folder: removed as what it is now
        }
      }
      if (::unlinkat(::dirfd(dir), entry->d_name, folder ? AT_REMOVEDIR : 0) != 0) {
        error = errno;
        break;
      }
      removed_any = true;
    }
  }
  ::closedir(dir);
  return error;
}

// The batch buffer a listing on this thread gave back, for the thread's next
// listing: a walk lists thousands of folders one after another. Kept under a
// thread key, which frees it when its thread ends, rather than in a
// thread_local with a destructor: that registers the destructor at its first
// use, which takes memory, and the C library aborts the process when it
// cannot have it, just where memory runs short.
void free_spare_batch(void* batch) { delete[] static_cast<char*>(batch); }

const pthread_key_t* spare_batch_key() {
  static pthread_key_t key;
  static const bool made = ::pthread_key_create(&key, &free_spare_batch) == 0;
  return made ? &key : nullptr;
}

std::unique_ptr<char[]> take_spare_batch() {
  const pthread_key_t* const key = spare_batch_key();
  if (key == nullptr) return nullptr;
  std::unique_ptr<char[]> spare(static_cast<char*>(::pthread_getspecific(*key)));
  if (spare) ::pthread_setspecific(*key, nullptr);
  return spare;
}

void keep_spare_batch(std::unique_ptr<char[]> batch) {
  const pthread_key_t* const key = spare_batch_key();
  if (key == nullptr || ::pthread_getspecific(*key) != nullptr) return;
  if (::pthread_setspecific(*key, batch.get()) == 0) (void)batch.release();
}

}  // namespace

DirectoryListing::DirectoryListing(int fd) : fd_(fd), batch_(take_spare_batch()) {
  if (!batch_) batch_ = std::make_unique_for_overwrite<char[]>(BATCH_BYTES);
}

Result<DirectoryListing> DirectoryListing::open(const std::string& path, bool follow_final_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_final_link) flags |= O_NOFOLLOW;
  KESU_ASSIGN_OR_RETURN(const int fd, open_descriptor(path, flags));
  return DirectoryListing(fd);
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      batch_(std::move(other.batch_)),
      batch_size_(std::exchange(other.batch_size_, 0)),
      batch_at_(std::exchange(other.batch_at_, 0)) {}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    batch_ = std::move(other.batch_);
    batch_size_ = std::exchange(other.batch_size_, 0);
    batch_at_ = std::exchange(other.batch_at_, 0);
  }
  return *this;
}

DirectoryListing::~DirectoryListing() {
  if (fd_ >= 0) ::close(fd_);
  if (batch_) keep_spare_batch(std::move(batch_));
}

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  for (;;) {
    if (batch_at_ >= batch_size_) {
      ssize_t n;
      do {
        n = ::getdents64(fd_, batch_.get(), BATCH_BYTES);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(system_error_text(errno));
      if (n == 0) return std::optional<DirectoryEntry>();
      batch_size_ = static_cast<std::size_t>(n);
      batch_at_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(batch_.get() + batch_at_);
    batch_at_ += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    DirectoryEntry out;
    out.name = std::string(name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a separate look at the entry.
      struct stat st {};
      if (::fstatat(fd_, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISLNK(st.st_mode) ? DT_LNK
               : S_ISREG(st.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
      }
    }
    out.is_folder = type == DT_DIR;
    out.is_link = type == DT_LNK;
    out.is_plain_file = type == DT_REG;
    return std::optional<DirectoryEntry>(std::move(out));
  }
}

Result<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(system_error_text(errno));
  return std::string(resolved.get());
}

Result<void> create_directories(const std::string& path) {
  if (path.empty()) return fail(system_error_text(ENOENT));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(system_error_text(EEXIST));
  }
  if (error != ENOENT) return fail(system_error_text(error));
  // A parent is missing: make it, then try again.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos || slash == 0) return fail(system_error_text(ENOENT));
  KESU_RETURN_IF_ERROR(create_directories(path.substr(0, slash)));
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (error == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return fail(system_error_text(error));
}

Result<void> create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path); }

Result<void> remove_tree_at(int folder, const std::string& name) {
  const int fd = open_folder_at(folder, name.c_str());
  if (fd < 0) return fail(system_error_text(errno));
  if (const int error = empty_folder(fd); error != 0) return fail(system_error_text(error));
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(system_error_text(errno));
  return {};
}

Result<bool> remove_tree_at_if(int folder, const std::string& name, const FileIdentity& expected) {
  const int fd = open_folder_at(folder, name.c_str());
  if (fd < 0) return fail(system_error_text(errno));
  // Emptied through the handle that was checked: what another process puts
  // at the name afterwards can only be an empty folder when the name goes.
  auto identity = file_identity(fd);
  if (!identity.ok() || !(*identity == expected)) {
    ::close(fd);
    if (!identity.ok()) return std::move(identity).take_error();
    return false;
  }
  if (const int error = empty_folder(fd); error != 0) return fail(system_error_text(error));
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(system_error_text(errno));
  return true;
}

std::string temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

}  // namespace kesu::platform

#endif
