// The provider verdict of a track's tags, and how a media adapter report
// decides it: the custom item that names the provider under the report's
// naming style, and its one text value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json.hpp"

namespace kesu::index {

// What the tags say about the provider.
enum class VerdictKind {
  undecided,  // nothing decisive; the file name's code (if any) stands
  none,       // the tags settle that there is no usable code
  code,       // the tags carry the code in ProviderVerdict::code
};

struct ProviderVerdict {
  VerdictKind kind = VerdictKind::undecided;
  std::string code;  // 1 to 3 upper-case ASCII letters or digits when kind is code

  static ProviderVerdict undecided() { return {}; }
  static ProviderVerdict none() { return {VerdictKind::none, {}}; }
  static ProviderVerdict with_code(std::string code) {
    return {VerdictKind::code, std::move(code)};
  }
  friend bool operator==(const ProviderVerdict&, const ProviderVerdict&) = default;
};

// Whether `key` is 16 bytes that equal "karaoke_provider" with A to Z folded
// to lower case.
bool is_provider_key_ignoring_case(std::string_view key);

// Whether a custom item's `key` names the provider under the report's
// "customNameStyle": exactly KARAOKE_PROVIDER for "id3" and "caf", that or
// the iTunes freeform name for "mp4", else any case of it.
bool is_provider_key_for_style(const std::optional<std::string_view>& style, std::string_view key);

// The verdict of an adapter report: "ok" true and a "custom" array are needed
// (else undecided); the first item whose key matches for the report's
// "customNameStyle" decides by its one text value (normalised; a bad value,
// a non-text or a value count other than 1 gives none, a "values" member that
// is no array undecided), and a second matching item gives none.
ProviderVerdict provider_from_media_report(const platform::Json& report);

}  // namespace kesu::index
