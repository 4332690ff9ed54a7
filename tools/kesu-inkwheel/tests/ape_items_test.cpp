/*
 * Checks how item keys are compared, mapped, reserved and validated, how item values split at 0x00
 * bytes and join again, and how a tag's item list changes. The larger tests walk a local table of
 * cases and put the key or value in the failure text, so a failing row can be found. Fixture items
 * bypass the key rules of new_ape_item, which lets its results be compared with items built
 * independently. The tests share no mutable state, but the tag tests edit one local tag step by
 * step, so later expectations depend on earlier calls.
 */
#include "media/ape_items.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ape_fixtures.hpp"

namespace kesu::containers {
namespace {

using testing::binary_item;
using testing::keys_of;
using testing::locator_item;
using testing::tag_of;
using testing::text_item;

using Values = std::vector<std::string>;

// Both limits are accepted lengths, so 2 and 255 pass. The text is compared whole with
// item.error(), so rewording the message fails KeyRules.
const char* const KEY_LENGTH = "item key has an invalid length (< 2 || > 255)";
const char* const KEY_CHARACTERS = "item key contains invalid characters";

TEST(ApeItemsKeys, MatchIgnoresOnlyAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // The rows with a trailing space and a missing letter show that the whole key counts: nothing is
  // trimmed and a prefix is no match.
  const Case cases[] = {
      {"Title", "TITLE", true},
      {"Album Artist", "album artist", true},
      {"Title", "Title ", false},
      {"Title", "Titl", false},
      // Only A-Z fold: a Latin-1 capital and its small letter stay apart.
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"a_b", "A_B", true},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ape_keys_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(ApeItemsKeys, FieldKeys) {
  // Field names are case-sensitive, unlike item keys: "title" maps to "Title", but "Title" gives
  // the same empty answer as the unknown "mood".
  const std::pair<const char*, const char*> cases[] = {
      {"language", "language"},
      {"key", "INITIALKEY"},
      {"bpm", "BPM"},
      {"publisher", "Publisher"},
      {"albumArtist", "Album Artist"},
      {"catalog", "CatalogNumber"},
      {"title", "Title"},
      {"Title", ""},
      {"mood", ""},
  };
  for (const auto& [field, key] : cases) EXPECT_EQ(map_ape_field_key(field), key) << field;

  // The report tests list the multi-value fields by name, so changing a row's flag means updating
  // that list as well as this count.
  int multi = 0;
  for (const ApeFieldRow& row : APE_FIELD_TABLE) multi += row.multi_value ? 1 : 0;
  EXPECT_EQ(multi, 12);
}

TEST(ApeItemsKeys, CoverArtTypes) {
  // Type 0 is a real answer, for "Cover Art (Other)", so a result must be tested for nullopt and
  // not for zero.
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"Cover Art (Other)", 0},
      {"COVER ART (BACK)", 4},
      {"cover art (front)", 3},
      {"Cover Art (Publisher Logotype)", 20},
      {"Cover Art (Front) ", std::nullopt},
      {"Cover Art (Front)x", std::nullopt},
      {"Cover Art", std::nullopt},
      {"Cover Art (front", std::nullopt},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(cover_art_type(key), type) << key;
}

TEST(ApeItemsKeys, Reserved) {
  const std::pair<const char*, bool> cases[] = {
      {"TITLE", true},
      {"album artist", true},
      {"albumartist", true},
      {"Album Artists", true},
      {"ALBUMARTISTS", true},
      {"cover art (front)", true},
      {"oggs", true},
      {"MP+", true},
      {"id3", true},
      {"BPM", true},
      {"publisher", true},
      {"InitialKey", true},
      {"musicbrainz_trackid", true},
      {"Lyrics", true},
      {"KARAOKE_PROVIDER", false},
      {"KaraokeProvider", false},
      {"Cover Art", false},
      {"Cover Art (Front) ", false},
      {"Title ", false},
      {"", false},
      {"OGG", false},
  };
  for (const auto& [key, reserved] : cases) EXPECT_EQ(is_ape_reserved_key(key), reserved) << key;
  // One byte over the longest key that new_ape_item accepts: the lookup still answers, with false.
  EXPECT_FALSE(is_ape_reserved_key(std::string(256, 'a')));
}

TEST(ApeItemsKeys, ReservedNamesAsReported) {
  const auto& names = collect_ape_reserved_names();
  // The list keeps its repeats: 115 entries hold 93 distinct spellings, so 22 are duplicates.
  // Positions 90 to 110 are the 21 picture keys, for types 0 to 20, and four more names follow.
  ASSERT_EQ(names.size(), 115u);
  EXPECT_EQ(names[0], "Album");
  EXPECT_EQ(names[68], "Title");
  EXPECT_EQ(names[90], "Cover Art (Other)");
  EXPECT_EQ(names[110], "Cover Art (Publisher Logotype)");
  EXPECT_EQ(names[111], "ID3");
  EXPECT_EQ(names[113], "OGGS");
  EXPECT_EQ(names[114], "MP+");
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 93u);
  // These two spellings are reserved although the list lacks them, so searching the list is no
  // substitute for is_ape_reserved_key.
  for (std::string_view unlisted : {"ALBUMARTIST", "ALBUM ARTISTS"}) {
    for (std::string_view name : names) EXPECT_FALSE(ape_keys_match(name, unlisted)) << name;
    EXPECT_TRUE(is_ape_reserved_key(unlisted));
  }
  // Every listed name is reserved in any letter case.
  for (std::string_view name : names) EXPECT_TRUE(is_ape_reserved_key(platform::ascii_lower(name)));
}

TEST(ApeItemsNew, KeyRules) {
  // Cycles through the 95 characters 0x20 to 0x7E: i = 94 gives 0x7E and i = 95 starts again at
  // the space. One key thus tests the longest length and the full accepted range.
  std::string printable;
  for (int i = 0; i < 255; ++i) printable.push_back(static_cast<char>(0x20 + i % 95));
  struct Case {
    std::string key;
    const char* message;  // nullptr: accepted
  };
  // Illegal names are matched in any letter case but as whole keys, so "ID3 " and "TAGS" pass. The
  // message quotes the key as the caller spelled it.
  const Case cases[] = {
      {"A", KEY_LENGTH},
      {"", KEY_LENGTH},
      {"mp+", "key 'mp+' is illegal"},
      {"Id3", "key 'Id3' is illegal"},
      {"TAG", "key 'TAG' is illegal"},
      {"oggS", "key 'oggS' is illegal"},
      {"OGGS", "key 'OGGS' is illegal"},
      {"ID3 ", nullptr},
      {"TAGS", nullptr},
      {"Caf\xC3\xA9", KEY_CHARACTERS},
      {"Tab\tKey", KEY_CHARACTERS},
      {"Del\x7F", KEY_CHARACTERS},
      {printable, nullptr},
      {printable + "x", KEY_LENGTH},
      // The length is checked before the characters.
      {std::string(256, '\x01'), KEY_LENGTH},
      {"  ", nullptr},
  };
  for (const Case& c : cases) {
    auto item = new_ape_item(c.key, ApeValue::text("v"));
    if (c.message == nullptr) {
      ASSERT_TRUE(item.ok()) << c.key << ": " << item.error();
      // Whole-item equality also pins that the key keeps its spelling and that a new item is not
      // read-only.
      EXPECT_EQ(*item, text_item(c.key, "v"));
    } else {
      ASSERT_FALSE(item.ok()) << c.key;
      EXPECT_EQ(item.error(), c.message) << c.key;
    }
  }
}

TEST(ApeItemsNew, ValueTakenAsGiven) {
  // These bytes hold no usable image, yet the item is made under a picture key: the key is
  // checked, the value is not.
  const Bytes bytes = {0, 0xFF, 0};
  auto item = new_ape_item("Cover Art (Front)", ApeValue::binary(bytes));
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->value.kind, ApeValueKind::kBinary);
  EXPECT_EQ(item->value.bytes, bytes);
  EXPECT_FALSE(item->read_only);
}

