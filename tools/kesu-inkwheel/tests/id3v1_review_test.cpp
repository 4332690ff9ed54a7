/*
 * Checks how the last bytes of a file become a JSON review with its version, text fields, genre
 * and warnings. The tests set single fields or bytes on a blank trailer from Id3v1Trailer, review
 * it and compare the parts that matter. A tail over 128 bytes is an error, while one without a
 * trailer is a successful review with present false. Content that the review cannot show in full
 * does not fail it but adds a warning, and the warnings come in a fixed order.
 */
#include "review/id3v1_review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3v1_trailer_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kesu::review {
namespace {

using testing::Id3v1Trailer;
using Texts = std::vector<std::string>;

// This and CONTROL are endings that follow a field's name, as in "title" + PADDING; YEAR is a
// complete warning because it concerns one field.
const std::string PADDING = ": bytes after NUL are retained only by Preserve";
const std::string CONTROL = ": control-range bytes may use a legacy code page; decoded as Latin-1";
const std::string YEAR = "year: nonstandard year retained only by Preserve";

// A failure is recorded here and gives a null Json, so a test that expects an error calls
// review_id3v1_tail directly.
Json review(const Bytes& tail) {
  auto result = review_id3v1_tail(tail);
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? *result : Json();
}

Texts warnings_of(const Json& review) {
  Texts out;
  for (const Json& w : review.get("warnings")->as_array()) out.push_back(w.as_string());
  return out;
}

std::string field(const Json& review, std::string_view key) {
  return review.get("fields")->get(key)->as_string();
}

TEST(Id3v1Review, MissingTrailer) {
  // Near misses: a wrong first letter, one byte too few, and the marker with nothing after it. A
  // trailer needs both the marker and all 128 bytes.
  Bytes not_tag = Id3v1Trailer().bytes;
  not_tag[0] = 'X';
  Bytes short_tail = Id3v1Trailer().bytes;
  short_tail.pop_back();
  const std::string missing = R"({"ok":true,"present":false,"bytes":0,"fields":{},"warnings":[]})";
  for (const Bytes& tail : {Bytes{}, short_tail, not_tag, Bytes{'T', 'A', 'G'}})
    EXPECT_EQ(platform::to_compact_json(review(tail)), missing) << tail.size();
}

TEST(Id3v1Review, TooLongTailFails) {
  const auto result = review_id3v1_tail(Bytes(129, 0));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ID3v1 tail must be at most 128 bytes");
}

TEST(Id3v1Review, EmptyTrailerIsCompleteInKeyOrder) {
  // A blank trailer is all zero after its marker, and genre byte 0 means Blues, so the genre is
  // not blank here. The full text also fixes the key order.
  EXPECT_EQ(platform::to_compact_json(review(Id3v1Trailer().bytes)),
            R"({"ok":true,"present":true,"version":"1.0","encoding":"Latin-1","bytes":128,)"
            R"("genreCode":0,"fields":{"title":"","artist":"","album":"","year":"",)"
            R"("comment":"","track":"","genre":"Blues"},"warnings":[]})");
}

TEST(Id3v1Review, FullTrailer) {
  const Json r = review(Id3v1Trailer()
                            .title("Bohemian Rhapsody")
                            .artist("Queen")
                            .album("A Night at the Opera")
                            .year("1975")
                            .comment("karaoke")
                            .track(11)
                            .genre(17)
                            .bytes);
  EXPECT_EQ(platform::to_compact_json(*r.get("fields")),
            R"({"title":"Bohemian Rhapsody","artist":"Queen","album":"A Night at the Opera",)"
            R"("year":"1975","comment":"karaoke","track":"11","genre":"Rock"})");
  EXPECT_EQ(*r.get("version"), Json("1.1"));
  EXPECT_EQ(*r.get("genreCode"), Json(17));
}

TEST(Id3v1Review, VersionAndCommentSlot) {
  const std::string c30 = "abcdefghijklmnopqrstuvwxyz0123";
  // A trailer is version 1.1 when byte 125 is zero and byte 126 is not; byte 126 is then the track
  // and the comment keeps 28 bytes. With 'Q' in byte 125, the 7 after it belongs to the comment
  // and the track is blank. With both bytes zero there is no track either. Later builder calls
  // overwrite earlier ones, so the order in each chain matters.
  const struct {
    const char* label;
    Id3v1Trailer trailer;
    const char* version;
    std::string comment;
    const char* track;
  } cases[] = {
      {"1.1 with track 7", Id3v1Trailer().comment(c30).track(7), "1.1", c30.substr(0, 28), "7"},
      {"track 255", Id3v1Trailer().track(255), "1.1", "", "255"},
      {"byte 125 set", Id3v1Trailer().comment(c30.substr(0, 28)).byte(125, 'Q').byte(126, 7), "1.0",
       c30.substr(0, 28) + "Q\x07", ""},
      {"byte 125 set, 126 zero", Id3v1Trailer().comment(c30).byte(126, 0), "1.0", c30.substr(0, 29),
       ""},
      {"both zero", Id3v1Trailer().comment("short"), "1.0", "short", ""},
      {"full 30-byte comment", Id3v1Trailer().comment(c30), "1.0", c30, ""},
  };
  for (const auto& c : cases) {
    const Json r = review(c.trailer.bytes);
    EXPECT_EQ(*r.get("version"), Json(c.version)) << c.label;
    EXPECT_EQ(field(r, "comment"), c.comment) << c.label;
    EXPECT_EQ(field(r, "track"), c.track) << c.label;
  }
}

TEST(Id3v1Review, TextDecodingAndWarnings) {
  // Text ends at the first NUL. Zeros and spaces after it are ignored, and other bytes there give
  // one warning however many there are. Bytes 0x80 to 0x9F before the NUL are decoded but warned
  // about; after it they count only as padding. Trailing spaces are stripped up to the first other
  // byte, so 0xA0 stays along with the spaces before it. Titles with embedded NULs pass their
  // length, since a plain literal would stop at the first.
  const struct {
    const char* label;
    Id3v1Trailer trailer;
    std::string title;
    Texts warnings;
  } cases[] = {
      {"zeros and spaces after NUL", Id3v1Trailer().title(std::string("Hi\0 \0  ", 7)), "Hi", {}},
      {"other byte after NUL",
       Id3v1Trailer().title(std::string("Hi\0x", 4)),
       "Hi",
       {"title" + PADDING}},
      {"several stray bytes warn once",
       Id3v1Trailer().title(std::string("\0ab\0c", 5)),
       "",
       {"title" + PADDING}},
      {"C1 byte", Id3v1Trailer().title("a\x85z"), "a\u0085z", {"title" + CONTROL}},
      {"Latin-1 letter", Id3v1Trailer().title("caf\xE9"), "caf\u00E9", {}},
      {"padding before control range",
       Id3v1Trailer().title(std::string("\x9F\x80\0\x01", 4)),
       "\u009F\u0080",
       {"title" + PADDING, "title" + CONTROL}},
      {"C1 byte after NUL is only padding",
       Id3v1Trailer().title(std::string("a\0\x85", 3)),
       "a",
       {"title" + PADDING}},
      {"trailing spaces stripped", Id3v1Trailer().title("  Song  \xA0  "), "  Song  \u00A0", {}},
      {"only spaces", Id3v1Trailer().title("     "), "", {}},
      {"30 bytes without NUL",
       Id3v1Trailer().title(std::string(30, 'x')),
       std::string(30, 'x'),
       {}},
      {"spaces padding, no NUL", Id3v1Trailer().title("Title" + std::string(25, ' ')), "Title", {}},
  };
  for (const auto& c : cases) {
    const Json r = review(c.trailer.bytes);
    EXPECT_EQ(field(r, "title"), c.title) << c.label;
    EXPECT_EQ(warnings_of(r), c.warnings) << c.label;
  }
}

TEST(Id3v1Review, YearCheck) {
  // A year is accepted without warning when it is four digits or blank. The test applies to all
  // four places, so "202 " still warns although its value is stripped to "202", and " 202" keeps
  // its leading space.
  const struct {
    std::string year;
    std::string value;
    bool warns;
  } cases[] = {
      {"2024", "2024", false}, {"    ", "", false},    {std::string("\0\0\0\0", 4), "", false},
      {"202", "202", true},    {"202 ", "202", true},  {std::string("24\0\0", 4), "24", true},
      {"20a4", "20a4", true},  {" 202", " 202", true},
  };
  for (const auto& c : cases) {
    const Json r = review(Id3v1Trailer().year(c.year).bytes);
    EXPECT_EQ(field(r, "year"), c.value) << c.year;
    EXPECT_EQ(warnings_of(r), c.warns ? Texts{YEAR} : Texts{}) << c.year;
  }
}

TEST(Id3v1Review, Genre) {
  // Code 255 means no genre and is silent, whereas the codes from 192 to 254 tried here have no
  // name and are reported. genreCode keeps the stored number even when the name is blank.
  const struct {
    int code;
    std::string genre;
    Texts warnings;
  } cases[] = {
      {0, "Blues", {}},
      {78, "Rock \u2019n\u2019 Roll", {}},
      {191, "Psybient", {}},
      {192, "", {"genre: unknown code 192; retained only by Preserve"}},
      {200, "", {"genre: unknown code 200; retained only by Preserve"}},
      {254, "", {"genre: unknown code 254; retained only by Preserve"}},
      {255, "", {}},
  };
  for (const auto& c : cases) {
    const Json r = review(Id3v1Trailer().genre(static_cast<std::uint8_t>(c.code)).bytes);
    EXPECT_EQ(field(r, "genre"), c.genre) << c.code;
    EXPECT_EQ(*r.get("genreCode"), Json(c.code)) << c.code;
    EXPECT_EQ(warnings_of(r), c.warnings) << c.code;
  }
}

TEST(Id3v1Review, WarningOrder) {
  // Each text field gives its padding warning before its control warning, and the title "\x81\0x"
  // triggers both. The year's warning comes after the comment's, although the review lists the
  // year field first, and the genre's comes last.
  const Json r = review(Id3v1Trailer()
                            .title(std::string("\x81\0x", 3))
                            .artist(std::string("\0y", 2))
                            .album("\x90")
                            .year("99")
                            .comment(std::string("\x8A\0z", 3))
                            .genre(222)
                            .bytes);
  EXPECT_EQ(warnings_of(r), (Texts{"title" + PADDING, "title" + CONTROL, "artist" + PADDING,
                                   "album" + CONTROL, "comment" + PADDING, "comment" + CONTROL,
                                   YEAR, "genre: unknown code 222; retained only by Preserve"}));
}

}  // namespace
}  // namespace kesu::review
