// The CAF key/value rules: the field table, comma lists, the fields' current
// values and read-only reasons, the custom-name rule and entry changes.
#include "containers/caf/caf_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesu::containers {
namespace {

using Strings = std::vector<std::string>;

// Builds the layout in memory from entries and the MIDI flag alone. The other members keep their
// defaults, so these tests parse no CAF bytes.
CafLayout layout_of(std::vector<CafInfoEntry> entries, bool midi = false) {
  CafLayout layout;
  layout.entries = std::move(entries);
  layout.midi_present = midi;
  return layout;
}

// Folds both outcomes into one string so that a table row can expect either. Each value gets its
// own angle brackets, which keeps an empty value or a leading space visible: "A, B" read as a list
// gives "[<A>< B>]", and no values give "[]". The field must be in the table, because the lookup
// result is dereferenced unchecked.
std::string values_or_reason(const CafLayout& layout, std::string_view field) {
  auto values = read_caf_field_values(layout, *find_caf_field(field));
  if (!values.ok()) return values.error();
  std::string out = "[";
  for (const std::string& v : *values) out += "<" + v + ">";
  return out + "]";
}

TEST(CafInfo, FieldTable) {
  // An assertion, not an expectation, because the lines below index up to 25.
  ASSERT_EQ(collect_caf_reserved_names().size(), 26u);
  EXPECT_EQ(collect_caf_reserved_names()[5], "track number");
  EXPECT_EQ(collect_caf_reserved_names()[25], "BARCODE");
  std::size_t keys = 0, multi = 0;
  for (const CafFieldRow& row : CAF_FIELD_TABLE) {
    // The index runs on across rows, so the reserved names must be the rows' keys in table order.
    // The total of 26 afterwards shows that no name is left over.
    for (std::string_view key : row.keys) EXPECT_EQ(collect_caf_reserved_names()[keys++], key);
    multi += row.multi;
  }
  EXPECT_EQ(keys, 26u);
  EXPECT_EQ(multi, 12u);
  EXPECT_EQ(map_caf_info_keys("track").size(), 3u);
  EXPECT_EQ(map_caf_info_keys("comment")[0], "comments");
}

TEST(CafInfo, SplitAndJoin) {
  // An empty text is no value at all, yet a trailing comma, as in "a,", does add an empty second
  // value.
  EXPECT_EQ(split_caf_value("", true), Strings{});
  EXPECT_EQ(split_caf_value("a,b", true), (Strings{"a", "b"}));
  EXPECT_EQ(split_caf_value("a, b", true), (Strings{"a", " b"}));
  EXPECT_EQ(split_caf_value("a,,b", true), (Strings{"a", "", "b"}));
  EXPECT_EQ(split_caf_value("a,", true), (Strings{"a", ""}));
  EXPECT_EQ(split_caf_value("Hello, world", false), Strings{"Hello, world"});
  EXPECT_EQ(*join_caf_list(Strings{"Rock", "Pop"}), "Rock,Pop");
  EXPECT_EQ(*join_caf_list(Strings{}), "");
  // The comma inside "Rock, Pop" would read back as a separator and turn one value into two, so
  // joining fails.
  EXPECT_EQ(join_caf_list(Strings{"Rock, Pop"}).error(), MSG_CAF_LIST_COMMA);
}

TEST(CafInfo, CurrentValuesAndReasons) {
  std::string names;
  // Gives "N0,N1,...,N64", which splits into 65 values, one more than the limit.
  for (int i = 0; i < 65; ++i) names += (i ? ",N" : "N") + std::to_string(i);
  const std::string invalid = "\xFF";
  struct Case {
    std::vector<CafInfoEntry> entries;
    bool midi;
    const char* field;
    std::string expected;
  };
  // "A,,B" fails because its middle value is empty, below the minimum of one character. With MIDI
  // present, bpm is refused even without an entry, while title is still readable.
  const Case cases[] = {
      {{}, false, "title", "[]"},
      {{{"year", "1999"}, {"date", "2001"}}, false, "year", MSG_CAF_CONFLICTING_ALIASES},
      {{{"date", "2001"}}, false, "year", "[<2001>]"},
      {{{"track", "7"}}, false, "track", "[<7>]"},
      {{}, true, "bpm", MSG_CAF_MIDI_OVERRIDES},
      {{{"key signature", "C"}}, true, "key", MSG_CAF_MIDI_OVERRIDES},
      {{}, true, "title", "[]"},
      {{{"artist", "A,,B"}},
       false,
       "artist",
       "Each value must contain 1–4096 characters and no NUL"},
      {{{"artist", "A, B"}}, false, "artist", "[<A>< B>]"},
      {{{"comments", "Hello, world"}}, false, "comment", "[<Hello, world>]"},
      {{{"artist", names}}, false, "artist", "At most 64 values are supported"},
      {{{"title", invalid}}, false, "title", MSG_CAF_INVALID_UTF8},
      // A key that is not UTF-8 is no entry of the field.
      {{{"title\xFF", "x"}}, false, "title", "[]"},
      {{{"title", std::string(4097, 'x')}},
       false,
       "title",
       "Each value must contain 1–4096 characters and no NUL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(values_or_reason(layout_of(c.entries, c.midi), c.field), c.expected) << c.field;
}

TEST(CafInfo, CustomNames) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"KARAOKE_PROVIDER", "ok"},
      {"Mood", "ok"},
      {"TITLE", "ok"},
      {"\xC3\x80me", "ok"},    // À
      {"\xCE\xA9mega", "ok"},  // Ω
      {"mood", MSG_CAF_CUSTOM_NAME},
      {".Mood", MSG_CAF_CUSTOM_NAME},
      {"Recorded date", MSG_CAF_CUSTOM_NAME},
      {"CONDUCTOR", MSG_CAF_CUSTOM_NAME},
      {"ALBUMARTIST", MSG_CAF_CUSTOM_NAME},
      {"encoding application", MSG_CAF_CUSTOM_NAME},
      {" Mood",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
  };
  for (const auto& c : cases) {
    auto result = check_caf_custom_name(c.name);
    EXPECT_EQ(result.ok() ? "ok" : result.error(), c.expected) << c.name;
  }
}

TEST(CafInfo, SetEntry) {
  // The two "A" entries test duplicates; "A\xFF" must never match "A".
  CafLayout layout = layout_of({{"A", "1"}, {"B", "2"}, {"A", "3"}, {"A\xFF", "4"}});
  // Setting a value rewrites the first match in place and leaves the later duplicate at "3".
  set_caf_info_entry(layout, "A", "9");
  EXPECT_EQ(layout.entries,
            (std::vector<CafInfoEntry>{{"A", "9"}, {"B", "2"}, {"A", "3"}, {"A\xFF", "4"}}));
  // An empty value removes every "A", so four entries become two.
  set_caf_info_entry(layout, "A", "");
  EXPECT_EQ(layout.entries, (std::vector<CafInfoEntry>{{"B", "2"}, {"A\xFF", "4"}}));
  set_caf_info_entry(layout, "C", "5");
  EXPECT_EQ(layout.entries.back(), (CafInfoEntry{"C", "5"}));
  // Removing an absent name changes nothing: the count stays at three.
  set_caf_info_entry(layout, "Z", "");
  EXPECT_EQ(layout.entries.size(), 3u);
}

}  // namespace
}  // namespace kesu::containers
