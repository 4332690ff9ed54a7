// Track naming and provider verdicts over arbitrary bytes: the artist and
// title split, the candidate path order, the tracks.tsv escaping, the
// extension table and the verdict of an adapter report.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tables/index_build.hpp"
#include "json_reader.hpp"
#include "walk/media_walk.hpp"
#include "walk/provider_detection.hpp"
#include "text.hpp"

using namespace kesu::index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (kesu::platform::is_valid_utf8(text)) {
    const TrackName name = split_track_name(text);
    if (name.title.size() > text.size() || name.artist.size() > text.size()) std::abort();
    if (!name.artist.empty() && name.title.empty()) std::abort();
  }

  const std::string escaped = escape_tsv_field(text);
  for (char c : escaped)
    if (c == '\t' || c == '\n' || c == '\r') std::abort();

  const std::size_t half = text.size() / 2;
  const std::string_view a(text.data(), half);
  const std::string_view b(text.data() + half, text.size() - half);
  if (media_path_less(a, b) && media_path_less(b, a)) std::abort();
  if (media_path_less(a, a)) std::abort();
  // Without zero bytes the order keys order paths as media_path_less does.
  if (text.find('\0') == std::string::npos &&
      media_path_less(a, b) != (media_path_order_key(a) < media_path_order_key(b)))
    std::abort();

  if (const MediaExtension* row = lookup_media_extension(text); row != nullptr) {
    if (text.size() > 16) std::abort();
  }

  const auto report = kesu::platform::parse_json(text);
  if (report.ok()) {
    const ProviderVerdict verdict = provider_from_media_report(*report);
    if (verdict.kind == VerdictKind::code) {
      if (verdict.code.empty() || verdict.code.size() > 3) std::abort();
      for (char c : verdict.code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) std::abort();
    }
  }
  return 0;
}
