// decode_gcf over arbitrary bytes, under a byte limit: it never crashes, and
// whatever it accepts is a value the JSON reader reads back equal, that
// decodes again under a limit of exactly its compact JSON size and is
// refused one byte below it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

using namespace kesu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t LIMIT = 8 * 1024 * 1024;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = gcf::decode_gcf(text, LIMIT);
  if (!value.ok()) return 0;
  const std::string json = platform::to_compact_json(*value);
  if (json.size() > LIMIT) std::abort();
  auto back = platform::parse_json(json);
  if (!back.ok() || !(*back == *value)) std::abort();
  auto exact = gcf::decode_gcf(text, json.size());
  if (!exact.ok() || platform::to_compact_json(*exact) != json) std::abort();
  auto below = gcf::decode_gcf(text, json.size() - 1);
  if (below.ok() || below.error() != gcf::DECODED_INPUT_EXCEEDS_LIMIT) std::abort();
  return 0;
}
