// A preload library for tests and benchmarks of the index's durability. It
// stands between a program and the C library's calls that create, rename,
// remove and sync files, and by the environment:
//   KESU_SYNC_TRACE=<file>  appends one line per call: "create P", "mkdir P",
//                           "rename A B", "unlink P", "rmdir P", "fsync P",
//                           "stdout" (a write to descriptor 1), paths absolute;
//   KESU_SYNC_CUT=<n>       stops the program before its n-th such call (the
//                           first is 1; "stdout" does not count), exit code 99;
//   KESU_SYNC_CUT_MODE=power  first undoes what a power cut may lose: every
//                           entry change whose folder was not synced since
//                           (newest first: a rename goes back, a replaced
//                           file gets its old content back, a new file or
//                           folder goes), then empties every file written
//                           and never synced;
//   KESU_SYNC_OFF=1         makes fsync and fdatasync return at once;
//   KESU_SYNC_SWAP=<n>      before the n-th such call (counted as for a cut)
//                           renames the folder KESU_SYNC_SWAP_FOLDER (or, for
//                           "@made", the folder the program made last) to
//                           its name with ".swapped" added and puts a link to
//                           KESU_SYNC_SWAP_TO in its place, as another process
//                           might; the trace gets "swap P", or "swap-none"
//                           when there is no such folder (yet). "@placed" is
//                           the folder made last under the name the
//                           program's renames have given it since;
//   KESU_SYNC_SWAP_MODE=folder  moves the folder KESU_SYNC_SWAP_TO into the
//                           swapped folder's place instead of a link;
//   KESU_SYNC_SWAP_AFTER=1  swaps right after the n-th call has returned
//                           instead of before it (a folder just made is
//                           swapped before the program can open it);
//   KESU_SYNC_SWAP_OPEN=<name>  swaps, instead of at a step, right before
//                           the first open for reading of a file named
//                           <name> (its last path component).
// Removals cannot be undone; they count as lost for good.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { kCreate, kMkdir, kRename, kUnlink, kRmdir, kFsync };

struct Event {
  Kind kind;
  std::string path;    // the entry made, removed or synced; the source of a rename
  std::string target;  // the new name of a rename
  bool replaced = false;
  std::string old_content;  // of a file a rename replaced
  bool existed = false;     // a create that opened an existing file
};

struct State {
  bool tracing = false;
  FILE* trace = nullptr;
  long cut = 0;
  bool power = false;
  bool sync_off = false;
  long swap = 0;
  std::string swap_folder;
  std::string swap_to;
  bool swap_folder_in = false;
  bool swap_after = false;
  bool swap_due = false;  // the chosen step's call is under way
  std::string swap_open;
  bool swap_open_done = false;
  long steps = 0;
  std::vector<Event> events;
  // Files written through a descriptor and not synced since: path by inode.
  struct Dirty {
    dev_t dev;
    ino_t ino;
    std::string path;
  };
  std::vector<Dirty> dirty;
  bool busy = false;
};

