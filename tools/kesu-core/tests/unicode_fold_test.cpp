/*
 * Pins the Unicode tables and what is built on them: canonical decomposition with mark ordering,
 * the text fold, and the key that pairs a song with its graphics file. The table tests check form,
 * lookups and parsing; the later ones check whole strings that depend on those rows. Inputs are
 * code points turned into UTF-8, or raw bytes where the encoding itself matters. Whether a table
 * has been built is state shared by the whole process, so the test of that runs in a child of its
 * own.
 */
#include "unicode_fold.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "filesystem_path.hpp"
#include "text.hpp"

namespace kesu::core {
namespace {

std::string utf8(std::vector<char32_t> code_points) { return platform::encode_utf8(code_points); }

TEST(UnicodeFoldTables, RowCountsOrderAndForm) {
  const auto decompositions = CANONICAL_DECOMPOSITIONS.rows();
  const auto classes = COMBINING_CLASSES.rows();
  const auto folds = SIMPLE_CASE_FOLDS.rows();
  EXPECT_EQ(decompositions.size(), 2081u);
  EXPECT_EQ(classes.size(), 968u);
  EXPECT_EQ(folds.size(), 1512u);

  // Strictly rising code points also rule out duplicates, so a code point has at most one row in
  // each table.
  for (std::size_t i = 1; i < decompositions.size(); ++i)
    ASSERT_LT(decompositions[i - 1].code_point, decompositions[i].code_point);
  for (std::size_t i = 1; i < classes.size(); ++i)
    ASSERT_LT(classes[i - 1].code_point, classes[i].code_point);
  for (std::size_t i = 1; i < folds.size(); ++i)
    ASSERT_LT(folds[i - 1].code_point, folds[i].code_point);

  for (const DecompositionRow& row : decompositions) {
    // Hangul syllables must have no rows. DecomposeAndOrder still expects U+AC00 to split, so that
    // result has to come from outside the table.
    ASSERT_FALSE(row.code_point >= 0xAC00 && row.code_point <= 0xD7A3);
    ASSERT_NE(row.mapping[0], 0u);
    // Zeros may only pad the tail: {0x41, 0, 0x300, 0} would fail at slot 2. A mapping therefore
    // ends at its first zero.
    for (std::size_t slot = 1; slot < 4; ++slot)
      ASSERT_TRUE(row.mapping[slot] == 0 || row.mapping[slot - 1] != 0);
    // Stored fully decomposed: no mapped code point decomposes again.
    for (char32_t m : row.mapping) ASSERT_EQ(CANONICAL_DECOMPOSITIONS.find(m), nullptr);
  }
  // Class 0 is never stored; class_of returns it for a code point without a row, as Lookups shows
  // for 'a'.
  for (const CodePointRow& row : classes) ASSERT_TRUE(row.value >= 1 && row.value <= 240);

  // The ASCII rows of the fold are exactly A to Z, which the fast paths rely on.
  std::map<char32_t, char32_t> ascii;
  for (const CodePointRow& row : folds)
    if (row.code_point < 0x80) ascii[row.code_point] = row.value;
  ASSERT_EQ(ascii.size(), 26u);
  // A missing letter would be read from the map as 0 and fail here. For 'A' the sum is 0x41 + 32 =
  // 0x61.
  for (char32_t c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(ascii[c], c + 32);
}

TEST(UnicodeFoldTables, Lookups) {
  // A missing row gives an empty vector, which cannot be confused with a row, as that always
  // yields four values.
  const auto mapping = [](char32_t c) {
    const DecompositionRow* row = CANONICAL_DECOMPOSITIONS.find(c);
    return row ? std::vector<char32_t>(row->mapping.begin(), row->mapping.end())
               : std::vector<char32_t>{};
  };
  EXPECT_EQ(mapping(0xC0), (std::vector<char32_t>{0x41, 0x300, 0, 0}));
  EXPECT_EQ(mapping(0x212B), (std::vector<char32_t>{0x41, 0x30A, 0, 0}));
  EXPECT_EQ(mapping(0x2126), (std::vector<char32_t>{0x3A9, 0, 0, 0}));
  EXPECT_EQ(mapping(0x1F88), (std::vector<char32_t>{0x391, 0x313, 0x345, 0}));
  EXPECT_EQ(mapping(0xAC00), std::vector<char32_t>{});
  EXPECT_EQ(mapping(U'a'), std::vector<char32_t>{});

  EXPECT_EQ(COMBINING_CLASSES.class_of(0x301), 230u);
  EXPECT_EQ(COMBINING_CLASSES.class_of(0x323), 220u);
  EXPECT_EQ(COMBINING_CLASSES.class_of(0x345), 240u);
  EXPECT_EQ(COMBINING_CLASSES.class_of(0x1ACF), 230u);  // new in Unicode 17.0
  EXPECT_EQ(COMBINING_CLASSES.class_of(U'a'), 0u);

  // A simple fold gives one code point for one, so capital sharp s becomes U+00DF and not "ss".
  EXPECT_EQ(SIMPLE_CASE_FOLDS.fold(0x1E9E), 0xDFu);
  EXPECT_EQ(SIMPLE_CASE_FOLDS.fold(0xDF), 0xDFu);
  EXPECT_EQ(SIMPLE_CASE_FOLDS.fold(0x345), 0x3B9u);
  EXPECT_EQ(SIMPLE_CASE_FOLDS.fold(0x130), 0x130u);  // only F and T entries
}

TEST(UnicodeFoldTables, RowParsing) {
  // Lines that do not open with a brace are skipped. Spaces, a doubled u suffix and a last row
  // without comma or newline are accepted, and a value may fill all 32 bits.
  const auto rows = parse_code_point_rows(
      "// header line\n\n not a row\n{0x300u,0xE6u},\n{ 0x41uu , 0x61 }\n{0x10FFFFu,0xFFFFFFFFu}",
      "pinned combining class");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].code_point, 0x300u);
  EXPECT_EQ(rows[0].value, 0xE6u);
  EXPECT_EQ(rows[1].code_point, 0x41u);
  EXPECT_EQ(rows[1].value, 0x61u);
  EXPECT_EQ(rows[2].value, 0xFFFFFFFFu);

