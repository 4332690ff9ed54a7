// The quick pass over an adapter report gives the full JSON parse's verdict
// whenever it gives one, and the combined reader always does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "walk/adapter_report.hpp"

using namespace kesu::index;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ProviderVerdict full = provider_from_report_text_fully_parsed(text);
  const auto quick = skim_provider_verdict(text);
  if (quick && !(*quick == full)) std::abort();
  if (!(provider_from_report_text(text) == full)) std::abort();
  return 0;
}
