// File sniffing on arbitrary first bytes: no crash, no read past the bytes
// given, and an answer that depends only on the bytes (asked twice, same).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media_header.hpp"

using namespace kesu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool mp4 = core::looks_like_mp4(bytes);
  const bool mpeg = core::looks_like_mpeg_audio(bytes);
  if (core::looks_like_mp4(bytes) != mp4 || core::looks_like_mpeg_audio(bytes) != mpeg) std::abort();
  if (size < 16 && mp4) std::abort();
  if (size < 4 && mpeg) std::abort();
  return 0;
}
