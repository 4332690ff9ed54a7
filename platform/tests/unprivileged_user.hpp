// The user without rights that a child of a test run as root becomes, so
// that file permissions bind it: who it is, how a forked child becomes it,
// what it may reach, and a program it may run. The build tree may lie where
// that user cannot go (a clone in root's home folder, mode 0700), so a
// program it cannot reach is run as a copy in a folder it can.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace kesu::testing {

// The user (and group) a root test's child runs as: nobody.
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// Makes the calling process UNPRIVILEGED_ID without supplementary groups;
// whether that worked. Async-signal-safe: for a child between fork and exec.
inline bool become_unprivileged() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(UNPRIVILEGED_ID) == 0 &&
         ::setuid(UNPRIVILEGED_ID) == 0;
}

// Whether UNPRIVILEGED_ID may access `path` with `mode` (R_OK, X_OK, ...):
// a child that becomes that user asks the system, so access lists count.
// Only a root process can ask; for any other the answer is false.
inline bool unprivileged_may(const std::filesystem::path& path, int mode) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(become_unprivileged() && ::access(path.c_str(), mode) == 0 ? 0 : 1);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why a child that drops its rights cannot work in `folder`: it names the
// first folder on the way that UNPRIVILEGED_ID may not enter. Empty when it
// can, and when the test does not run as root (its children then keep its
// rights). A test whose child drops its rights skips with this reason.
inline std::string unprivileged_cannot_reach(const std::filesystem::path& folder) {
  if (::geteuid() != 0 || unprivileged_may(folder, X_OK)) return {};
  std::filesystem::path way;
  for (const std::filesystem::path& part : std::filesystem::absolute(folder)) {
    way /= part;
    if (!unprivileged_may(way, X_OK)) break;
  }
  return "the unprivileged user cannot enter " + way.string();
}

namespace detail {

// The copies of programs this process made, in one folder of its own that
// goes when the process ends.
struct ProgramCopies {
  std::filesystem::path folder;
  std::map<std::string, std::string> by_program;
  ~ProgramCopies() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

inline ProgramCopies& program_copies() {
  static ProgramCopies copies;
  return copies;
}

}  // namespace detail

// `program` itself when UNPRIVILEGED_ID may run it (always when the process
// is not root); otherwise a copy, made once per program, in a folder of this
// process under the system's temporary folder that everyone may enter,
// beside the tests' data. Failure shows as the child's exit code 127.
inline std::string program_unprivileged_can_run(const std::string& program) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0 || unprivileged_may(program, X_OK)) return program;
  detail::ProgramCopies& copies = detail::program_copies();
  if (const auto found = copies.by_program.find(program); found != copies.by_program.end())
    return found->second;
  std::error_code error;
  if (copies.folder.empty()) {
    copies.folder = fs::temp_directory_path() / ("kesu_programs_" + std::to_string(::getpid()));
    fs::remove_all(copies.folder, error);
    fs::create_directories(copies.folder, error);
  }
  const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  // Whatever the umask made of it.
  fs::permissions(copies.folder, runnable, error);
  const fs::path copy = copies.folder / (std::to_string(copies.by_program.size()) + "-" +
                                         fs::path(program).filename().string());
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  fs::permissions(copy, runnable, error);
  return copies.by_program[program] = copy.string();
}

}  // namespace kesu::testing

#endif
