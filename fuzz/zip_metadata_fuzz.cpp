// The package check over arbitrary file contents: it answers with success or
// a message, never crashes, and reads nothing outside the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zip_metadata.hpp"

using namespace kesu;

namespace {

// One file per process, rewritten for every input. The folder's name lives
// in a plain array, which outlives the exit handler that removes it.
char folder[4096];

const std::filesystem::path& package_path() {
  static const std::filesystem::path path = [] {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "kesu_zip_fuzz_XXXXXX").string();
    if (pattern.size() >= sizeof folder) std::abort();
    pattern.copy(folder, pattern.size());
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder); });
    return std::filesystem::path(folder) / "package.zip";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = package_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const auto result = core::scan_karaoke_zip(path);
  if (!result.ok() && result.error().empty()) std::abort();
  return 0;
}
