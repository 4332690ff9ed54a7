// The stored paths of tracks.tsv: a path that a build wrote in its normal
// form is taken as it stands (checked as a field), any other goes through
// resolve_index_path under the media root, with the same results, errors
// included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kesu::index {

// The bytes of a word that are zero, as its bytes' high bits: exact for each
// byte, unlike the quicker test that only finds the first.
inline std::uint64_t zero_bytes_exact(std::uint64_t word) {
  constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7F;
  return ~(((word & LOW_SEVEN) + LOW_SEVEN) | word | LOW_SEVEN);
}

// Whether `path` is a stored path that resolve_index_path gives back
// unchanged: absolute, every component a plain name, no trailing separator.
// Only POSIX paths are recognised.
bool is_normal_stored_path(std::string_view path);

// resolve_index_path of a stored path, in place, without taking apart a path
// that a build wrote in its normal form already (the same result, errors
// included).
// `ascii` tells that the path is known to be ASCII (so valid UTF-8).
platform::Result<void> resolve_stored_path(std::string_view root, std::string& path, bool ascii);

}  // namespace kesu::index
