/*
 * Checks the JSON report built from a tag in memory: the values shown for fields, what may be
 * written, the custom, raw and artwork records, and where long lists and texts are cut. The
 * fixtures make a tag, build_ape_report turns it into JSON, and small helpers pull out string
 * lists or parse the expected text. JSON is mostly compared as compact text, so member order is
 * part of what is tested. The same item can show up in several places: a text item for a known
 * field appears under "fields", "multiple" and "raw", but not under "custom".
 */
#include "containers/ape/ape_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ape_fixtures.hpp"
#include "base64.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "picture_builder.hpp"

namespace kesu::containers {
namespace {

using platform::parse_json;
using platform::to_compact_json;
using tags::testing::png_header;
using testing::binary_item;
using testing::locator_item;
using testing::picture_value;
using testing::tag_of;
using testing::text_item;

// Compared as a vector, so the order counts as well as the names. It is written out by hand, so a
// changed multi-value flag in the field table shows up as a failure.
const std::vector<std::string> MULTI_VALUE_FIELDS = {
    "title",     "artist",   "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle"};

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const Json& text : array.as_array()) out.push_back(text.as_string());
  return out;
}

// Taken from the field table itself, so the expected names and their order follow when a row is
// added. The fixed count of 22 in FieldWritability does not.
std::vector<std::string> all_fields() {
  std::vector<std::string> out;
  for (const ApeFieldRow& row : APE_FIELD_TABLE) out.emplace_back(row.name);
  return out;
}

// Keeps the stored member order, so comparing two results also detects reordered members.
std::vector<std::string> member_keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& member : object.as_object()) out.push_back(member.first);
  return out;
}

// `n` values "v0", "v1", ... joined as stored.
std::string numbered_values(std::size_t n) {
  // Three values give "v0", 0x00, "v1", 0x00, "v2": there is one separator fewer than there are
  // values, and none of the values is empty.
  std::vector<std::string> values;
  for (std::size_t i = 0; i < n; ++i) values.push_back("v" + std::to_string(i));
  return join_ape_values(values);
}

// A typing mistake in the expected text is recorded as a failure here, and the caller goes on with
// a default Json value.
Json json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(ApeReport, EmptyTag) {
  const Json report = build_ape_report(ApeTag{}, ApeFileType::kApe);
  EXPECT_EQ(member_keys(report),
            std::vector<std::string>(APE_REPORT_KEYS.begin(), APE_REPORT_KEYS.end()));
  EXPECT_JSON_EQ(*report.get("customNameStyle"), Json("ape"));
  // The same total as the list from collect_ape_reserved_names, repeats included: the report does
  // not thin it out.
  EXPECT_EQ(report.get("reservedCustomNames")->as_array().size(), 115u);
  for (const char* key : {"custom", "raw", "warnings", "artwork"})
    EXPECT_JSON_EQ(*report.get(key), Json::array()) << key;
  for (const char* key : {"customWritable", "customMultiple", "ok", "artworkWritable"})
    EXPECT_JSON_EQ(*report.get(key), Json(true)) << key;
  EXPECT_JSON_EQ(*report.get("format"), Json("Ape"));
  EXPECT_JSON_EQ(*report.get("tagType"), Json("Ape"));
  EXPECT_EQ(member_keys(*report.get("fields")), all_fields());
  EXPECT_EQ(member_keys(*report.get("multiple")), all_fields());
  // Fields without an item are still present, as "" here and as an empty array under "multiple",
  // so a reader of the report finds the same members for any tag.
  for (const auto& [name, value] : report.get("fields")->as_object())
    EXPECT_JSON_EQ(value, Json(""));
  for (const auto& [name, value] : report.get("multiple")->as_object())
    EXPECT_JSON_EQ(value, Json::array());
  EXPECT_EQ(texts(*report.get("writableFields")), all_fields());
  // A multi-value field that the tag does not hold yet counts as writable with several values.
  EXPECT_EQ(texts(*report.get("multiWritableFields")), MULTI_VALUE_FIELDS);
}

TEST(ApeReport, Formats) {
  const std::pair<ApeFileType, const char*> cases[] = {{ApeFileType::kApe, "Ape"},
                                                       {ApeFileType::kMpc, "Mpc"},
                                                       {ApeFileType::kWavPack, "WavPack"},
                                                       {ApeFileType::kTak, "Tak"}};
  for (const auto& [kind, text] : cases) {
    EXPECT_JSON_EQ(*build_ape_report(ApeTag{}, kind).get("format"), Json(text));
    EXPECT_EQ(ape_file_type_text(kind), text);
  }
}

