// Scratch files for fuzz targets whose parser reads a file rather than bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kesu::fuzz {

// A fresh folder named after `stem` under the temporary directory, made on
// the first call and removed when the process exits. One per process.
inline const std::filesystem::path& scratch_folder(const char* stem) {
  // The name lives in a plain array, which outlives the exit handler.
  static char folder[4096];
  static const std::filesystem::path path = [stem] {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    if (pattern.size() >= sizeof folder) std::abort();
    pattern.copy(folder, pattern.size());
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder); });
    return std::filesystem::path(folder);
  }();
  return path;
}

// Replaces the file at `path` with the bytes; any failure aborts the run.
inline void write_file(const std::filesystem::path& path, const std::uint8_t* data,
                       std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace kesu::fuzz
