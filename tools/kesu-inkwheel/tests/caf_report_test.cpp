// The CAF report: members and order, writability, warnings, raw and custom
// records, and the caps on what is shown.
#include "containers/caf/caf_report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/caf/caf_editor.hpp"
#include "containers/caf/caf_info.hpp"
#include "json_writer.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using namespace testing;

// The report of an inspection without a plan, as the editor returns it.
Json inspect(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  auto report = edit_caf(host.stream(), std::nullopt);
  // A fatal assertion needs a function that returns void, so a failure is only recorded here and
  // an empty Json goes back to the caller.
  EXPECT_TRUE(report.ok()) << report.error();
  // Compares the whole stream with the input, so an inspection that changed a byte or the length
  // would fail.
  EXPECT_TRUE(host.holds(bytes));
  return report.ok() ? *report : Json();
}

// Turns a nested value into one string, so that order, member names and contents are checked in a
// single comparison.
std::string compact(const Json& value) { return platform::to_compact_json(value); }

// The member must exist and be an array, as the lookup result is used directly.
std::size_t array_size(const Json& report, std::string_view member) {
  return report.get(member)->as_array().size();
}

TEST(CafReport, FileWithoutInformation) {
  const Json report = inspect(caf_file({desc_chunk(), data_chunk()}));
  std::vector<std::string> keys;
  for (const auto& member : report.as_object()) keys.push_back(member.first);
  // Comparing the list of names pins the order of the members as well as their presence, so a new
  // member has to be added here at its place.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "ok", "format", "tagType", "fields", "multiple", "writableFields",
                      "multiWritableFields", "customNameStyle", "reservedCustomNames", "custom",
                      "customWritable", "customMultiple", "artwork", "artworkWritable",
                      "artworkWarning", "raw", "warnings", "sourceReadOnly", "valueSeparator"}));
  // Fields without an entry are still listed: with an empty string here and with an empty array
  // under multiple.
  for (const auto& [name, value] : report.get("fields")->as_object()) EXPECT_EQ(value, Json(""));
  for (const auto& [name, value] : report.get("multiple")->as_object())
    EXPECT_EQ(value, Json::array());
  // 22 is the number of writable fields when nothing is locked; the read-only test below expects
  // one warning for each of them.
  EXPECT_EQ(array_size(report, "writableFields"), 22u);
  EXPECT_EQ(
      compact(*report.get("multiWritableFields")),
      R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist","publisher","language","grouping","subtitle"])");
  EXPECT_EQ(array_size(report, "reservedCustomNames"), 26u);
  EXPECT_EQ(compact(*report.get("warnings")), "[\"" + std::string(NOTE_CAF_NO_PICTURE) + "\"]");
  EXPECT_EQ(compact(*report.get("format")), "\"Caf\"");
  EXPECT_EQ(*report.get("sourceReadOnly"), Json(false));
  EXPECT_EQ(*report.get("customWritable"), Json(true));
  // Neither size can be negative, so a sum of 0 means that both lists are empty.
  EXPECT_EQ(array_size(report, "custom") + array_size(report, "raw"), 0u);
}

TEST(CafReport, ReadOnlyLayout) {
  // The 4 sets a file flag, which makes the layout read only. The comma in the artist value adds
  // one more warning, of a different kind.
  const Json report = inspect(caf_with_info({{"artist", "A,B"}}, 4));
  EXPECT_EQ(array_size(report, "writableFields"), 0u);
  EXPECT_EQ(array_size(report, "multiWritableFields"), 0u);
  const auto& warnings = report.get("warnings")->as_array();
  // 2 layout notes, 22 read-only fields and 1 comma warning make 25.
  ASSERT_EQ(warnings.size(), 2u + 22u + 1u);
  EXPECT_EQ(warnings[0], Json(NOTE_CAF_FILE_FLAGS));
  EXPECT_EQ(warnings[2], Json("title: native CAF values are read only"));
  EXPECT_EQ(warnings[3], Json("artist: native CAF values are read only"));
  // The comma warning comes right after the read-only warning of the same field, so fields behind
  // artist sit one index later.
  EXPECT_EQ(warnings[4], Json("artist: comma-separated values; use Values to keep every entry"));
  EXPECT_EQ(warnings.back(), Json("barcode: native CAF values are read only"));
  EXPECT_EQ(*report.get("customWritable"), Json(false));
  EXPECT_EQ(*report.get("sourceReadOnly"), Json(true));
}