TEST(ApeReport, ReadOnlyTag) {
  // The last argument sets the flag of the tag; only "Feeling" carries its own. A custom record
  // joins the two flags, so "KaraokeProvider" is read-only there, while its raw record shows the
  // item's own flag, false.
  const ApeTag tag = tag_of(
      {text_item("Title", "T"), text_item("KaraokeProvider", "K"), text_item("Feeling", "M", true)},
      true);
  const Json report = build_ape_report(tag, ApeFileType::kWavPack);
  // Title is not flagged itself: the flag on the tag is enough to empty both lists.
  EXPECT_JSON_EQ(*report.get("writableFields"), Json::array());
  EXPECT_JSON_EQ(*report.get("multiWritableFields"), Json::array());
  EXPECT_JSON_EQ(*report.get("customWritable"), Json(false));
  EXPECT_JSON_EQ(*report.get("artworkWritable"), Json(false));
  EXPECT_JSON_EQ(*report.get("custom"), json(R"([
      {"key": "KaraokeProvider", "value": "K", "values": ["K"], "readOnly": true},
      {"key": "Feeling", "value": "M", "values": ["M"], "readOnly": true}])"));
  EXPECT_JSON_EQ(*report.get("raw"), json(R"([
      {"key": "Title", "value": "T", "readOnly": false},
      {"key": "KaraokeProvider", "value": "K", "readOnly": false},
      {"key": "Feeling", "value": "M", "readOnly": true}])"));
}

TEST(ApeReport, FieldWithSeveralValues) {
  // The item is found under "title" whatever its letter case, while the raw record keeps the
  // stored spelling and the 0x00.
  const ApeTag tag = tag_of({text_item("TITLE", std::string("A\0B", 3))});
  const Json report = build_ape_report(tag, ApeFileType::kApe);
  EXPECT_JSON_EQ(*report.get("fields")->get("title"), Json("A"));
  EXPECT_JSON_EQ(*report.get("multiple")->get("title"), json(R"(["A", "B"])"));
  EXPECT_JSON_EQ(*report.get("warnings"),
                 json(R"(["title: multiple values; changing this field replaces them"])"));
  EXPECT_JSON_EQ(*report.get("raw"),
                 json(R"([{"key": "TITLE", "value": "A\u0000B", "readOnly": false}])"));
  EXPECT_JSON_EQ(*report.get("custom"), Json::array());
  // The warning does not lock the field: two non-empty values can still be replaced by a new list.
  EXPECT_TRUE(contains(texts(*report.get("multiWritableFields")), "title"));
}

TEST(ApeReport, FieldWritability) {
  // One character over the 4096 that a listed value may have.
  const std::string long_value(4097, 'x');
  struct Case {
    const char* label;
    ApeItem item;
    const char* field;
    bool writable;
    bool multi_writable;
  };
  // There are two levels of refusal. An empty value, more than 64 values or a value over 4096
  // characters takes the field out of the multi-value list, but it can still be written as a
  // single value. A read-only, locator or binary item blocks both. Year stays out of the
  // multi-value list because its row does not allow several values.
  const Case cases[] = {
      {"plain text", text_item("Artist", "A"), "artist", true, true},
      {"empty value inside", text_item("Title", std::string("A\0", 2)), "title", true, false},
      {"empty text", text_item("Title", ""), "title", true, false},
      {"65 values", text_item("Title", numbered_values(65)), "title", true, false},
      {"64 values", text_item("Title", numbered_values(64)), "title", true, true},
      {"4097 characters", text_item("Genre", long_value), "genre", true, false},
      {"single-value field", text_item("Year", "2001"), "year", true, false},
      {"read-only item", text_item("Album", "B", true), "album", false, false},
      {"locator", locator_item("Album", "http://x"), "album", false, false},
      {"binary", binary_item("Album", {1, 2}), "album", false, false},
  };
  for (const Case& c : cases) {
    const Json report = build_ape_report(tag_of({c.item}), ApeFileType::kApe);
    // Each case holds one item, so a change in the field's state can come from that item alone.
    EXPECT_EQ(contains(texts(*report.get("writableFields")), c.field), c.writable) << c.label;
    EXPECT_EQ(contains(texts(*report.get("multiWritableFields")), c.field), c.multi_writable)
        << c.label;
    // Every other field stays writable.
    EXPECT_EQ(report.get("writableFields")->as_array().size(), c.writable ? 22u : 21u) << c.label;
  }
}

