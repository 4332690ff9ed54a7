/*
 * Checks the Unicode property lookups and the lower-case mapping. White space is compared with a
 * generated list over every code point; the other properties are sampled at values where
 * neighbouring categories are easily confused, including 0x110000, just past the last code point.
 * Lower-casing is tested for single code points and for UTF-8 strings.
 */
#include "unicode_properties.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "text.hpp"

namespace kesu::platform {
namespace {

// Both ends are inclusive, so a single code point has first equal to last.
struct Range {
  char32_t first;
  char32_t last;
};

// White_Space as the UCD lists it, written by the same generator as the tables.
constexpr Range UCD_WHITE_SPACE[] = {
#include "unicode_white_space.inc"
};

TEST(UnicodeProperties, WhiteSpaceMatchesTheUcdEverywhere) {
  std::vector<bool> listed(0x110000, false);
  for (const Range& r : UCD_WHITE_SPACE)
    for (char32_t c = r.first; c <= r.last; ++c) listed[c] = true;
  // ASSERT stops at the first mismatch, so a wrong table does not print up to a million failures.
  for (char32_t c = 0; c < 0x110000; ++c)
    ASSERT_EQ(is_white_space(c), listed[c]) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(UnicodeProperties, Printable) {
  struct Case {
    char32_t c;
    bool printable;
  };
  // U+0020 is the one space that counts as printable. Surrogates, private use and unassigned code
  // points do not, while the combining mark U+0301 does.
  const Case cases[] = {
      {U'A', true},      {0x20, true},      {0x1F, false},   {0x7F, false},   {0x9F, false},
      {0xA0, false},     {0x3000, false},   {0x200B, false}, {0xAD, false},   {0xFEFF, false},
      {0x2028, false},   {0x2029, false},   {0x0378, false}, {0xD800, false}, {0xE000, false},
      {0x10FFFF, false}, {0x110000, false}, {0x0301, true},  {0xE9, true},    {0x1F3A4, true},
      {0x20C1, true},  // SAUDI RIYAL SIGN, new in Unicode 17.0
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<std::uint32_t>(c.c);
}

TEST(UnicodeProperties, GraphemeExtendAndUppercase) {
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  EXPECT_TRUE(is_grapheme_extend(0x200C));
  EXPECT_TRUE(is_grapheme_extend(0x1ACF));  // new in Unicode 17.0
  EXPECT_FALSE(is_grapheme_extend(U'a'));
  EXPECT_FALSE(is_grapheme_extend(0x200B));

  struct Case {
    char32_t c;
    bool upper;
  };
  // U+2160 and U+24B6 are a numeral and a symbol by category, yet have the Uppercase property.
  // U+01C5 is title case and does not.
  const Case cases[] = {
      {U'A', true},    {U'Z', true},   {U'a', false},  {U'1', false},
      {0xC0, true},    {0x03A9, true}, {0x2160, true}, {0x24B6, true},
      {0x01C5, false}, {0xDF, false},  {0x1E9E, true}, {0x110000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_uppercase(c.c), c.upper) << std::hex << static_cast<std::uint32_t>(c.c);
}

TEST(UnicodeProperties, FullLowerCase) {
  struct Case {
    char32_t c;
    std::vector<char32_t> lower;
  };
  // U+0130 is the case that grows, to i and a combining dot above, so a mapping must be able to
  // hold more than one code point.
  const Case cases[] = {
      {U'A', {U'a'}},          {U'a', {U'a'}},     {U'1', {U'1'}},   {0xC0, {0xE0}},
      {0x0130, {0x69, 0x307}}, {0x1E9E, {0xDF}},   {0xDF, {0xDF}},   {0x03A3, {0x03C3}},
      {0x1F88, {0x1F80}},      {0x2160, {0x2170}}, {0x212A, {U'k'}}, {0x10400, {0x10428}},
  };
  for (const auto& c : cases) {
    const LowerCaseMapping m = to_lower_full(c.c);
    EXPECT_EQ(std::vector<char32_t>(m.begin(), m.end()), c.lower)
        << std::hex << static_cast<std::uint32_t>(c.c);
  }
  // The sigma ends the word but becomes the ordinary U+03C3 (CF 83), not the final form U+03C2:
  // the mapping ignores context.
  EXPECT_EQ(to_lower_full(std::string_view("WM/AlbumTitle \xC4\xB0\xCE\xA3")),
            "wm/albumtitle i\xCC\x87\xCF\x83");
  EXPECT_EQ(to_lower_full(std::string_view("")), "");
}

}  // namespace
}  // namespace kesu::platform