TEST(CafReport, FieldsAndCustomItems) {
  const Json report = inspect(caf_with_info({{"artist", "A,B"},
                                             {"comments", "Hello, world"},
                                             {"KARAOKE_PROVIDER", "SF"},
                                             {".private", "secret"},
                                             {"\xFF", "x"},
                                             {"encoding application", "Lavf"},
                                             {"year", "1999"},
                                             {"date", "2001"}}));
  // A comma-separated artist shows its first value as the field and the full list under multiple.
  // The comment holds a comma too, but it stays whole and gets no comma warning.
  EXPECT_EQ(*report.get("fields")->get("artist"), Json("A"));
  EXPECT_EQ(compact(*report.get("multiple")->get("artist")), R"(["A","B"])");
  EXPECT_EQ(*report.get("fields")->get("comment"), Json("Hello, world"));
  // Conflicting aliases: the first entry is shown, the field is not writable.
  EXPECT_EQ(*report.get("fields")->get("year"), Json("1999"));
  const std::string warnings = compact(*report.get("warnings"));
  EXPECT_NE(warnings.find("artist: comma-separated values"), std::string::npos);
  EXPECT_NE(warnings.find("year: native CAF values are read only"), std::string::npos);
  EXPECT_EQ(warnings.find("comment: comma"), std::string::npos);
  // The invalid key makes the layout read only; take the records' own rules
  // from a second file without it.
  EXPECT_EQ(compact(*report.get("custom")),
            R"([{"key":"KARAOKE_PROVIDER","value":"SF","values":["SF"],"readOnly":true},)"
            R"({"key":"[invalid key]","value":"x","values":["x"],"readOnly":true},)"
            R"({"key":"encoding application","value":"Lavf","values":["Lavf"],"readOnly":true}])");
  const auto& raw = report.get("raw")->as_array();
  // Raw lists all eight entries in file order, including those shown as fields, so index 3 is
  // .private and 4 the invalid key. The private text is withheld but its size, 6 for "secret", is
  // reported; the custom list above leaves that entry out.
  ASSERT_EQ(raw.size(), 8u);
  EXPECT_EQ(
      compact(raw[3]),
      R"({"key":".private","value":"[private CAF value retained]","size":6,"readOnly":true})");
  EXPECT_EQ(compact(raw[4]), R"({"key":"[invalid key]","value":"x","size":1,"readOnly":true})");

  const Json writable = inspect(caf_with_info(
      {{"KARAOKE_PROVIDER", "SF"}, {"Mood", "A,,B"}, {"encoding application", "Lavf"}}));
  // In a writable layout the records differ by their own rules. "A,,B" splits into three values
  // with an empty one in the middle and is read only, as is encoding application, while
  // KARAOKE_PROVIDER can be written.
  EXPECT_EQ(compact(*writable.get("custom")),
            R"([{"key":"KARAOKE_PROVIDER","value":"SF","values":["SF"],"readOnly":false},)"
            R"({"key":"Mood","value":"A,,B","values":["A","","B"],"readOnly":true},)"
            R"({"key":"encoding application","value":"Lavf","values":["Lavf"],"readOnly":true}])");
  EXPECT_EQ(compact(writable.get("raw")->as_array()[0]),
            R"({"key":"KARAOKE_PROVIDER","value":"SF","size":2,"readOnly":false})");
}

