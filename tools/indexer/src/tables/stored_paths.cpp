#include "tables/stored_paths.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/index_paths.hpp"
#include "common/resource_limits.hpp"
#include "text.hpp"
#include "walk/media_walk.hpp"

namespace kesu::index {

bool is_normal_stored_path(std::string_view path) {
  if (NATIVE_PATH_STYLE != PathStyle::kPosix) return false;
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  const char* const p = path.data();
  const std::size_t n = path.size();
  // A separator followed by another, by "." or by ".." (each ending at a
  // separator or at the end) makes a component that is not a plain name.
  const auto plain_after = [&](std::size_t i) {
    const char a = p[i + 1];
    if (a == '/') return false;
    if (a != '.') return true;
    const char b = i + 2 < n ? p[i + 2] : '/';
    return b != '/' && !(b == '.' && (i + 3 == n || p[i + 3] == '/'));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  {
    // Only a separator followed by another or by "." can begin a component
    // that is not a plain name: sixteen bytes at a time, beside the sixteen
    // that follow each by one.
    const __m128i separator = _mm_set1_epi8('/');
    const __m128i dot = _mm_set1_epi8('.');
    for (; i + 17 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i doubtful =
          _mm_and_si128(_mm_cmpeq_epi8(bytes, separator),
                        _mm_or_si128(_mm_cmpeq_epi8(after, separator), _mm_cmpeq_epi8(after, dot)));
      for (auto found = static_cast<unsigned>(_mm_movemask_epi8(doubtful)); found != 0;
           found &= found - 1)
        if (!plain_after(i + static_cast<std::size_t>(std::countr_zero(found)))) return false;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    for (; i + 8 < n; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      for (std::uint64_t slashes = zero_bytes_exact(word ^ (ONES * '/')); slashes != 0;
           slashes &= slashes - 1)
        if (!plain_after(i + static_cast<std::size_t>(std::countr_zero(slashes)) / 8)) return false;
    }
  }
  for (; i + 1 < n; ++i)
    if (p[i] == '/' && !plain_after(i)) return false;
  return true;
}

platform::Result<void> resolve_stored_path(std::string_view root, std::string& path, bool ascii) {
  if (is_normal_stored_path(path) && (ascii || platform::is_valid_utf8(path)))
    return check_index_field(path);
  KESU_ASSIGN_OR_RETURN(path, resolve_index_path(root, path));
  return {};
}

}  // namespace kesu::index
