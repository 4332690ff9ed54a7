// The ID3v1 genre table: the names of the genre codes 0 to 191, the two
// lookups over it (code to name for readers, text to code for a rebuilt
// trailer), and the one-byte number reading that track numbers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesu::tags {

// Codes 0 to 191 have names; 255 means no genre; 192 to 254 have no name.
inline constexpr std::size_t ID3V1_GENRE_COUNT = 192;
inline constexpr std::uint8_t ID3V1_NO_GENRE = 255;

// The 192 names in code order, UTF-8, unique under ASCII case folding. Code 78
// is "Rock ’n’ Roll" with two U+2019 marks.
extern const std::array<std::string_view, ID3V1_GENRE_COUNT> id3v1_genre_names;

// Whether `text` holds ASCII digits only (the empty text does).
bool all_ascii_digits(std::string_view text);

// The value of a string of ASCII digits of any length, leading zeros
// allowed, when it is at most 255; nothing otherwise.
std::optional<std::uint8_t> parse_id3v1_byte_number(std::string_view digits);

// The table name of `code`, or nothing for 192 to 255.
std::optional<std::string_view> id3v1_genre_name(std::uint8_t code);

// The code a genre text names: the empty text gives 255; a number 0 to 191
// with an optional leading "+" and leading zeros, bare or in parentheses,
// gives itself; otherwise the first table name equal to the whole text when
// ASCII letters are compared without case ("(Rock)" names nothing). Nothing
// when the text names no genre.
std::optional<std::uint8_t> parse_id3v1_genre(std::string_view text);

}  // namespace kesu::tags
