/*
 * Pins the genre table and its two lookups, code to name and text to code, to fixed expectations.
 * The table comes first: its size, some anchor entries and the uniqueness of its names when case
 * is ignored. Parsing depends on that uniqueness, since a name shared by two codes could give back
 * just one of them. The last test closes the loop by sending every table name through the parser
 * in three casings.
 */
#include "tags/id3v1_genres.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "text.hpp"

namespace kesu::tags {
namespace {

// The apostrophes are U+2019, three UTF-8 bytes each, so the name has 13 code points but 17 bytes.
// A plain ASCII apostrophe does not match it when parsed.
const std::string ROCK_N_ROLL = "Rock \u2019n\u2019 Roll";

TEST(Id3v1Genres, TableShape) {
  EXPECT_EQ(id3v1_genre_names.size(), 192u);
  EXPECT_EQ(id3v1_genre_names[0], "Blues");
  EXPECT_EQ(id3v1_genre_names[17], "Rock");
  EXPECT_EQ(id3v1_genre_names[79], "Hard Rock");
  EXPECT_EQ(id3v1_genre_names[80], "Folk");
  EXPECT_EQ(id3v1_genre_names[146], "Jpop");
  EXPECT_EQ(id3v1_genre_names[191], "Psybient");
  EXPECT_EQ(id3v1_genre_names[78], ROCK_N_ROLL);
  EXPECT_EQ(id3v1_genre_names[78].size(), 17u);
  EXPECT_EQ(platform::count_code_points(id3v1_genre_names[78]), 13u);

  // Names are lowered before the insert because parsing ignores case; insert reports false for a
  // repeat, so two entries that differ only in case fail here.
  std::set<std::string> folded;
  for (std::string_view name : id3v1_genre_names) {
    EXPECT_TRUE(folded.insert(platform::ascii_lower(name)).second) << name;
    if (name != id3v1_genre_names[78]) {
      for (char c : name) EXPECT_LT(static_cast<unsigned char>(c), 0x80u) << name;
    }
  }
}

TEST(Id3v1Genres, NameOfCode) {
  EXPECT_EQ(id3v1_genre_name(0), std::optional<std::string_view>("Blues"));
  EXPECT_EQ(id3v1_genre_name(191), std::optional<std::string_view>("Psybient"));
  // 192 is the first code past the table. 255 has no name either, although blank text parses to
  // it.
  for (int code : {192, 200, 254, 255})
    EXPECT_FALSE(id3v1_genre_name(static_cast<std::uint8_t>(code))) << code;
}

TEST(Id3v1Genres, ParseTable) {
  const std::string many_zeros = std::string(65536, '0') + "17";
  // A nullopt code means the text is refused, unlike blank text, which gives 255. A number may
  // carry one plus sign, leading zeros and one pair of parentheses, but spaces are not trimmed and
  // a name may not be wrapped. A number must be a table code, so a typed 255 is refused. "Top 40"
  // matches as a name and gives 60, while "40" is read as code 40.
  const struct {
    std::string text;
    std::optional<int> code;
  } cases[] = {
      {"", 255},
      {"17", 17},
      {"(17)", 17},
      {"+17", 17},
      {"(+17)", 17},
      {"017", 17},
      {"0017", 17},
      {many_zeros, 17},
      {"0", 0},
      {"(0)", 0},
      {"191", 191},
      {"(191)", 191},
      {"192", std::nullopt},
      {"255", std::nullopt},
      {"256", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"(-1)", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++17", std::nullopt},
      {"(", std::nullopt},
      {")", std::nullopt},
      {"()", std::nullopt},
      {"(17", std::nullopt},
      {"17)", std::nullopt},
      {" 17", std::nullopt},
      {"17 ", std::nullopt},
      {"((17))", std::nullopt},
      {"Rock", 17},
      {"rock", 17},
      {"ROCK", 17},
      {"rOcK", 17},
      {"(Rock)", std::nullopt},
      {"Rock ", std::nullopt},
      {"rock \u2019n\u2019 roll", 78},
      {"Rock 'n' Roll", std::nullopt},
      {"Rock \u2019N\u2019 ROLL", 78},
      {"jpop", 146},
      {"J-Pop", std::nullopt},
      {"r&b", 14},
      {"pop/funk", 62},
      {"Top 40", 60},
      {"top 40", 60},
      {"40", 40},
  };
  for (const auto& c : cases) {
    const auto code = parse_id3v1_genre(c.text);
    if (c.code) {
      ASSERT_TRUE(code.has_value()) << c.text.substr(0, 40);
      EXPECT_EQ(*code, *c.code) << c.text.substr(0, 40);
    } else {
      // The cast prints the code as a number, because a std::uint8_t would be streamed as a
      // character.
      EXPECT_FALSE(code.has_value()) << c.text << " gave " << int(code.value_or(0));
    }
  }
}

TEST(Id3v1Genres, EveryNameParsesBackInAnyCase) {
  for (std::size_t code = 0; code < id3v1_genre_names.size(); ++code) {
    const std::string_view name = id3v1_genre_names[code];
    for (const std::string& text :
         {std::string(name), platform::ascii_lower(name), platform::ascii_upper(name)}) {
      EXPECT_EQ(parse_id3v1_genre(text), std::optional<std::uint8_t>(code)) << text;
    }
  }
}

}  // namespace
}  // namespace kesu::tags
