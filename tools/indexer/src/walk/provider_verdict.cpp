/*
 * Turns a parsed adapter report into a verdict in one pass over its custom items. The report's
 * naming style picks how strictly keys are compared, and a first match with exactly one value is
 * held until the rest of the list shows no second.
 */
#include "walk/provider_verdict.hpp"

#include "common/file_names.hpp"
#include "tags/providers.hpp"

namespace kesu::index {

using platform::Json;

namespace {

constexpr std::string_view MP4_PROVIDER_KEY = "----:com.apple.iTunes:KARAOKE_PROVIDER";

}  // namespace

bool is_provider_key_ignoring_case(std::string_view key) {
  return key.size() == 16 && equals_ascii_ignoring_case(key, "karaoke_provider");
}

bool is_provider_key_for_style(const std::optional<std::string_view>& style, std::string_view key) {
  // An absent style equals none of these literals, so it falls through to the comparison that
  // ignores case.
  if (style == "id3" || style == "caf") return key == tags::KARAOKE_PROVIDER_KEY;
  if (style == "mp4") return key == tags::KARAOKE_PROVIDER_KEY || key == MP4_PROVIDER_KEY;
  return is_provider_key_ignoring_case(key);
}

ProviderVerdict provider_from_media_report(const Json& report) {
  const Json* ok = report.get("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return ProviderVerdict::undecided();
  std::optional<std::string_view> style;
  if (const Json* s = report.get("customNameStyle"); s != nullptr && s->is_string())
    style = s->as_string();
  const Json* custom = report.get("custom");
  if (custom == nullptr || !custom->is_array()) return ProviderVerdict::undecided();

  // Can hold a none verdict too, so a match with an unusable value still counts as the first.
  std::optional<ProviderVerdict> kept;
  for (const Json& item : custom->as_array()) {
    const Json* key = item.get("key");
    if (!is_provider_key_for_style(style,
                                   key != nullptr && key->is_string() ? key->as_string() : ""))
      continue;
    if (kept) return ProviderVerdict::none();
    const Json* values = item.get("values");
    if (values == nullptr || !values->is_array()) return ProviderVerdict::undecided();
    // This also keeps front() below valid, as an empty array returns here.
    if (values->as_array().size() != 1) return ProviderVerdict::none();
    const Json& value = values->as_array().front();
    std::optional<std::string> code;
    if (value.is_string()) code = tags::normalize_provider_code(value.as_string());
    kept = code ? ProviderVerdict::with_code(std::move(*code)) : ProviderVerdict::none();
  }
  // Still empty only when no key matched.
  return kept.value_or(ProviderVerdict::undecided());
}

}  // namespace kesu::index
