// UTF-8 validation agrees with a decode/encode round trip, and UTF-16 and
// Latin-1 conversions of valid text round-trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.hpp"

using namespace kesu::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes(data, size);
  const auto fault = find_utf8_fault(bytes);
  if (fault) {
    if (fault->valid_up_to >= size || fault->error_len > 3) std::abort();
    if (find_utf8_fault(bytes.first(fault->valid_up_to))) std::abort();
    return 0;
  }
  const std::string text(as_text(bytes));
  if (encode_utf8(decode_utf8(text)) != text) std::abort();
  if (count_code_points(text) != decode_utf8(text).size()) std::abort();
  for (Endian e : {Endian::kLittle, Endian::kBig}) {
    if (decode_utf16(encode_utf16(text, e), e) != text) std::abort();
  }
  if (auto latin = encode_latin1(text); latin && decode_latin1(*latin) != text) std::abort();
  const std::string_view trimmed = trim_white_space(text);
  if (!is_valid_utf8(trimmed)) std::abort();
  // Arbitrary bytes as UTF-16 either fail or give valid UTF-8.
  if (auto decoded = decode_utf16(bytes, Endian::kLittle); decoded && !is_valid_utf8(*decoded))
    std::abort();
  return 0;
}