State& state() {
  static State s = [] {
    State init;
    if (const char* trace = std::getenv("KESU_SYNC_TRACE"); trace != nullptr && *trace != '\0')
      init.trace = std::fopen(trace, "ae");
    if (const char* cut = std::getenv("KESU_SYNC_CUT")) init.cut = std::atol(cut);
    if (const char* mode = std::getenv("KESU_SYNC_CUT_MODE"))
      init.power = std::strcmp(mode, "power") == 0;
    if (const char* off = std::getenv("KESU_SYNC_OFF")) init.sync_off = std::strcmp(off, "1") == 0;
    if (const char* swap = std::getenv("KESU_SYNC_SWAP")) init.swap = std::atol(swap);
    if (const char* folder = std::getenv("KESU_SYNC_SWAP_FOLDER")) init.swap_folder = folder;
    if (const char* to = std::getenv("KESU_SYNC_SWAP_TO")) init.swap_to = to;
    if (const char* mode = std::getenv("KESU_SYNC_SWAP_MODE"))
      init.swap_folder_in = std::strcmp(mode, "folder") == 0;
    if (const char* after = std::getenv("KESU_SYNC_SWAP_AFTER"))
      init.swap_after = std::strcmp(after, "1") == 0;
    if (const char* open = std::getenv("KESU_SYNC_SWAP_OPEN")) init.swap_open = open;
    init.tracing =
        init.trace != nullptr || init.cut > 0 || init.swap > 0 || !init.swap_open.empty();
    return init;
  }();
  return s;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The absolute path of `path` seen from `dirfd`, its folder resolved.
std::string absolute(int dirfd, const char* path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::string base;
    if (dirfd == AT_FDCWD) {
      char cwd[PATH_MAX];
      base = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    } else {
      base = fd_path(dirfd);
    }
    full = base + "/" + full;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  const std::size_t slash = full.rfind('/');
  std::string folder = slash == 0 ? "/" : full.substr(0, slash);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
  return (folder == "/" ? "" : folder) + "/" + full.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool synced_after(const std::vector<Event>& events, std::size_t at, const std::string& folder) {
  for (std::size_t i = at + 1; i < events.size(); ++i)
    if (events[i].kind == Kind::kFsync && events[i].path == folder) return true;
  return false;
}

void remove_all(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        remove_all(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// `path` as it is named after the renames that stay from event `from` on.
std::string renamed(const std::vector<Event>& events, std::size_t from, std::string path,
                    const std::vector<bool>& kept) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind != Kind::kRename || !kept[i]) continue;
    const std::string& a = events[i].path;
    if (path == a) {
      path = events[i].target;
    } else if (path.compare(0, a.size() + 1, a + "/") == 0) {
      path = events[i].target + path.substr(a.size());
    }
  }
  return path;
}

[[noreturn]] void cut_now() {
  State& s = state();
  s.busy = true;
  if (s.power) {
    const std::vector<Event>& ev = s.events;
    std::vector<bool> kept(ev.size(), true);
    for (std::size_t i = ev.size(); i-- > 0;) {
      const Event& e = ev[i];
      if (e.kind == Kind::kFsync || e.kind == Kind::kUnlink || e.kind == Kind::kRmdir) continue;
      const std::string& where = e.kind == Kind::kRename ? e.target : e.path;
      if (synced_after(ev, i, parent_of(where))) continue;
      kept[i] = false;
      if (e.kind == Kind::kRename) {
        rename(e.target.c_str(), e.path.c_str());
        if (e.replaced) {
          if (FILE* f = std::fopen(e.target.c_str(), "we")) {
            std::fwrite(e.old_content.data(), 1, e.old_content.size(), f);
            std::fclose(f);
          }
        }
      } else if (e.kind == Kind::kCreate && !e.existed) {
        unlink(e.path.c_str());
      } else if (e.kind == Kind::kMkdir) {
        remove_all(e.path);
      }
    }
    for (const State::Dirty& d : s.dirty) {
      std::size_t created = 0;
      for (std::size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == Kind::kCreate && ev[i].path == d.path) created = i;
      const std::string now = renamed(ev, created, d.path, kept);
      struct stat st {};
      if (lstat(now.c_str(), &st) == 0 && st.st_ino == d.ino && st.st_dev == d.dev)
        (void)truncate(now.c_str(), 0);
    }
  }
  if (s.trace != nullptr) std::fflush(s.trace);
  _exit(99);
}

void log_line(const char* kind, const std::string& a, const std::string& b = std::string());

// Swaps the chosen folder for a link, as another process that can write its
// parent might.
void swap_now() {
  State& s = state();
  s.busy = true;
  std::string folder = s.swap_folder;
  if (folder == "@made" || folder == "@placed") {
    const bool follow = folder == "@placed";
    folder.clear();
    for (std::size_t i = s.events.size(); i-- > 0;) {
      if (s.events[i].kind != Kind::kMkdir) continue;
      folder = follow ? renamed(s.events, i + 1, s.events[i].path,
                                std::vector<bool>(s.events.size(), true))
                      : s.events[i].path;
      break;
    }
  }
  struct stat st {};
  if (folder.empty() || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      rename(folder.c_str(), (folder + ".swapped").c_str()) != 0 ||
      (s.swap_folder_in ? rename(s.swap_to.c_str(), folder.c_str())
                        : symlink(s.swap_to.c_str(), folder.c_str())) != 0) {
    log_line("swap-none", "");
  } else {
    log_line("swap", folder);
  }
  s.busy = false;
}

// Counts one step; cuts or swaps before it when it is the chosen one (a
// swap after it waits for after_step()).
void step() {
  State& s = state();
  if (s.cut <= 0 && s.swap <= 0) return;
  ++s.steps;
  if (s.steps == s.cut) cut_now();
  if (s.steps == s.swap) {
    if (s.swap_after) {
      s.swap_due = true;
    } else {
      swap_now();
    }
  }
}

// The end of a step's call: the swap chosen to follow it, the call's errno
// kept for its caller.
void after_step() {
  State& s = state();
  if (!s.swap_due) return;
  s.swap_due = false;
  const int saved = errno;
  swap_now();
  errno = saved;
}

// Before an open for reading: the swap chosen to come before it.
void before_read_open(const char* path, int flags) {
  State& s = state();
  if (s.swap_open.empty() || s.swap_open_done || (flags & (O_WRONLY | O_RDWR)) != 0) return;
  const char* slash = std::strrchr(path, '/');
  if (s.swap_open != (slash != nullptr ? slash + 1 : path)) return;
  s.swap_open_done = true;
  swap_now();
}

void log_line(const char* kind, const std::string& a, const std::string& b) {
  State& s = state();
  if (s.trace == nullptr) return;
  std::fprintf(s.trace, "%s%s%s%s%s\n", kind, a.empty() ? "" : " ", a.c_str(), b.empty() ? "" : " ",
               b.c_str());
  std::fflush(s.trace);
}

// Whether this call is the program's own and worth a look.
bool watching() {
  State& s = state();
  return s.tracing && !s.busy;
}

struct Busy {
  Busy() { state().busy = true; }
  ~Busy() { state().busy = false; }
};

int after_open(int fd, int dirfd, const char* path, int flags, bool existed) {
  if (fd < 0 || (flags & (O_WRONLY | O_RDWR)) == 0 || (flags & (O_CREAT | O_TRUNC)) == 0) return fd;
  Busy busy;
  State& s = state();
  const std::string full = absolute(dirfd, path);
  if (!existed || (flags & O_TRUNC) != 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0) s.dirty.push_back({st.st_dev, st.st_ino, full});
  }
  if (!existed) {
    Event e{Kind::kCreate, full, {}, false, {}, existed};
    s.events.push_back(e);
    log_line("create", full);
  }
  return fd;
}

