// The UltraStar check over arbitrary song texts, beside a real audio file so
// that sound texts get all the way through: it answers a song or nothing and
// never crashes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ultrastar.hpp"

using namespace kesu;

namespace {

// One folder per process. Its name lives in a plain array, which outlives the
// exit handler that removes it.
char folder[4096];

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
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

const std::filesystem::path& song_path() {
  static const std::filesystem::path path = [] {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "kesu_ultrastar_fuzz_XXXXXX").string();
    if (pattern.size() >= sizeof folder) std::abort();
    pattern.copy(folder, pattern.size());
    if (::mkdtemp(folder) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(folder); });
    const std::uint8_t audio[] = {'I', 'D', '3'};
    write_file(std::filesystem::path(folder) / "song.mp3", audio, sizeof audio);
    return std::filesystem::path(folder) / "song.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = song_path();
  write_file(path, data, size);
  const auto song = index::parse_ultrastar_txt(path);
  if (song && (song->title.empty() || song->artist.empty() || !song->audio.is_absolute())) {
    std::abort();
  }
  return 0;
}
