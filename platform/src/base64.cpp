/*
 * Converts bytes to Base64 text and back, moving three bytes at a time through a 24-bit value cut
 * into four groups of 6 bits. Both directions rest on the same alphabet, from which the decode
 * table is built at compile time. Decoding gives up at the first bad group and returns no partial
 * output.
 */
#include "base64.hpp"

#include <array>

namespace kesu::platform {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by byte value; -1 marks characters outside the alphabet. "=" is among them, so misplaced
// padding fails the ordinary lookup.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::string encode_base64(ByteSpan bytes) {
  std::string out;
  out.reserve(base64_length(bytes.size()));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    // v stays below 2^24, so the top group needs no mask.
    out.push_back(ALPHABET[v >> 18]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back(ALPHABET[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(ALPHABET[v >> 18]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(ALPHABET[v >> 18]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last) {
      // Only the final group may be padded. "=" in the third place without one in the fourth
      // leaves pad at 0 and is then refused by the table.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Shifting in zeros keeps the real bytes at their usual positions.
      if (k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      const std::int8_t d = DECODE[static_cast<std::uint8_t>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Canonical form: the bits that padding leaves unused are zero.
    if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
    // "QQ==" gives v = 0x410000 and decodes to 0x41; "QR==" gives 0x411000 and is refused, so two
    // texts cannot stand for the same bytes.
    if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return out;
}

}  // namespace kesu::platform