bool exists_at(int dirfd, const char* path) {
  struct stat st {};
  return fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int open_common(const char* symbol, int dirfd, const char* path, int flags, mode_t mode) {
  using OpenAt = int (*)(int, const char*, int, ...);
  static const auto next = real<OpenAt>(symbol);
  if (!watching()) return next(dirfd, path, flags, mode);
  bool existed = true;
  if ((flags & O_CREAT) != 0 || (flags & O_TRUNC) != 0) {
    if ((flags & (O_WRONLY | O_RDWR)) != 0) {
      existed = exists_at(dirfd, path);
      if (!existed || (flags & O_TRUNC) != 0) step();
    }
  }
  before_read_open(path, flags);
  const int fd = next(dirfd, path, flags, mode);
  const int opened = after_open(fd, dirfd, path, flags, existed);
  after_step();
  return opened;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void record(Kind kind, const char* name, const std::string& path,
            const std::string& target = std::string()) {
  Event e{kind, path, target, false, {}, false};
  if (kind == Kind::kRename) {
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
      e.replaced = true;
      if (FILE* f = std::fopen(target.c_str(), "re")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) e.old_content.append(buffer, n);
        std::fclose(f);
      }
    }
  }
  state().events.push_back(std::move(e));
  log_line(name, path, target);
}

