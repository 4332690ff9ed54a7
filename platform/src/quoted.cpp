/*
 * Builds the quoted form of a text one code point at a time, copying it, giving it a short escape
 * or writing its number in hex.
 */
#include "quoted.hpp"

#include "text.hpp"
#include "unicode_properties.hpp"

namespace kesu::platform {

std::string quote_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_printable(c) && !is_grapheme_extend(c)) {
      // Copies the original bytes: next_code_point has moved `pos` past the character that began
      // at `start`.
      out.append(text.data() + start, pos - start);
      continue;
    }
    out += "\\u{";
    bool leading = true;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (c >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit, so 0x1B is written as 1b.
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(HEX[digit]);
    }
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

}  // namespace kesu::platform