TEST(ApeReport, FieldValuesShownAndCut) {
  // The accented letter takes two bytes but is one character, which tells a cut by characters from
  // a cut by bytes. The text has 4000 + 1 + 200 = 4201 characters.
  const std::string long_first = std::string(4000, 'a') + "\xC3\xA9" + std::string(200, 'b');
  const ApeTag tag = tag_of(
      {text_item("Title", numbered_values(70)), text_item("Artist", long_first),
       locator_item("Album", std::string("x\0y", 3)), binary_item("Genre", {'P', 'o', 'p'})});
  const Json report = build_ape_report(tag, ApeFileType::kApe);
  const Json& multiple = *report.get("multiple");
  const Json& fields = *report.get("fields");

  // 70 values are stored and the first 64 are listed, so the last one shown is "v63".
  ASSERT_EQ(multiple.get("title")->as_array().size(), 64u);
  EXPECT_JSON_EQ(multiple.get("title")->as_array()[63], Json("v63"));
  EXPECT_JSON_EQ(*fields.get("title"), Json("v0"));

  // "fields" is not cut; a listed value is cut to 4096 characters.
  EXPECT_JSON_EQ(*fields.get("artist"), Json(long_first));
  // 4000 + 1 + 95 = 4096 characters, which is 4097 bytes. A cut by bytes would leave one "b"
  // fewer.
  EXPECT_JSON_EQ(
      *multiple.get("artist"),
      Json(Json::Array{Json(std::string(4000, 'a') + "\xC3\xA9" + std::string(95, 'b'))}));

  // A locator shows its text like a text item although the field cannot be written. A binary item
  // shows nothing, even when its bytes happen to be readable letters.
  EXPECT_JSON_EQ(*fields.get("album"), Json("x"));
  EXPECT_JSON_EQ(*multiple.get("album"), json(R"(["x", "y"])"));
  EXPECT_JSON_EQ(*fields.get("genre"), Json(""));
  EXPECT_JSON_EQ(*multiple.get("genre"), Json::array());

  // The locator in Album gets the warning too, since it holds two values. Artist has one long
  // value and Genre none, so neither is mentioned.
  EXPECT_JSON_EQ(*report.get("warnings"),
                 json(R"(["title: multiple values; changing this field replaces them",
                     "album: multiple values; changing this field replaces them"])"));
}

TEST(ApeReport, CustomRecords) {
  // The euro sign is character 1024 and takes three bytes, so the limit falls right behind it: the
  // cut keeps 1024 characters in 1026 bytes.
  const std::string long_text = std::string(1023, 'a') + "\xE2\x82\xAC" + "tail";
  struct Case {
    const char* label;
    ApeTag tag;
    const char* records;
  };
  // A custom record is read-only when the item is flagged, is not text, holds an empty value or
  // has a name with surrounding space. "calm" with a 0x00 behind it splits into "calm" and "",
  // which locks it, while "a" and "b" stay editable. A locator hides its text in "value" but still
  // lists it in "values".
  const Case cases[] = {
      {"one value", tag_of({text_item("KaraokeProvider", "kp")}),
       R"([{"key": "KaraokeProvider", "value": "kp", "values": ["kp"], "readOnly": false}])"},
      {"flagged read-only", tag_of({text_item("KaraokeProvider", "kp", true)}),
       R"([{"key": "KaraokeProvider", "value": "kp", "values": ["kp"], "readOnly": true}])"},
      {"ends in 0x00", tag_of({text_item("Feeling", std::string("calm\0", 5))}),
       R"([{"key": "Feeling", "value": "calm\u0000", "values": ["calm", ""], "readOnly": true}])"},
      {"two values", tag_of({text_item("Feeling", std::string("a\0b", 3))}),
       R"([{"key": "Feeling", "value": "a\u0000b", "values": ["a", "b"], "readOnly": false}])"},
      {"binary", tag_of({binary_item("Blob", {'a', 0, 'b'})}),
       R"([{"key": "Blob", "value": "[binary/locator]", "values": [], "readOnly": true}])"},
      {"locator", tag_of({locator_item("Link", std::string("a\0b", 3))}),
       R"([{"key": "Link", "value": "[binary/locator]", "values": ["a", "b"], "readOnly": true}])"},
      {"name with surrounding space", tag_of({text_item(" Feeling", "m")}),
       R"([{"key": " Feeling", "value": "m", "values": ["m"], "readOnly": true}])"},
      {"reserved keys are left out",
       tag_of({text_item("title", "t"), text_item("ALBUMARTIST", "a"), text_item("Year", "1"),
               text_item("Cover Art (Front)", "text"), text_item("Feeling", "m")}),
       R"([{"key": "Feeling", "value": "m", "values": ["m"], "readOnly": false}])"},
  };
  for (const Case& c : cases)
    EXPECT_JSON_EQ(Json(collect_ape_custom_records(c.tag)), json(c.records)) << c.label;

  // "value" is cut to 1024 characters, never inside one.
  const auto cut = collect_ape_custom_records(tag_of({text_item("Long", long_text)}));
  // Stops the test before cut[0] is read from an empty list. The shortening applies to "value":
  // "values" keeps the full 1023 + 1 + 4 = 1028 characters.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_JSON_EQ(*cut[0].get("value"), Json(std::string(1023, 'a') + "\xE2\x82\xAC"));
  EXPECT_JSON_EQ(*cut[0].get("values"), Json(Json::Array{Json(long_text)}));
}

