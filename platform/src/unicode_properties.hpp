// Unicode character properties beyond White_Space, from the generated UCD
// 17.0.0 tables (scripts/gen_unicode writes unicode_properties.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesu::platform {

// False for General_Category Cc, Cf, Cs, Co, Cn (unassigned), Zl, Zp, and Zs
// other than U+0020, and for values above U+10FFFF; true for every other
// scalar value.
bool is_printable(char32_t c);

// The Grapheme_Extend property (combining marks among others).
bool is_grapheme_extend(char32_t c);

// The Uppercase property (General_Category Lu and Other_Uppercase: A, À, Ω,
// Roman numerals, circled capitals).
bool is_uppercase(char32_t c);

// The full lower-case mapping of one character: one to three code points.
struct LowerCaseMapping {
  std::array<char32_t, 3> code_points{};
  std::uint8_t size = 0;

  const char32_t* begin() const { return code_points.data(); }
  const char32_t* end() const { return code_points.data() + size; }
};

// The full lower-case mapping of `c`: UnicodeData's simple mapping, overridden
// by the unconditional entries of SpecialCasing (U+0130 gives U+0069 U+0307).
// Characters without a mapping map to themselves.
LowerCaseMapping to_lower_full(char32_t c);

// `text` (valid UTF-8) with every character replaced by its full lower-case
// mapping; no context rules (U+03A3 always gives U+03C3).
std::string to_lower_full(std::string_view text);

}  // namespace kesu::platform
