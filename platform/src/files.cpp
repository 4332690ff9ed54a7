#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console.hpp"

namespace kesu::platform {

namespace {

Result<Bytes> read_descriptor(int fd, std::uint64_t max_bytes) {
  Bytes out;
  constexpr std::size_t CHUNK = 1 << 20;
  while (out.size() < max_bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + want);
    const ssize_t n = ::read(fd, out.data() + at, want);
    if (n < 0) {
      if (errno == EINTR) {
        out.resize(at);
        continue;
      }
      return fail(system_error_text(errno));
    }
    out.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return out;
}

}  // namespace

Result<Bytes> read_file_prefix(const std::string& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  auto bytes = read_descriptor(fd, max_bytes);
  ::close(fd);
  return bytes;
}

Result<Bytes> read_stdin_prefix(std::uint64_t max_bytes) {
  return read_descriptor(STDIN_FILENO, max_bytes);
}

}  // namespace kesu::platform