TEST(ApeReport, TextUnderPictureKeyOnlyInRaw) {
  const Bytes png = png_header(8, 8);
  // The picture key is reserved, which keeps the text item out of "custom", and its value is not
  // binary, which keeps it out of "artwork". The one artwork entry is therefore the back cover,
  // type 4.
  const ApeTag tag = tag_of({text_item("Cover Art (Front)", "not a picture"),
                             binary_item("Cover Art (Back)", picture_value("b", png))});
  const Json report = build_ape_report(tag, ApeFileType::kApe);
  EXPECT_JSON_EQ(*report.get("custom"), Json::array());
  ASSERT_EQ(report.get("artwork")->as_array().size(), 1u);
  EXPECT_JSON_EQ(*report.get("artwork")->as_array()[0].get("type"), Json(4));
  // The delimiter j is needed because the keys contain a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  EXPECT_JSON_EQ(*report.get("raw"), json(R"j([
      {"key": "Cover Art (Front)", "value": "not a picture", "readOnly": false},
      {"key": "Cover Art (Back)", "value": "[binary/locator]", "readOnly": false}])j"));
}

TEST(ApeReport, RecordBounds) {
  ApeTag tag;
  // 601 items in total, more than the 512 records that either list holds. Title goes in front so
  // that the two lists stop at different items.
  for (int i = 0; i < 600; ++i) tag.items.push_back(text_item("Custom" + std::to_string(i), "v"));
  tag.items.insert(tag.items.begin(), text_item("Title", "T"));
  const Json report = build_ape_report(tag, ApeFileType::kApe);
  const auto& custom = report.get("custom")->as_array();
  const auto& raw = report.get("raw")->as_array();
  ASSERT_EQ(custom.size(), 512u);
  ASSERT_EQ(raw.size(), 512u);
  // Title is reserved and takes no place in "custom", so the 512 records run from Custom0 to
  // Custom511. In "raw" it takes the first place, which leaves 511 for the others and ends at
  // Custom510.
  EXPECT_JSON_EQ(*custom.back().get("key"), Json("Custom511"));
  EXPECT_JSON_EQ(*raw.front().get("key"), Json("Title"));
  EXPECT_JSON_EQ(*raw.back().get("key"), Json("Custom510"));
}

TEST(ApeReport, ReadsBackFromJsonText) {
  // The 0x00 in Title must be written as an escape and read back as the same byte, and the artwork
  // record must survive as text too.
  const ApeTag tag = tag_of({text_item("Title", std::string("A\0B", 3)),
                             binary_item("Cover Art (Front)", picture_value("f", png_header(4, 4))),
                             text_item("KaraokeProvider", "kp")});
  const Json report = build_ape_report(tag, ApeFileType::kTak);
  auto again = parse_json(to_compact_json(report));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, report);
  // Member order is checked separately, so the test does not depend on whether == takes it into
  // account.
  EXPECT_EQ(member_keys(*again), member_keys(report));
}

}  // namespace
}  // namespace kesu::containers
