// The quoted form of a text, used to show a piece of input inside a message.
#pragma once

#include <string>
#include <string_view>

namespace kesu::platform {

// `text` (valid UTF-8) between two double quotes. Inside, a double quote,
// backslash, tab, carriage return, line feed and NUL are written as \" \\ \t
// \r \n \0; characters that are not printable and characters with the
// Grapheme_Extend property as \u{x} (lower-case hex, no leading zeros); every
// other character unchanged. Single quotes are not escaped.
std::string quote_text(std::string_view text);

}  // namespace kesu::platform