int sync_common(const char* symbol, int fd) {
  using Sync = int (*)(int);
  static const auto next = real<Sync>(symbol);
  State& s = state();
  if (!watching()) return s.sync_off ? 0 : next(fd);
  step();
  const int rc = s.sync_off ? 0 : next(fd);
  {
    Busy busy;
    struct stat st {};
    if (rc == 0 && fstat(fd, &st) == 0) {
      const std::string path = fd_path(fd);
      record(Kind::kFsync, "fsync", path);
      for (std::size_t i = s.dirty.size(); i-- > 0;)
        if (s.dirty[i].dev == st.st_dev && s.dirty[i].ino == st.st_ino)
          s.dirty.erase(s.dirty.begin() + static_cast<long>(i));
    }
  }
  after_step();
  return rc;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  using Open = int (*)(const char*, int, ...);
  static const auto next = real<Open>("open");
  if (!watching()) return next(path, flags, mode);
  return open_common("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  using Open = int (*)(const char*, int, ...);
  static const auto next = real<Open>("open64");
  if (!watching()) return next(path, flags, mode);
  return open_common("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common("openat64", dirfd, path, flags, mode);
}

int fsync(int fd) { return sync_common("fsync", fd); }
int fdatasync(int fd) { return sync_common("fdatasync", fd); }

int mkdir(const char* path, mode_t mode) {
  using Mkdir = int (*)(const char*, mode_t);
  static const auto next = real<Mkdir>("mkdir");
  if (!watching()) return next(path, mode);
  step();
  const int rc = next(path, mode);
  {
    Busy busy;
    if (rc == 0) record(Kind::kMkdir, "mkdir", absolute(AT_FDCWD, path));
  }
  after_step();
  return rc;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  using Mkdirat = int (*)(int, const char*, mode_t);
  static const auto next = real<Mkdirat>("mkdirat");
  if (!watching()) return next(dirfd, path, mode);
  step();
  const int rc = next(dirfd, path, mode);
  {
    Busy busy;
    if (rc == 0) record(Kind::kMkdir, "mkdir", absolute(dirfd, path));
  }
  after_step();
  return rc;
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) {
  using Renameat = int (*)(int, const char*, int, const char*);
  static const auto next = real<Renameat>("renameat");
  if (!watching()) return next(from_fd, from, to_fd, to);
  step();
  std::string a;
  std::string b;
  {
    Busy busy;
    a = absolute(from_fd, from);
    b = absolute(to_fd, to);
    // The replaced file's content is read before it goes.
    record(Kind::kRename, "rename", a, b);
  }
  const int rc = next(from_fd, from, to_fd, to);
  if (rc != 0) state().events.pop_back();
  after_step();
  return rc;
}

int rename(const char* from, const char* to) {
  if (!watching()) {
    using Rename = int (*)(const char*, const char*);
    static const auto next = real<Rename>("rename");
    return next(from, to);
  }
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int unlinkat(int dirfd, const char* path, int flags) {
  using Unlinkat = int (*)(int, const char*, int);
  static const auto next = real<Unlinkat>("unlinkat");
  if (!watching()) return next(dirfd, path, flags);
  step();
  std::string full;
  {
    Busy busy;
    full = absolute(dirfd, path);
  }
  const int rc = next(dirfd, path, flags);
  {
    Busy busy;
    if (rc == 0) {
      const bool folder = (flags & AT_REMOVEDIR) != 0;
      record(folder ? Kind::kRmdir : Kind::kUnlink, folder ? "rmdir" : "unlink", full);
    }
  }
  after_step();
  return rc;
}

int unlink(const char* path) {
  if (!watching()) {
    using Unlink = int (*)(const char*);
    static const auto next = real<Unlink>("unlink");
    return next(path);
  }
  return unlinkat(AT_FDCWD, path, 0);
}

int rmdir(const char* path) {
  if (!watching()) {
    using Rmdir = int (*)(const char*);
    static const auto next = real<Rmdir>("rmdir");
    return next(path);
  }
  return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto next = real<Write>("write");
  if (fd == STDOUT_FILENO && watching()) {
    Busy busy;
    log_line("stdout", "");
  }
  return next(fd, data, size);
}

}  // extern "C"
