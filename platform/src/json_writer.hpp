// The JSON writers: compact and pretty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json.hpp"

namespace kesu::platform {

// Compact JSON: no whitespace, members in insertion order; quotation mark,
// reverse solidus and control characters escaped (\b \f \n \r \t short, the
// rest as \u00xx), every other character as UTF-8. Non-finite floats as null.
std::string to_compact_json(const Json& value);
void append_compact_json(const Json& value, std::string& out);

// Pretty JSON: two-space indent, "key": value, one element per line, empty
// containers as [] and {}. No trailing line feed.
std::string to_pretty_json(const Json& value);

// The byte length of to_compact_json(value), computed without building it.
std::uint64_t compact_json_size(const Json& value);

// Appends `text` as a quoted, escaped JSON string.
void append_json_string(std::string_view text, std::string& out);
// Byte length of the quoted, escaped form of `text`.
std::uint64_t json_string_size(std::string_view text);

// Shortest round-trip digits; decimal when the decimal exponent e (value =
// 0.d1d2... x 10^e) satisfies -5 < e <= 16, with ".0" on integral values
// ("1.0", "0.00001"), else scientific without "+" or leading exponent zeros
// ("1e16", "1.5e-7"). Negative zero is "-0.0".
std::string format_json_float(double value);

}  // namespace kesu::platform
