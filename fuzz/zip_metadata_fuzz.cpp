// The package check over arbitrary file contents: it answers with success or
// a message, never crashes, and reads nothing outside the file.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzz_files.hpp"
#include "zip_metadata.hpp"

using namespace kesu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file per process, rewritten for every input.
  static const std::filesystem::path path = fuzz::scratch_folder("kesu_zip_fuzz") / "package.zip";
  fuzz::write_file(path, data, size);
  const auto result = core::scan_karaoke_zip(path);
  if (!result.ok() && result.error().empty()) std::abort();
  return 0;
}
