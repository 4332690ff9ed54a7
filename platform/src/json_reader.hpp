// The JSON reader: one whole document.
#pragma once

#include <string_view>

#include "json.hpp"
#include "result.hpp"

namespace kesu::platform {

// Arrays and objects may nest this deep; one level more fails.
inline constexpr int JSON_MAX_DEPTH = 128;

// Parses `text` as one JSON document. Only JSON whitespace (space, tab, line
// feed, carriage return) may surround the value. Numbers: non-negative
// integers are unsigned, negative ones negative integers, integers beyond the
// 64-bit ranges and "-0" are floats; a float literal beyond the double range
// fails. A repeated object key keeps its first position and takes the last
// value. Strings must be UTF-8.
//
// Failures read "<description> at line L column C" (lines from 1; the column
// counts the bytes of the line up to and including the offending byte, so an
// empty input fails at column 0): "EOF while parsing a value", "expected value",
// "trailing characters", "recursion limit exceeded", "expected `,` or `]`",
// "expected `,` or `}`", "expected `:`", "key must be a string",
// "invalid escape", "invalid number", "number out of range",
// "control character (\u0000-\u001F) found while parsing a string",
// "EOF while parsing a string", "EOF while parsing a list",
// "EOF while parsing an object", "lone leading surrogate in hex escape",
// "invalid unicode code point", "trailing comma".
Result<Json> parse_json(std::string_view text);

}  // namespace kesu::platform
