/*
 * Checks UTF-8, converts between UTF-8, UTF-16 and Latin-1, and trims, cuts or changes the case of
 * text. find_utf8_fault holds the rules for well-formed UTF-8, and both the validators and
 * next_code_point build on it. The decoding loops walk the text with next_code_point, which moves
 * the position they pass in. Malformed UTF-8 therefore turns into U+FFFD in those loops, whereas
 * malformed UTF-16 makes the whole decoding fail.
 */
#include "text.hpp"

namespace kesu::platform {

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(ByteSpan bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      // Runs of ASCII are the common case: skip eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t word = 0;
        // Built byte by byte, so neither alignment nor the machine's byte order matters; the mask
        // then tests the top bit of all eight bytes.
        for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
      }
      // Steps singly through what the fast loop left: a tail under eight bytes, or ASCII just
      // before a non-ASCII byte.
      if (i < n && bytes[i] < 0x80) ++i;
      continue;
    }
    const std::size_t start = i;
    // A length of 0 means the text ended inside a sequence that was good so far; otherwise it is
    // the number of bytes that are wrong.
    auto fault = [&](std::size_t len) { return Utf8Fault{start, len}; };
    // Second-byte ranges follow the Unicode table of well-formed sequences.
    std::uint8_t lo = 0x80, hi = 0xBF;
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      // Lower second bytes would encode values below 0x800, which have a shorter form.
      if (first == 0xE0) lo = 0xA0;
      // Higher second bytes would encode the surrogates U+D800 to U+DFFF.
      if (first == 0xED) hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      // Lower second bytes would encode values below 0x10000, which fit in three bytes.
      if (first == 0xF0) lo = 0x90;
      // Higher second bytes would pass U+10FFFF.
      if (first == 0xF4) hi = 0x8F;
    } else {
      // Continuation bytes, C0, C1 and everything from F5 up cannot start a sequence.
      return fault(1);
    }
    if (start + 1 >= n) return fault(0);
    const std::uint8_t second = bytes[start + 1];
    if (second < lo || second > hi) return fault(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (start + k >= n) return fault(0);
      // The first k bytes were good: E2 82 41 gives a fault of length 2, and the 41 is left out of
      // it.
      if (!is_continuation(bytes[start + k])) return fault(k);
    }
    i = start + width;
  }
  return std::nullopt;
}

Result<void> validate_utf8(ByteSpan bytes) {
  const auto fault = find_utf8_fault(bytes);
  if (!fault) return {};
  if (fault->error_len == 0)
    return fail("incomplete utf-8 byte sequence from index " +
                std::to_string(fault->valid_up_to));
  return fail("invalid utf-8 sequence of " + std::to_string(fault->error_len) +
              " bytes from index " + std::to_string(fault->valid_up_to));
}

bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(as_bytes(text)); }

// `pos` must be below text.size(). At least one byte is consumed, so loops over a text always end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<std::uint8_t>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Invalid input never reads past the end: a malformed sequence gives
  // U+FFFD and moves on by one byte.
  const auto len = find_utf8_fault(as_bytes(text.substr(pos, 4)));
  const std::size_t width = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The four-byte window may cut the next character in two, so a fault at or past `width` is
  // ignored. With C3 A9 E2 82 the fault lies at 2 and the first character is still good.
  if (len && len->valid_up_to < width) {
    ++pos;
    return 0xFFFD;
  }
  auto cont = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]) & 0x3F; };
  char32_t c;
  if (width == 2) {
    c = (char32_t(b0 & 0x1F) << 6) | cont(1);
  } else if (width == 3) {
    c = (char32_t(b0 & 0x0F) << 12) | (char32_t(cont(1)) << 6) | cont(2);
  } else {
    c = (char32_t(b0 & 0x07) << 18) | (char32_t(cont(1)) << 12) | (char32_t(cont(2)) << 6) |
        cont(3);
  }
  pos += width;
  return c;
}

// Picks the shortest form by the size of `c`: U+20AC becomes E2 82 AC. `c` must be at most
// U+10FFFF and no surrogate; neither is tested here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

std::string encode_utf8(const std::vector<char32_t>& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that start a character, which equals the number of code points only in valid
  // UTF-8: a lone 0x80 counts as 0 here but decodes to one U+FFFD.
  for (char ch : text) count += !is_continuation(static_cast<std::uint8_t>(ch));
  return count;
}

// Returns a view into `text` that ends between characters, or the whole text when it is shorter
// than the limit.
std::string_view cut_to_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_code_points && pos < text.size(); ++n) {
    next_code_point(text, pos);
  }
  return text.substr(0, pos);
}

std::optional<std::string> decode_utf16(ByteSpan bytes, Endian endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](std::size_t i) -> char32_t {
    return endian == Endian::kLittle ? char32_t(bytes[i] | (bytes[i + 1] << 8))
                                     : char32_t((bytes[i] << 8) | bytes[i + 1]);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      // Skips the low half; the loop itself steps over the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

Bytes encode_utf16(std::string_view text, Endian endian) {
  Bytes out;
  // An upper bound: ASCII doubles in size, and longer sequences give at most two bytes for each of
  // theirs.
  out.reserve(text.size() * 2);
  auto put = [&](char32_t u) {
    if (endian == Endian::kLittle) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    } else {
      out.push_back(static_cast<std::uint8_t>(u >> 8));
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves of ten: 0x1F600 leaves 0xF600, giving
      // D83D and DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::string decode_latin1(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Latin-1 bytes equal their code points; those from 0x80 up take two bytes in UTF-8.
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::optional<Bytes> encode_latin1(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    // Malformed input fails here too, since it decodes to U+FFFD.
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes with a copy of the position, so that the first character to keep is not skipped.
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over continuation bytes to the start of the last character, so that it can be
    // decoded forwards.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<std::uint8_t>(text[start]))) --start;
    std::size_t pos = start;
    if (!is_white_space(next_code_point(text, pos))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

// Changes only A to Z. The bytes of longer UTF-8 sequences are all 0x80 or above, so they stay
// intact and the length is unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace kesu::platform
