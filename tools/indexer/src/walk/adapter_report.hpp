// The provider verdict straight from the media adapter's compact report text,
// without building the whole JSON value: one pass checks the text and finds
// the few members detection reads. Whatever that pass does not handle falls
// back to the full JSON reader, so the verdict is always the full parse's.
#pragma once

#include <optional>
#include <string_view>

#include "walk/provider_verdict.hpp"

namespace kesu::index {

// The verdict of the report text as provider_from_media_report gives it on
// the text's full JSON parse (undecided when the text is not JSON).
ProviderVerdict provider_from_report_text(std::string_view text);

// The same through the full JSON reader only.
ProviderVerdict provider_from_report_text_fully_parsed(std::string_view text);

// The verdict of the quick pass alone, or nothing where it hands over to the
// full reader: whitespace, escapes, a float it cannot read back, nesting
// deeper than the reader allows, a repeated member that detection reads, or
// anything that is not JSON.
std::optional<ProviderVerdict> skim_provider_verdict(std::string_view text);

}  // namespace kesu::index
