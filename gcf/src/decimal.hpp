// Plain decimal number texts: one optional sign, then ASCII digits and
// nothing else (leading zeros allowed), within the range of the type.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kesu::gcf {

inline bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional "+", then digits, at most 18446744073709551615.
inline std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc()) return std::nullopt;
  return value;
}

// An optional "+" or "-", then digits, within the range of `Int`.
template <class Int>
std::optional<Int> parse_signed_decimal(std::string_view text) {
  static_assert(std::is_signed_v<Int>);
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!all_ascii_digits(digits)) return std::nullopt;
  // from_chars takes a "-" but no "+".
  if (text[0] == '+') text.remove_prefix(1);
  Int value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace kesu::gcf
