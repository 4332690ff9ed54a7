// Text utilities: strict UTF-8, UTF-16, Latin-1 and the Unicode White_Space
// property. Text is UTF-8 in std::string throughout the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kesu::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Where and how a byte sequence stops being UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  // Length of the maximal invalid subpart (1 to 3), or 0 when the input ends
  // inside a sequence that more bytes could complete.
  std::size_t error_len = 0;
};

// The first UTF-8 fault of `bytes`, or nothing when all of it is UTF-8.
std::optional<Utf8Fault> find_utf8_fault(ByteSpan bytes);

// Strict validation. Messages: "invalid utf-8 sequence of N bytes from index I"
// and "incomplete utf-8 byte sequence from index I".
Result<void> validate_utf8(ByteSpan bytes);
bool is_valid_utf8(std::string_view text);

// Decodes the scalar value at `pos` and advances `pos`. On text that is not
// UTF-8 a malformed sequence reads as U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value (surrogates are not scalar values;
// the caller never passes one).
void append_utf8(std::string& out, char32_t c);

// Scalar values of valid UTF-8 text.
std::vector<char32_t> decode_utf8(std::string_view text);
std::string encode_utf8(const std::vector<char32_t>& code_points);

// Number of scalar values of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// The longest prefix of valid UTF-8 text that holds at most `max_code_points`.
std::string_view cut_to_code_points(std::string_view text, std::size_t max_code_points);

enum class Endian { kLittle, kBig };

// UTF-16 code units (no byte-order mark) to UTF-8. Fails on an odd byte count
// or an unpaired surrogate (nothing is returned; callers choose the message).
std::optional<std::string> decode_utf16(ByteSpan bytes, Endian endian);
// UTF-8 to UTF-16 code units (no byte-order mark); characters above U+FFFF as
// surrogate pairs.
Bytes encode_utf16(std::string_view text, Endian endian);

// The UTF-16 byte-order marks: FF FE little-endian, FE FF big-endian.
inline constexpr std::uint8_t UTF16_LE_BOM[2] = {0xFF, 0xFE};
inline constexpr std::uint8_t UTF16_BE_BOM[2] = {0xFE, 0xFF};

// Latin-1 bytes to UTF-8 (every byte is the scalar value of the same number).
std::string decode_latin1(ByteSpan bytes);
// UTF-8 to Latin-1; nothing when a character lies above U+00FF.
std::optional<Bytes> encode_latin1(std::string_view text);

// The 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` (valid UTF-8) without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// ASCII-only case changes; other bytes are kept.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace kesu::platform
