// Strict Base64: whatever decodes re-encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.hpp"

using namespace kesu::platform;

// Uses the input twice, first as candidate text and then as raw bytes that must survive encoding
// and decoding; text that fails to decode is passed over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decode_base64(text)) {
    if (encode_base64(*decoded) != text) std::abort();
  }
  const auto round = decode_base64(encode_base64(ByteSpan(data, size)));
  if (!round || *round != Bytes(data, data + size)) std::abort();
  return 0;
}
