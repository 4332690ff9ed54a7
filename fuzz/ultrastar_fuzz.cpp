// The UltraStar check over arbitrary song texts, beside a real audio file so
// that sound texts get all the way through: it answers a song or nothing and
// never crashes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_files.hpp"
#include "walk/ultrastar.hpp"

using namespace kesu;

namespace {

const std::filesystem::path& song_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path& folder = fuzz::scratch_folder("kesu_ultrastar_fuzz");
    const std::uint8_t audio[] = {'I', 'D', '3'};
    fuzz::write_file(folder / "song.mp3", audio, sizeof audio);
    return folder / "song.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = song_path();
  fuzz::write_file(path, data, size);
  const auto song = index::parse_ultrastar_txt(path);
  if (song && (song->title.empty() || song->artist.empty() || !song->audio.is_absolute())) {
    std::abort();
  }
  return 0;
}
