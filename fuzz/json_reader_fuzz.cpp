// Whatever the reader accepts writes and re-reads to an equal value, in both
// the compact and the pretty form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_reader.hpp"
#include "json_writer.hpp"

using namespace kesu::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value.ok()) return 0;
  const std::string compact = to_compact_json(*value);
  if (compact_json_size(*value) != compact.size()) std::abort();
  auto again = parse_json(compact);
  if (!again.ok() || !(*again == *value)) std::abort();
  auto pretty = parse_json(to_pretty_json(*value));
  if (!pretty.ok() || !(*pretty == *value)) std::abort();
  return 0;
}
