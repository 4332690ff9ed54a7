#include "console.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace kesu::platform {

namespace {

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

// Which of descriptors 0, 1 and 2 were closed when the program started; set
// once before any thread starts.
std::array<bool, 3>& closed_at_start() {
  static std::array<bool, 3> closed{};
  return closed;
}

Result<void> write_all(int fd, std::string_view text) {
  // What goes to a stream the caller closed is lost, though the descriptor
  // now holds the null device.
  if (closed_at_start()[static_cast<std::size_t>(fd)]) return fail(system_error_text(EBADF));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string system_error_text(int error_number) { return std::strerror(error_number); }

Result<void> write_stdout(std::string_view text) {
  std::lock_guard<std::mutex> guard(stdout_lock());
  return write_all(STDOUT_FILENO, text);
}

Result<void> write_stdout(std::string_view text, std::string_view tail) {
  std::lock_guard<std::mutex> guard(stdout_lock());
  KESU_RETURN_IF_ERROR(write_all(STDOUT_FILENO, text));
  return write_all(STDOUT_FILENO, tail);
}

Result<void> write_stderr(std::string_view text) { return write_all(STDERR_FILENO, text); }

bool open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start()[static_cast<std::size_t>(fd)] = true;
    // The lowest free number is `fd` itself, since the ones below are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void ignore_file_size_limit_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kesu::platform

#endif