TEST(ApeItemsValues, Lists) {
  struct Case {
    ApeItem item;
    std::optional<Values> values;
  };
  // 0x00 separates values and does not end them, so n zero bytes give n + 1 values: a lone 0x00 is
  // two empty values, and empty text is one. The explicit lengths keep std::string from stopping
  // at the first 0x00.
  const Case cases[] = {
      {text_item("Title", "A"), Values{"A"}},
      {text_item("Title", std::string("A\0B", 3)), Values{"A", "B"}},
      {text_item("Title", std::string("A\0", 2)), Values{"A", ""}},
      {text_item("Title", std::string("A\0\0B", 4)), Values{"A", "", "B"}},
      {text_item("Title", std::string("\0", 1)), Values{"", ""}},
      {text_item("Title", ""), Values{""}},
      {locator_item("Link", std::string("x\0y", 3)), Values{"x", "y"}},
      {binary_item("Blob", {'A', 0, 'B'}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ape_item_values(c.item), c.values) << c.item.value.as_text();
    // A binary item counts as 0 values, while empty text counts as 1.
    const std::size_t count = c.values ? c.values->size() : 0;
    EXPECT_EQ(count_ape_item_values(c.item), count);
    if (!c.values) continue;
    // With "A", "", "B" the limit of 2 leaves "A" and "". The min keeps the end iterator in range
    // for one-value rows.
    EXPECT_EQ(first_ape_item_values(c.item, 2),
              Values(c.values->begin(), c.values->begin() + std::min<std::size_t>(2, count)));
    EXPECT_EQ(join_ape_values(*c.values), c.item.value.as_text());
  }
  // An empty list does not survive a round trip: it joins to "", which splits into one empty
  // value.
  EXPECT_EQ(join_ape_values({}), "");
}

TEST(ApeItemsTag, InsertRemovesEveryCaseVariantAndAppends) {
  ApeTag tag = tag_of({text_item("TITLE", "old"), text_item("Artist", "A"),
                       text_item("title", "older"), text_item("Album", "B")});
  insert_ape_item(tag, text_item("Title", "new"));
  EXPECT_EQ(keys_of(tag), (Values{"Artist", "Album", "Title"}));
  EXPECT_EQ(tag.items.back(), text_item("Title", "new"));

  // An edited item moves behind the unedited ones, even when it was alone.
  insert_ape_item(tag, text_item("artist", "C"));
  EXPECT_EQ(keys_of(tag), (Values{"Album", "Title", "artist"}));
}

TEST(ApeItemsTag, FindAndRemove) {
  ApeTag tag = tag_of({text_item("Genre", "Pop"), text_item("GENRE", "Rock", true),
                       text_item("Year", "2001"), text_item("genre", "Jazz")});
  const ApeItem* found = find_ape_item(tag, "gEnRe");
  ASSERT_NE(found, nullptr);
  // With several case variants the first one wins. The result points into tag.items, so it is used
  // before the removal below changes that vector.
  EXPECT_EQ(found, &tag.items[0]);
  EXPECT_EQ(find_ape_item(tag, "Genres"), nullptr);
  EXPECT_EQ(find_ape_item(ApeTag{}, "Genre"), nullptr);

  // The read-only "GENRE" goes too: removal does not look at the item's flag.
  remove_ape_items(tag, "GENRE");
  EXPECT_EQ(keys_of(tag), (Values{"Year"}));
  remove_ape_items(tag, "Absent");
  EXPECT_EQ(keys_of(tag), (Values{"Year"}));
}

}  // namespace
}  // namespace kesu::containers