  // The second row lists five mapped values and keeps the first four; its doubled comma at the end
  // does no harm.
  const auto decompositions = parse_decomposition_rows(
      "// h\n{0xC0u,{0x41u,0x300u,0x0u,0x0u}},\n{0x1u,{0x2u,0x3u,0x4u,0x5u,0x6u}},,\n");
  ASSERT_EQ(decompositions.size(), 2u);
  EXPECT_EQ(decompositions[0].code_point, 0xC0u);
  EXPECT_EQ(decompositions[0].mapping, (std::array<char32_t, 4>{0x41, 0x300, 0, 0}));
  EXPECT_EQ(decompositions[1].mapping, (std::array<char32_t, 4>{2, 3, 4, 5}));
}

TEST(UnicodeFoldTablesDeathTest, MalformedRowsAreFatalAndNamed) {
  // The label passed in must turn up in the death message, so that a broken table can be told from
  // the others.
  EXPECT_DEATH(parse_code_point_rows("{0x300u,0xZZu},\n", "pinned combining class"),
               "pinned combining class");
  EXPECT_DEATH(parse_code_point_rows("{0x41u},\n", "pinned Unicode mapping"),
               "pinned Unicode mapping");
  // Nine hex digits make 33 bits, one more than a code point field holds.
  EXPECT_DEATH(parse_code_point_rows("{0x1FFFFFFFFu,0x1u},\n", "pinned Unicode mapping"),
               "pinned Unicode mapping");
  // Three mapped values are fatal, although RowParsing accepts five: a row may have too many but
  // not too few.
  EXPECT_DEATH(parse_decomposition_rows("{0xC0u,{0x41u,0x300u,0x0u}},\n"),
               "pinned canonical mapping");
  // The commas are right for four values here, but an empty one is not taken as 0.
  EXPECT_DEATH(parse_decomposition_rows("{0xC0u,{0x41u,,0x0u,0x0u}},\n"),
               "pinned canonical mapping");
}

TEST(UnicodeFold, DecomposeAndOrder) {
  struct Case {
    std::vector<char32_t> in;
    std::vector<char32_t> out;
  };
  // Marks are sorted by class, so U+0323 (220) moves ahead of U+0301 (230). Hangul is arithmetic:
  // 0xD55C is 10588 past 0xAC00, which is 18 * 588 + 0 * 28 + 4, hence 0x1100 + 18, 0x1161 and
  // 0x11A7 + 4. U+AC00 has index 0 and so no final consonant.
  const Case cases[] = {
      {{}, {}},
      {{0xC5}, {0x41, 0x30A}},
      {{0xD55C}, {0x1112, 0x1161, 0x11AB}},
      {{0xAC00}, {0x1100, 0x1161}},
      {{0x61, 0x301, 0x323}, {0x61, 0x323, 0x301}},
      // Equal classes keep their order; a starter splits the runs.
      {{0x61, 0x301, 0x300, 0x323}, {0x61, 0x323, 0x301, 0x300}},
      {{0x61, 0x301, 0x323, 0x62, 0x301, 0x316}, {0x61, 0x323, 0x301, 0x62, 0x316, 0x301}},
      // A non-starter from a decomposition joins the run after it.
      {{0x1E0A, 0x323}, {0x44, 0x323, 0x307}},
      // No case folding here.
      {{0x41, 0x1E9E}, {0x41, 0x1E9E}},
  };
  for (const auto& c : cases) EXPECT_EQ(decompose_canonical(utf8(c.in)), utf8(c.out));
}

TEST(UnicodeFold, Fold) {
  struct Case {
    std::vector<char32_t> in;
    std::vector<char32_t> out;
  };
  const Case cases[] = {
      {{}, {}},
      {{0xC9, 0x62, 0xE8, 0x6E, 0x65}, {0x65, 0x301, 0x62, 0x65, 0x300, 0x6E, 0x65}},
      {{0x45, 0x301, 0x62, 0x65, 0x300, 0x6E, 0x65}, {0x65, 0x301, 0x62, 0x65, 0x300, 0x6E, 0x65}},
      {{0xC5}, {0x61, 0x30A}},
      {{0x212B}, {0x61, 0x30A}},
      {{0x1E9E}, {0xDF}},
      {{0xDF}, {0xDF}},
      {{0xFB01}, {0xFB01}},
      {{0x130}, {0x69, 0x307}},
      {{0xD55C}, {0x1112, 0x1161, 0x11AB}},
      {{0xAC00}, {0x1100, 0x1161}},
      {{0x1F88}, {0x3B1, 0x313, 0x3B9}},
      {{0x61, 0x301, 0x323}, {0x61, 0x323, 0x301}},
      {{0x41, 0x323, 0x301}, {0x61, 0x323, 0x301}},
      // U+0345 (class 240) is ordered after U+0301, then folds to the starter U+03B9.
      {{0x61, 0x345, 0x301}, {0x61, 0x301, 0x3B9}},
      {{0x2126}, {0x3C9}},
      {{0x10400}, {0x10428}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_unicode_text(utf8(c.in)), utf8(c.out));

  // The literal is split because b is a hex digit: written together, \x89b would be read as one
  // escape.
  const std::string ebene = fold_unicode_text(
      "\xC3\x89"
      "b\xC3\xA8"
      "ne");
  EXPECT_EQ(ebene, "\x65\xCC\x81\x62\x65\xCC\x80\x6E\x65");
  EXPECT_EQ(fold_unicode_text("ABC.mp3"), "abc.mp3");
  EXPECT_EQ(fold_unicode_text("Tarno \xC3\x84 - Title.CDG"), "tarno a\xCC\x88 - title.cdg");
  // Ill-formed bytes become U+FFFD instead of being read past.
  EXPECT_EQ(fold_unicode_text("A\xFF"
                              "B\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(UnicodeFoldDeathTest, AsciiPathBuildsNoTable) {
  // A fresh process, so that no earlier test has built the tables.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto probe = [](std::string_view text) {
    // Code 3 reports text lost or invented by the fold. Otherwise the code is a bit set of the
    // built tables: 4 for decompositions, 2 for classes, 1 for folds.
    if (fold_unicode_text(text).empty() != text.empty()) std::_Exit(3);
    std::_Exit((CANONICAL_DECOMPOSITIONS.built() ? 4 : 0) | (COMBINING_CLASSES.built() ? 2 : 0) |
               (SIMPLE_CASE_FOLDS.built() ? 1 : 0));
  };
  EXPECT_EXIT(probe("ABC.mp3 Track_01 - Hello"), testing::ExitedWithCode(0), "");
  // A single accented letter takes the text off the ASCII path and needs all three tables: 4 + 2 +
  // 1 = 7.
  EXPECT_EXIT(probe("Caf\xC3\xA9"), testing::ExitedWithCode(7), "");
}

TEST(UnicodeFold, CompanionKeys) {
  const auto key = [](const char* path) {
    return companion_lookup_key(platform::to_filesystem_path(path));
  };
  const auto media = key("/songs/Artist - Title.MP3");
  const auto graphics = key("/songs/artist - title.cdg");
  ASSERT_TRUE(media.ok());
  ASSERT_TRUE(graphics.ok());
  EXPECT_EQ(*media, *graphics);
  // The extension is in neither part of the key, which is what lets the MP3 and the CDG meet.
  EXPECT_EQ(media->folder, std::filesystem::path("/songs"));
  EXPECT_EQ(media->stem, "artist - title");
  EXPECT_FALSE(*key("/other/artist - title.cdg") == *graphics);

  // Precomposed and combining accents pair; so do the Angstrom sign and U+00C5.
  EXPECT_EQ(*key("/s/\xC3\x89"
                 "b\xC3\xA8"
                 "ne.mp3"),
            *key("/s/E\xCC\x81"
                 "be\xCC\x80"
                 "ne.cdg"));
  // E2 84 AB is U+212B and C3 85 is U+00C5; both decompose to A with U+030A and then fold to a
  // with the ring.
  EXPECT_EQ(*key("/s/\xE2\x84\xAB.mp3"), *key("/s/\xC3\x85.cdg"));

  struct Case {
    const char* path;
    const char* stem;
  };
  // Only the last extension is dropped, and a dot that begins the name does not start one, so
  // ".cdg" is a stem and not an extension.
  const Case stems[] = {
      {"/s/a.b.cdg", "a.b"}, {"/s/.cdg", ".cdg"},  {"/s/README", "readme"},
      {"a.", "a"},           {"Song.CDG", "song"}, {"/s/.hidden.mp3", ".hidden"},
  };
  for (const auto& c : stems) EXPECT_EQ(key(c.path)->stem, c.stem) << c.path;
  // A bare file name gets an empty folder, not ".".
  EXPECT_EQ(key("Song.cdg")->folder, std::filesystem::path());

  // Besides ill-formed bytes these include paths with no usable file name: a trailing slash, an
  // empty path and "..". They share one message.
  for (const char* bad : {"/s/\xFF\xFE.cdg", "/s/", "", "/s/..", "/s/a\xC3.mp3"}) {
    const auto r = key(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid UTF-8 companion name");
  }
#ifndef _WIN32
  // Only the stem must be UTF-8 (a Windows name is always UTF-16 text).
  EXPECT_TRUE(key("/s/a.\xFF").ok());
#endif

  // Ordered by folder, then stem bytes.
  EXPECT_TRUE(*key("/a/z.cdg") < *key("/b/a.cdg"));
  EXPECT_TRUE(*key("/a/x.cdg") < *key("/a/y.cdg"));
}

}  // namespace
}  // namespace kesu::core