TEST(CafReport, Caps) {
  CafPairs pairs;
  // 600 entries exceed the 512 records shown in raw and in custom.
  for (int i = 0; i < 600; ++i) pairs.push_back({"K" + std::to_string(i), "v"});
  std::string names;
  // 70 comma-separated names, n0 to n69, exceed the 64 values shown for one field.
  for (int i = 0; i < 70; ++i) names += (i ? ",n" : "n") + std::to_string(i);
  pairs.push_back({"artist", names});
  // 70,000 characters of two bytes each.
  std::string title;
  for (int i = 0; i < 70000; ++i) title += "\xC3\xA9";
  pairs.push_back({"title", title});
  pairs.push_back({"LongB", std::string(2000, 'x')});
  // Put in front so that it falls within the first 512 records and can be checked at index 0;
  // LongB, added last, lies beyond the cap.
  pairs.insert(pairs.begin(), {"Long", std::string(2000, 'x')});
  const Json report = inspect(caf_with_info(pairs));
  EXPECT_EQ(array_size(report, "raw"), 512u);
  EXPECT_EQ(array_size(report, "custom"), 512u);
  // The shown value is cut to 1024 bytes, while size still gives the full 2000.
  EXPECT_EQ(report.get("raw")->as_array()[0].get("value")->as_string().size(), 1024u);
  EXPECT_EQ(*report.get("raw")->as_array()[0].get("size"), Json(2000));
  // The cap counts characters, not bytes: 65536 of the two-byte characters are 131072 bytes. A
  // value in the multiple list has a tighter cap of 4096 characters, here 8192 bytes.
  EXPECT_EQ(report.get("fields")->get("title")->as_string(), title.substr(0, 2 * 65536));
  EXPECT_EQ(report.get("multiple")->get("title")->as_array()[0].as_string(),
            title.substr(0, 2 * 4096));
  EXPECT_EQ(report.get("multiple")->get("artist")->as_array().size(), 64u);
  const std::string writable = compact(*report.get("writableFields"));
  // The quotes belong to the search, since a bare title would also match inside subtitle. Both
  // fields whose values were cut above must be missing, while album, which has no entry, stays
  // writable.
  EXPECT_EQ(writable.find("\"title\""), std::string::npos);
  EXPECT_EQ(writable.find("\"artist\""), std::string::npos);
  EXPECT_NE(writable.find("\"album\""), std::string::npos);
}

TEST(CafReport, MidiMakesKeyAndTempoReadOnly) {
  // The midi chunk is empty, so its presence alone is enough to lock bpm and key. The layout as a
  // whole stays writable, which the title check shows.
  const Json report = inspect(
      caf_file({desc_chunk(), chunk_of("midi", {}), info_chunk({{"tempo", "120"}}), data_chunk()}));
  const std::string writable = compact(*report.get("writableFields"));
  EXPECT_EQ(writable.find("\"bpm\""), std::string::npos);
  EXPECT_EQ(writable.find("\"key\""), std::string::npos);
  EXPECT_NE(writable.find("\"title\""), std::string::npos);
  // The tempo entry still appears as bpm although the field can't be written.
  EXPECT_EQ(*report.get("fields")->get("bpm"), Json("120"));
  const auto& warnings = report.get("warnings")->as_array();
  // The layout notes open the list of warnings, in the order the parser gave them.
  EXPECT_EQ(warnings[0], Json(NOTE_CAF_MIDI));
  EXPECT_EQ(warnings[1], Json(NOTE_CAF_NO_PICTURE));
}

TEST(CafReport, CappedValues) {
  const std::vector<std::string> values = {std::string(5000, 'a'), "b", "c"};
  // The second argument limits the number of values, so "c" is dropped without an error. The limit
  // of 4096 bytes for the first value comes from the function itself.
  const Json::Array capped = collect_capped_values(values, 2);
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(capped[0].as_string().size(), 4096u);
  EXPECT_EQ(capped[1], Json("b"));
}

}  // namespace
}  // namespace kesu::containers
