// Splitting a provider code off any UTF-8 text never fails, and what it gives
// back is consistent: a trimmed name, and only ever a catalogue code taken
// from a bracket at the start or the end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tags/providers.hpp"
#include "text.hpp"

using namespace kesu::tags;
using kesu::platform::trim_white_space;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kesu::platform::is_valid_utf8(text)) return 0;

  const std::string_view trimmed = trim_white_space(text);
  const ProviderSplit split = split_provider_code(text);
  if (trim_white_space(split.name) != split.name) std::abort();
  if (!split.code) {
    if (split.name != trimmed) std::abort();
  } else {
    const std::string& code = *split.code;
    if (!is_known_provider_code(code)) std::abort();
    if (split.name.empty() || split.name.size() + code.size() + 2 > trimmed.size()) std::abort();
    if (split.name.find_first_of("[]") != std::string::npos) std::abort();
    // The group stands at one end, so the name is a piece of the input.
    if (trimmed.find(split.name) == std::string_view::npos) std::abort();
  }

  const auto code = normalize_provider_code(text);
  if (code) {
    if (code->empty() || code->size() > 3) std::abort();
    if (!std::all_of(code->begin(), code->end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      std::abort();
    if (normalize_provider_code(*code) != code) std::abort();
  }
  return 0;
}
