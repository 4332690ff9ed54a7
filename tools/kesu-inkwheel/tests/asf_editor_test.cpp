// Attribute placement, pictures, the report and the editor over hand-built
// ASF streams in the in-memory host.
#include "containers/asf/asf_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_builder.hpp"
#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_pictures.hpp"
#include "containers/asf/asf_placement.hpp"
#include "containers/asf/asf_report.hpp"
#include "containers/asf/asf_writer.hpp"
#include "json_reader.hpp"
#include "picture_builder.hpp"

namespace kesu::containers {
namespace {

using namespace containers::testing;
using media::CallerStreamOp;
using media::testing::MemoryStream;
using platform::Json;

// Drives the ASF code at three levels over streams put together by the builder helpers. Placement
// tests parse a stream and change its object list directly, report tests turn a parsed stream into
// JSON, and editor tests pass a JSON plan to edit_asf over a MemoryStream and parse the resulting
// bytes again. Built streams start with a File Properties object, so the objects a test adds begin
// at index 1. The host keeps both the bytes and a log of its calls, which lets a test prove that a
// refused or needless edit wrote nothing.
Json plan_of(std::string_view text) {
  auto parsed = platform::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Json();
}

// The host is taken by reference so that the caller can inspect its bytes and call log after the
// edit. The plan text must be valid JSON, even in tests of refused plans, because a parse failure
// is recorded as a failure of its own.
Result<Json> edit(MemoryStream& host, std::string_view plan) {
  const Json value = plan_of(plan);
  return edit_asf(host.stream(), &value);
}

// A failed parse is recorded and gives an empty layout. Tests that index into the objects
// therefore rely on the stream being parseable, and streams meant to be refused should not go
// through here.
AsfLayout parsed(const Bytes& stream) {
  MemoryStream host(stream, false);
  auto layout = parse_asf(host.stream());
  EXPECT_TRUE(layout.ok()) << layout.error();
  return layout.ok() ? *layout : AsfLayout{};
}

Result<Json> report_of(const Bytes& stream) { return build_asf_report(parsed(stream)); }

// Builds the value of a picture attribute: one type byte, a 4-byte data length, the MIME type and
// description as terminated UTF-16, then the data. With both strings and the data empty this is 1
// + 4 + 2 + 2 = 9 bytes, the smallest complete value. Passing a length makes the declared size
// differ from the real one.
Bytes picture_value(std::uint8_t type, std::string_view mime, std::string_view description,
                    const Bytes& data, std::optional<std::uint32_t> length = {}) {
  return cat({Bytes{type}, le(length.value_or(static_cast<std::uint32_t>(data.size())), 4),
              utf16z(mime), utf16z(description), data});
}

const Bytes PNG = tags::testing::png_header(100, 100);

// Library lists are placed inside a Header Extension in all the streams here, while the lists from
// ecd stand directly in the header.
Bytes ml(const std::vector<Bytes>& records) {
  return attribute_list(ASF_METADATA_LIBRARY_GUID, records);
}
// A descriptor in this list has a 2-byte value length, where a library record has a 4-byte one.
// This difference decides where long values can be stored.
Bytes ecd(const std::vector<Bytes>& descriptors) {
  return attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, descriptors);
}
Bytes text_descriptor(std::string_view name, std::string_view text) {
  return descriptor(utf16z(name), ASF_UNICODE, utf16z(text));
}
// A language or stream other than 0 ties the value to that language or stream. The report treats
// such values as scoped and does not offer them for editing.
Bytes text_record(std::string_view name, std::string_view text, std::uint16_t language = 0,
                  std::uint16_t stream = 0) {
  return record(utf16z(name), ASF_UNICODE, utf16z(text), language, stream);
}

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const Json& value : array.as_array()) out.push_back(value.as_string());
  return out;
}

// ---- Placement ----

TEST(AsfPlacement, SecondGenreGoesToNewExtensionLibrary) {
  // The parsed stream holds only the File Properties object, so both new objects must be created
  // by the call. The first genre goes to an Extended Content Description at index 1 and the second
  // to a Metadata Library inside a new Header Extension at index 2.
  AsfLayout layout = parsed(asf_stream({}));
  const std::vector<std::string> values = {"Pop", "Rock"};
  ASSERT_TRUE(set_asf_attribute_values(layout.objects, "WM/Genre", values).ok());
  ASSERT_EQ(layout.objects.size(), 3u);
  const auto& list = std::get<AsfObject::AttributeList>(layout.objects[1].body);
  EXPECT_EQ(layout.objects[1].guid, ASF_EXTENDED_CONTENT_DESCRIPTION_GUID);
  ASSERT_EQ(list.attributes.size(), 1u);
  EXPECT_EQ(list.attributes[0].value, utf16z("Pop"));
  EXPECT_EQ(layout.objects[2].guid, ASF_HEADER_EXTENSION_GUID);
  const auto& extension = std::get<AsfObject::HeaderExtension>(layout.objects[2].body);
  EXPECT_EQ(extension.reserved_guid, asf_guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365"));
  EXPECT_EQ(extension.reserved_word, 6);
  ASSERT_EQ(extension.children.size(), 1u);
  EXPECT_EQ(extension.children[0].guid, ASF_METADATA_LIBRARY_GUID);
  const auto& library = std::get<AsfObject::AttributeList>(extension.children[0].body);
  ASSERT_EQ(library.attributes.size(), 1u);
  EXPECT_EQ(library.attributes[0].storage, AsfStorage::MetadataLibrary);
  EXPECT_EQ(library.attributes[0].value, utf16z("Rock"));
}

TEST(AsfPlacement, SlotNamesAndRemovalAtEveryDepth) {
  // Title and WM/AlbumTitle in several lists and letter cases, two extensions deep.
  const Bytes nested = header_extension(
      {header_extension({ml({text_record("wm/albumtitle", "deep"), text_record("TITLE", "t")})}),
       attribute_list(ASF_METADATA_GUID, {text_record("WM/ALBUMTITLE", "meta")})});
  // The title now stands in the top list and, in capitals, in the inner library; the album name
  // stands in the inner library and in the Metadata list of the outer extension. Only names
  // compared without regard to case, at every depth, will find them all.
  AsfLayout layout = parsed(asf_stream(
      {.children = {ecd({text_descriptor("title", "x"), text_descriptor("Keep", "k")}), nested}}));
  const std::vector<std::string> one = {"New"};
  // Setting the title must create a Content Description, as the stream has none, and also take
  // away the two title attributes elsewhere. Otherwise the old values would still be collected
  // next to the new one.
  ASSERT_TRUE(set_asf_attribute_values(layout.objects, "Title", one).ok());
  ASSERT_EQ(layout.objects.back().guid, ASF_CONTENT_DESCRIPTION_GUID);
  const auto& description = std::get<AsfObject::ContentDescription>(layout.objects.back().body);
  EXPECT_EQ(description.title, utf16z("New"));
  // Slot 0 is the title that was just set, so the loop begins at 1 and checks that the new object
  // leaves the remaining slots empty.
  for (std::size_t i = 1; i < ASF_CONTENT_SLOTS; ++i) EXPECT_TRUE(description.slot(i).empty());
  remove_asf_attribute(layout.objects, "WM/AlbumTitle");
  // An empty list of values means removal. After this call the title slot is empty too, and only
  // the unrelated attribute may be left.
  ASSERT_TRUE(set_asf_attribute_values(layout.objects, "Title", {}).ok());
  std::vector<std::string> left;
  for (const AsfAttribute& attribute : collect_asf_attributes(layout.objects))
    left.push_back(attribute.name);
  EXPECT_EQ(left, std::vector<std::string>{"Keep"});
  // The emptied lists stay.
  const auto reparsed = serialize_asf_header(layout.objects, layout.reserved);
  ASSERT_TRUE(reparsed.ok());
  std::uint64_t items = 0;
  // The first 30 bytes are the Header Object's own fields: GUID 16, size 8, child count 4 and
  // reserved bytes 2. The object list starts behind them.
  EXPECT_TRUE(parse_asf_object_list(ByteSpan(*reparsed).subspan(30), 0, items).ok());
  EXPECT_EQ(count_asf_items(layout.objects), 8u);  // FP, ECD+Keep, CD, HE, HE, ML, Metadata
}

TEST(AsfPlacement, RatingInCapitalsGoesToItsSlot) {
  AsfLayout layout =
      parsed(asf_stream({.children = {content_description({utf16z("T"), {}, {}, {}, {}})}}));
  const std::vector<std::string> values = {"5", "6"};
  // The Content Description has room for one rating, so "5" goes to the slot and "6" to a library
  // record. The lookup ignores case and returns the slot first; the library record keeps the
  // spelling that the caller used.
  ASSERT_TRUE(set_asf_attribute_values(layout.objects, "RATING", values).ok());
  const auto& description = std::get<AsfObject::ContentDescription>(layout.objects[1].body);
  EXPECT_EQ(description.title, utf16z("T"));
  EXPECT_EQ(description.rating, utf16z("5"));
  const auto found = find_asf_attributes(layout.objects, "rating");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].name, "RATING");
  EXPECT_EQ(found[1].storage, AsfStorage::MetadataLibrary);
}

TEST(AsfPlacement, LongValuesNeedTheLibrary) {
  struct Case {
    std::size_t characters;  // ASCII: 2 bytes each plus the terminator
    AsfStorage storage;
  };
  // With the terminator, 32,766 characters take 32,767 × 2 = 65,534 bytes, which still fits a
  // 16-bit length. One character more makes 65,536 bytes, one above the largest value of 65,535,
  // so the text has to go to the library with its 32-bit length.
  for (const Case& c : {Case{32766, AsfStorage::ExtendedContentDescription},
                        Case{32767, AsfStorage::MetadataLibrary}}) {
    AsfLayout layout = parsed(asf_stream({}));
    const std::vector<std::string> values = {std::string(c.characters, 'a')};
    ASSERT_TRUE(set_asf_attribute_values(layout.objects, "WM/Lyrics", values).ok());
    const auto found = find_asf_attributes(layout.objects, "WM/Lyrics");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].storage, c.storage) << c.characters;
  }
}

// ---- Pictures ----

TEST(AsfPictures, StringsAreScannedFromWhereTheyBegin) {
  // "a" then its terminator at offsets 5..8: the zero bytes at 6..7 are not a unit.
  const Bytes value = picture_value(3, "a", "", {});
  // Reading starts behind the type byte and the 4-byte length, at an odd offset. Units must be
  // counted from there: 5 and 6 hold the letter, 7 and 8 the terminator, and the position ends at
  // 9. Counting from the start of the value would take bytes 6 and 7 for a terminator and cut the
  // letter in half.
  std::size_t position = 5;
  const auto mime = read_asf_picture_string(value, position);
  ASSERT_TRUE(mime.ok()) << mime.error();
  EXPECT_EQ(*mime, "a");
  EXPECT_EQ(position, 9u);
  position = 5;
  // Here the first unit is the letter at 5 and 6, and a single byte is left at 7. Half a unit
  // cannot end the string, so the read must fail and not run past the value.
  EXPECT_EQ(read_asf_picture_string(Bytes{3, 0, 0, 0, 0, 'a', 0, 'b'}, position).error(),
            MSG_ASF_PICTURE_STRING);
}

TEST(AsfPictures, RecordsAndProblems) {
  struct Case {
    const char* name;
    Bytes entry;
    std::string warning;  // empty: a record
    bool read_only = false;
  };
  // The table pairs each accepted form with a near miss. Nine bytes are a complete value with
  // nothing in it and eight are one too few; type 21 is one above the last picture type, 20; the
  // unterminated case has a complete MIME type but a description that runs to the end of the
  // value; and the bytes 00 D8 form a high surrogate with no partner.
  const Case cases[] = {
      {"png", record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "Front", PNG)), ""},
      {"language scoped",
       record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "", PNG), 1), "", true},
      {"nine bytes", record(utf16z("WM/Picture"), 1, picture_value(3, "", "", {})), "", true},
      {"unicode", record(utf16z("WM/Picture"), 0, utf16z("x")), MSG_ASF_PICTURE_RECORD},
      {"eight bytes", record(utf16z("wm/picture"), 1, Bytes(8, 0)), MSG_ASF_PICTURE_RECORD},
      {"type 21", record(utf16z("WM/Picture"), 1, picture_value(21, "image/png", "", PNG)),
       MSG_ASF_PICTURE_TYPE},
      {"no terminator",
       record(utf16z("WM/Picture"), 1, cat({Bytes{3}, le(0, 4), utf16z("m"), utf16("desc")})),
       MSG_ASF_PICTURE_STRING},
      {"one byte more",
       record(utf16z("WM/Picture"), 1,
              picture_value(3, "image/png", "", cat({PNG, Bytes{0}}), PNG.size())),
       MSG_ASF_PICTURE_LENGTH},
      {"lone surrogate",
       record(utf16z("WM/Picture"), 1, cat({Bytes{3}, le(0, 4), Bytes{0x00, 0xD8, 0, 0, 0, 0}})),
       "Invalid ASF UTF-16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = report_of(asf_stream({.children = {header_extension({ml({c.entry})})}}));
    ASSERT_TRUE(report.ok()) << report.error();
    const Json& artwork = *report->get("artwork");
    const auto warnings = texts(*report->get("warnings"));
    if (c.warning.empty()) {
      ASSERT_EQ(artwork.as_array().size(), 1u);
      EXPECT_EQ(artwork.as_array()[0].get("readOnly")->as_bool(), c.read_only);
      // A picture that can be read but not rewritten, such as one tied to a language, is still
      // shown, yet it closes the artwork as a whole to editing.
      EXPECT_EQ(report->get("artworkWritable")->as_bool(), !c.read_only);
    } else {
      EXPECT_TRUE(artwork.as_array().empty());
      // An unreadable picture is missing from the artwork list but still blocks artwork edits,
      // because replacing the pictures would drop an entry the user was never shown.
      EXPECT_FALSE(report->get("artworkWritable")->as_bool());
      EXPECT_EQ(warnings.back(), "WM/Picture: " + c.warning + "; retained without editing");
    }
  }
}

TEST(AsfPictures, RecordMembersAndSourceIndexes) {
  // Library first in the file, the Extended Content Description picture still comes first.
  const Bytes bad = record(utf16z("WM/Picture"), 1, Bytes(8, 0));
  const Bytes good = record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "Front", PNG));
  const Bytes in_ecd = descriptor(utf16z("WM/Picture"), 1, picture_value(4, "image/png", "", PNG));
  const auto report =
      report_of(asf_stream({.children = {header_extension({ml({bad, good})}), ecd({in_ecd})}}));
  ASSERT_TRUE(report.ok()) << report.error();
  const auto& artwork = report->get("artwork")->as_array();
  ASSERT_EQ(artwork.size(), 2u);
  EXPECT_EQ(artwork[0], tags::build_picture_record("image/png", 4, "", PNG, 0));
  // The index counts each picture attribute in collection order, readable or not: the one in the
  // Extended Content Description is 0, the damaged library record is 1 and the good one is 2.
  // Numbering only the readable pictures would give 1 here.
  EXPECT_EQ(artwork[1], tags::build_picture_record("image/png", 3, "Front", PNG, 2));
  EXPECT_EQ(artwork[1].get("data")->as_string(), platform::encode_base64(PNG));
}

TEST(AsfPictures, SixtyFivePicturesFailTheReport) {
  const Bytes one = record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "", PNG));
  // The two counts stand on either side of the limit. One picture too many makes the whole report
  // fail; the list is not cut to 64.
  for (std::size_t count : {64u, 65u}) {
    const auto report = report_of(
        asf_stream({.children = {header_extension({ml(std::vector<Bytes>(count, one))})}}));
    EXPECT_EQ(report.ok(), count == 64) << count;
    if (!report.ok()) {
      EXPECT_EQ(report.error(), MSG_ASF_TOO_MANY_PICTURES);
    }
  }
}

// ---- Report ----

TEST(AsfReport, EmptyWritableSource) {
  const auto report = report_of(asf_stream({}));
  ASSERT_TRUE(report.ok());
  std::vector<std::string> keys;
  for (const auto& member : report->as_object()) keys.push_back(member.first);
  // The order of the members is compared as well as their names, so a member that is added or
  // moved has to be matched in ASF_REPORT_KEYS.
  EXPECT_EQ(keys, std::vector<std::string>(ASF_REPORT_KEYS.begin(), ASF_REPORT_KEYS.end()));
  EXPECT_EQ(report->get("fields")->as_object().size(), 22u);
  // A field that the file does not hold is reported as an empty string and is not left out, which
  // is why all 22 are present for an empty source.
  EXPECT_EQ(report->get("fields")->get("barcode")->as_string(), "");
  EXPECT_EQ(report->get("writableFields")->as_array().size(), 22u);
  EXPECT_EQ(texts(*report->get("multiWritableFields")),
            (std::vector<std::string>{"title", "artist", "album", "genre", "albumArtist",
                                      "composer", "conductor", "lyricist", "publisher", "language",
                                      "grouping", "subtitle"}));
  EXPECT_EQ(report->get("reservedCustomNames")->as_array().size(), 24u);
  EXPECT_TRUE(report->get("raw")->as_array().empty());
  EXPECT_TRUE(report->get("warnings")->as_array().empty());
  EXPECT_TRUE(report->get("artworkWritable")->as_bool());
  EXPECT_FALSE(report->get("sourceReadOnly")->as_bool());
}

TEST(AsfReport, ReadOnlySource) {
  const auto report = report_of(asf_stream(
      {.children = {ecd({text_descriptor("Mine", "v")}), object(ASF_MARKER_GUID, Bytes(8, 0))}}));
  ASSERT_TRUE(report.ok());
  const auto warnings = texts(*report->get("warnings"));
  // One warning names the Marker object and each of the 22 fields adds its own, even though none
  // of them is set in this stream. A change in the number of fields changes this count too.
  ASSERT_EQ(warnings.size(), 23u);
  EXPECT_EQ(warnings[0], ASF_WARN_MARKER);
  EXPECT_EQ(warnings[1], "title: scoped/typed or over-limit ASF values; read only");
  EXPECT_TRUE(report->get("writableFields")->as_array().empty());
  EXPECT_TRUE(report->get("custom")->as_array()[0].get("readOnly")->as_bool());
  EXPECT_FALSE(report->get("customWritable")->as_bool());
  EXPECT_FALSE(report->get("artworkWritable")->as_bool());
  EXPECT_TRUE(report->get("sourceReadOnly")->as_bool());
}

TEST(AsfReport, FieldsCustomItemsAndRaw) {
  // The list of descriptors stands before the Content Description in this file, yet the report
  // takes the Content Description first, then the descriptors, then the library. The expected
  // title order, custom order and raw indexes below all depend on this.
  const auto report = report_of(asf_stream(
      {.children = {
           ecd({text_descriptor("Title", "Second"), descriptor(utf16z("WM/Year"), 3, le(1999, 4)),
                descriptor(utf16z("WM/Genre"), 3, le(7, 4)), text_descriptor("MyTag", "one"),
                descriptor(utf16z("Seven"), 3, le(7, 4)), descriptor(utf16z("Blob"), 1, Bytes{1}),
                descriptor(utf16z("WM/Track"), 3, le(2, 4))}),
           content_description({utf16z("First"), {}, {}, {}, utf16z("4")}),
           header_extension(
               {ml({text_record("WM/Composer", "Scoped", 0, 2), text_record("WM/Composer", "Plain"),
                    text_record("mytag", "two")})})}}));
  ASSERT_TRUE(report.ok());
  const Json& fields = *report->get("fields");
  EXPECT_EQ(fields.get("title")->as_string(), "First");
  EXPECT_EQ(texts(*report->get("multiple")->get("title")),
            (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(fields.get("year")->as_string(), "1999");
  EXPECT_EQ(fields.get("genre")->as_string(), "7");
  // The composer tied to stream 2 is left out of the values. It still makes the field read only,
  // since an edit of the plain value could not account for it.
  EXPECT_EQ(texts(*report->get("multiple")->get("composer")), std::vector<std::string>{"Plain"});
  const auto writable = texts(*report->get("writableFields"));
  const auto has = [&](const char* name) {
    return std::find(writable.begin(), writable.end(), name) != writable.end();
  };
  EXPECT_TRUE(has("title"));
  // Both the year and the genre are stored as numbers and shown as text, but only the year stays
  // writable in that form.
  EXPECT_TRUE(has("year"));
  EXPECT_FALSE(has("genre"));
  EXPECT_FALSE(has("composer"));
  EXPECT_EQ(
      texts(*report->get("warnings")),
      (std::vector<std::string>{"title: multiple values; use Values to retain every entry",
                                "genre: scoped/typed or over-limit ASF values; read only",
                                "composer: scoped/typed or over-limit ASF values; read only"}));
  // Names that differ only in case form one custom item under the first spelling, with the values
  // in collection order. The numeric item is shown as text but is read only, and the byte value
  // has no text at all. WM/Track is missing from this list and appears only among the raw entries.
  EXPECT_EQ(report->get("custom")->as_array(),
            plan_of(R"([{"key":"Rating","values":["4"],"value":"4","readOnly":false},
                        {"key":"MyTag","values":["one","two"],"value":"one","readOnly":false},
                        {"key":"Seven","values":["7"],"value":"7","readOnly":true},
                        {"key":"Blob","values":[],"value":"[non-text]","readOnly":true}])")
                .as_array());
  const auto& raw = report->get("raw")->as_array();
  // The count is made up of two filled Content Description slots, seven descriptors and three
  // library records. Empty slots get no entry, so index 7 is the byte value and index 8 is
  // WM/Track. The size in the first entry is that of "First" with its terminator, 6 units of 2
  // bytes.
  ASSERT_EQ(raw.size(), 12u);
  EXPECT_EQ(raw[0], plan_of(R"({"key":"Title","value":"First","size":12,"dataType":0,"stream":0,
                               "language":0,"readOnly":false})"));
  EXPECT_EQ(raw[8].get("key")->as_string(), "WM/Track");
  EXPECT_TRUE(raw[7].get("readOnly")->as_bool());
  EXPECT_EQ(raw[7].get("value")->as_string(), "[non-text]");
}

TEST(AsfReport, CutsAndRawBound) {
  std::vector<Bytes> entries;
  // These 600 records and the one descriptor make 601 attributes, so both lists must be cut to
  // 512. The descriptor stands last in the file but is collected before the library, which is why
  // it comes first and survives the cut.
  for (int i = 0; i < 600; ++i) entries.push_back(text_record("N" + std::to_string(i), "v"));
  const std::string long_text(70000, 'x');
  const auto report = report_of(asf_stream(
      {.children = {header_extension({ml(entries)}), ecd({text_descriptor("WM/Lyrics", "l")})}}));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->get("raw")->as_array().size(), 512u);
  EXPECT_EQ(report->get("custom")->as_array().size(), 512u);
  EXPECT_EQ(report->get("custom")->as_array()[0].get("key")->as_string(), "WM/Lyrics");
  // Later lists lie after the 512th attribute; ask them alone.
  const auto tail = report_of(asf_stream(
      {.children = {header_extension(
           {ml({text_record("WM/AlbumTitle", long_text), text_record(std::string(129, 'c'), "v"),
                text_record(" lead", "v")})})}}));
  ASSERT_TRUE(tail.ok());
  // The 70,000-character album is cut at two different lengths: 65,536 for the plain field and
  // 4,096 for an entry in the list of values. As the report no longer shows the whole text, the
  // field must not be writable, or saving it unchanged would shorten the stored value.
  EXPECT_EQ(tail->get("fields")->get("album")->as_string().size(), 65536u);
  EXPECT_EQ(tail->get("multiple")->get("album")->as_array()[0].as_string().size(), 4096u);
  const auto writable = texts(*tail->get("writableFields"));
  EXPECT_EQ(std::find(writable.begin(), writable.end(), "album"), writable.end());
  // Both names break the rule that a plan's custom names must meet, one with 129 characters and
  // one with a leading space. They are shown read only because no plan could name them again.
  for (const Json& item : tail->get("custom")->as_array())
    EXPECT_TRUE(item.get("readOnly")->as_bool()) << item.get("key")->as_string();
}

// ---- Editor ----

std::uint64_t file_size_of(const AsfLayout& layout) {
  const auto& raw = std::get<AsfObject::Raw>(layout.objects[0].body);
  return asf_little_endian(ByteSpan(raw.payload).subspan(16, 8));
}

TEST(AsfEditor, InspectsWithoutPlanAndWritesNothingForRepeatedState) {
  const Bytes picture = record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "", PNG));
  // The second round adds a Marker object, which makes the source read only. A plan that only
  // repeats the present state must be accepted there too, so read only refuses changes and not the
  // mention of a field.
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker);
    StreamShape shape{.children = {content_description({utf16z("T"), utf16z("A"), {}, {}, {}}),
                                   ecd({descriptor(utf16z("WM/TrackNumber"), 3, le(4, 4)),
                                        text_descriptor("Mine", "v")}),
                                   header_extension({ml({picture, text_record("Author", "B")})})}};
    if (marker) shape.children.push_back(object(ASF_MARKER_GUID, Bytes(8, 0)));
    const Bytes bytes = asf_stream(shape);
    MemoryStream host(bytes);
    const auto inspected = edit_asf(host.stream(), nullptr);
    ASSERT_TRUE(inspected.ok()) << inspected.error();
    const Json& fields = *inspected->get("fields");
    Json plan = Json::object();
    // The plan is made from the report itself: all fields as shown, the pictures as listed, and
    // the custom item under a name in another letter case. The track is stored as a number and
    // comes back as the text "4", which must count as unchanged.
    for (const auto& member : fields.as_object()) plan.as_object().set(member.first, member.second);
    plan.as_object().set("__values", plan_of(R"({"artist":["A","B"]})"));
    plan.as_object().set("__custom", plan_of(R"({"mine":["v"]})"));
    plan.as_object().set("__artwork", *inspected->get("artwork"));
    const auto again = edit_asf(host.stream(), &plan);
    ASSERT_TRUE(again.ok()) << again.error();
    // A second report equal to the first would not prove that the file was left alone, since
    // rewriting the same content gives the same report. The call counts show that no write was
    // even tried.
    EXPECT_EQ(*again, *inspected);
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
    EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
    EXPECT_TRUE(host.holds(bytes));
  }
}

TEST(AsfEditor, PlanFailures) {
  // The Marker object makes this whole source read only. The other stream is writable except for
  // its artwork, which is closed by a picture attribute that holds text.
  const Bytes plain = asf_stream({.children = {ecd({text_descriptor("WM/Genre", "Pop")}),
                                               object(ASF_MARKER_GUID, Bytes(8, 0))}});
  const Bytes writable = asf_stream(
      {.children = {header_extension({ml({text_record("WM/Picture", "not a picture")})})}});
  struct Case {
    const Bytes* stream;
    const char* plan;
    std::string message;
  };
  // One character above 65,536 breaks the rule for plain members. The next text, with exactly
  // 65,536, passes that rule and is stopped by the shorter limit of 4,096 for a stored value, so
  // the two cases expect different messages.
  const std::string big_field = "{\"title\":\"" + std::string(65537, 'x') + "\"}";
  // Stored, these would be shown read-only from then on.
  const std::string long_field = "{\"title\":\"" + std::string(65536, 'x') + "\"}";
  const std::string field_4097 = "{\"album\":\"" + std::string(4096, 'x') + "\u00e9\"}";
  std::string many_custom = "{\"__custom\":{";
  // The names differ from one another and their lists are empty, so nothing but their number can
  // cause the refusal.
  for (int i = 0; i < 129; ++i) many_custom += (i ? ",\"c" : "\"c") + std::to_string(i) + "\":[]";
  many_custom += "}}";
  std::string many_pictures = "{\"__artwork\":[";
  // The entries are bare numbers and not picture objects. The message about too many therefore
  // shows that the count is checked before any entry is looked at.
  for (int i = 0; i < 65; ++i) many_pictures += i ? ",1" : "1";
  many_pictures += "]}";
  const Bytes empty = asf_stream({});
  // Several rows also fix the order of the checks. The picture entry 1 is invalid, but the closed
  // artwork is reported first. An empty string within __values is an error, although an empty
  // plain member is a valid way to remove a field. Two custom names that differ only in case are
  // refused, as are names that the report keeps for itself.
  const Case cases[] = {
      {&empty, "[]", "Edits must be an object"},
      {&empty, R"({"lyrics":"x"})", MSG_ASF_UNKNOWN_MEMBER},
      {&empty, R"({"__lyrics":[]})", MSG_ASF_UNKNOWN_MEMBER},
      {&empty, R"({"__chapters":[]})", MSG_ASF_UNKNOWN_MEMBER},
      {&empty, R"({"__values":[]})", "__values must be an object"},
      {&empty, R"({"__custom":1})", "__custom must be an object"},
      {&empty, R"({"__values":{"year":["1"]}})", MSG_ASF_UNKNOWN_MULTIPLE},
      {&empty, R"({"title":1})", MSG_ASF_FIELD_NOT_STRING},
      {&empty, R"({"title":"a\u0000b"})", MSG_ASF_INVALID_FIELD},
      {&empty, big_field.c_str(), MSG_ASF_INVALID_FIELD},
      {&empty, long_field.c_str(), "Each value must contain 1–4096 characters and no NUL"},
      {&empty, field_4097.c_str(), "Each value must contain 1–4096 characters and no NUL"},
      {&empty, R"({"__values":{"title":[""]}})",
       "Each value must contain 1–4096 characters and no NUL"},
      {&plain, R"({"album":"New"})", MSG_ASF_FIELDS_READ_ONLY},
      {&plain, R"({"__custom":{"X":["y"]}})", MSG_ASF_CUSTOM_READ_ONLY},
      {&empty, many_custom.c_str(), MSG_ASF_TOO_MANY_CUSTOM},
      {&empty, R"({"__custom":{"Abc":["1"],"aBC":["2"]}})", MSG_ASF_CUSTOM_NAME},
      {&empty, R"({"__custom":{"WM/Track":["1"]}})", MSG_ASF_CUSTOM_NAME},
      {&empty, R"({"__custom":{"wm/picture":["1"]}})", MSG_ASF_CUSTOM_NAME},
      {&empty, R"({"__custom":{" x":["1"]}})",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
      {&writable, R"({"__artwork":[1]})", MSG_ASF_ARTWORK_READ_ONLY},
      {&empty, R"({"__artwork":{}})", MSG_ASF_ARTWORK_NOT_ARRAY},
      {&empty, many_pictures.c_str(), MSG_ASF_TOO_MANY_ARTWORK},
      {&empty, R"({"__artwork":[{"type":3}]})", "Picture MIME required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    MemoryStream host(*c.stream);
    const auto result = edit(host, c.plan);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.message);
    // Each refusal has to come before the first write, so that a bad plan can never leave a file
    // half edited.
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
    EXPECT_TRUE(host.holds(*c.stream));
  }
  // A Content Description slot above 65,535 bytes would fail in the writer; the
  // value rule refuses such a text first, before any write.
  MemoryStream host(empty);
  // As UTF-16 with its terminator this text takes 80,002 bytes, far above what a 16-bit slot
  // length can express. The message must be that of the value rule, which shows that the writer
  // was not reached.
  const auto result = edit(host, "{\"copyright\":\"" + std::string(40000, 'c') + "\"}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Each value must contain 1–4096 characters and no NUL");
  EXPECT_TRUE(host.holds(empty));
}

// Each case gives a stream to build, a plan to apply and, by field name, the full list of values
// the report must show afterwards. A case without such fields is still checked for a consistent
// file and report.
struct EditCase {
  const char* name;
  StreamShape shape;
  const char* plan;
  std::vector<std::pair<std::string, std::vector<std::string>>> multiple;  // expected
  std::vector<std::string> names;  // where each attribute of the name is stored
};

TEST(AsfEditor, EditsReadBackAsPlanned) {
  // In the case where both forms are given, the plain artist is a number, which would be an error
  // by itself. It has to be ignored because __values names the same field. The track "07" differs
  // from the stored number 7 as text, so it must not be taken for unchanged.
  const EditCase cases[] = {
      {"empty title keeps the description",
       {.children = {content_description({utf16z("Old"), {}, {}, {}, {}})}},
       R"({"title":""})",
       {{"title", {}}},
       {}},
      {"second genre into a new extension",
       {},
       R"({"__values":{"genre":["Pop","Rock"]}})",
       {{"genre", {"Pop", "Rock"}}},
       {}},
      {"values win over a plain member",
       {},
       R"({"artist":5,"__values":{"artist":["A","B"]}})",
       {{"artist", {"A", "B"}}},
       {}},
      {"track with a leading zero",
       {.children = {ecd({descriptor(utf16z("WM/TrackNumber"), 3, le(7, 4))})}},
       R"({"track":"07"})",
       {{"track", {"07"}}},
       {}},
      {"custom rating", {}, R"({"__custom":{"Rating":["5"],"Mood":["calm","x"]}})", {}, {}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = asf_stream(c.shape);
    MemoryStream host(bytes);
    const auto result = edit(host, c.plan);
    ASSERT_TRUE(result.ok()) << result.error();
    for (const auto& [field, values] : c.multiple)
      EXPECT_EQ(texts(*result->get("multiple")->get(field)), values) << field;
    const AsfLayout after = parsed(host.bytes());
    EXPECT_TRUE(after.warnings.empty());
    // The File Properties object records the size of the whole file, so the editor has to update
    // it whenever the header's size changes.
    EXPECT_EQ(file_size_of(after), host.size());
    // The report returned by the edit must equal one built from the written bytes, so it cannot
    // merely repeat what the plan asked for.
    EXPECT_EQ(*result, *build_asf_report(after));
  }
}

TEST(AsfEditor, PlacementOfEditedFiles) {
  {
    MemoryStream host(
        asf_stream({.children = {content_description({utf16z("Old"), {}, {}, {}, {}})}}));
    ASSERT_TRUE(edit(host, R"({"title":""})").ok());
    const AsfLayout after = parsed(host.bytes());
    ASSERT_EQ(after.objects.size(), 2u);
    EXPECT_EQ(after.objects[1].guid, ASF_CONTENT_DESCRIPTION_GUID);
    // Five zero lengths and nothing else.
    const Bytes expected = content_description({{}, {}, {}, {}, {}});
    // The Content Description is the last object in the header and takes 24 bytes of object header
    // and five 2-byte lengths, 34 in all. Comparing these bytes shows that the cleared title is
    // stored with length 0 and not as a lone terminator.
    EXPECT_EQ(Bytes(after.header_bytes.end() - 34, after.header_bytes.end()), expected);
  }
  {
    MemoryStream host(asf_stream({}));
    ASSERT_TRUE(edit(host, R"({"__values":{"genre":["Pop","Rock"]}})").ok());
    const AsfLayout after = parsed(host.bytes());
    ASSERT_EQ(after.objects.size(), 3u);
    EXPECT_EQ(after.objects[1].guid, ASF_EXTENDED_CONTENT_DESCRIPTION_GUID);
    EXPECT_EQ(after.objects[2].guid, ASF_HEADER_EXTENSION_GUID);
  }
  {
    MemoryStream host(
        asf_stream({.children = {ecd({descriptor(utf16z("WM/TrackNumber"), 3, le(7, 4))})}}));
    const Bytes before = host.bytes();
    ASSERT_TRUE(edit(host, R"({"track":"7"})").ok());
    // The stored number 7 already reads as "7", so this plan changes nothing and the number keeps
    // its type. The next plan cannot be expressed as a number without losing the zero, so the
    // attribute becomes text, in place of the old one and in the same list.
    EXPECT_TRUE(host.holds(before));
    ASSERT_TRUE(edit(host, R"({"track":"07"})").ok());
    const auto found = find_asf_attributes(parsed(host.bytes()).objects, "WM/TrackNumber");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].data_type, ASF_UNICODE);
    EXPECT_EQ(found[0].storage, AsfStorage::ExtendedContentDescription);
  }
  {
    MemoryStream host(asf_stream({}));
    ASSERT_TRUE(edit(host, R"({"__custom":{"Rating":["5"]}})").ok());
    const AsfLayout after = parsed(host.bytes());
    // A custom item called Rating is stored in the rating slot of a new Content Description and
    // not as an attribute of that name.
    const auto& description = std::get<AsfObject::ContentDescription>(after.objects[1].body);
    EXPECT_EQ(description.rating, utf16z("5"));
  }
}

TEST(AsfEditor, PicturesReplacedAndRemovedEverywhere) {
  const Bytes old_picture =
      record(utf16z("WM/Picture"), 1, picture_value(3, "image/png", "Old", PNG));
  // Pictures stand in three places: the top list, a library, and a library one extension deeper.
  // An edit that missed one of them would leave an old cover beside the new one.
  const Bytes stream = asf_stream(
      {.children = {
           ecd({descriptor(utf16z("WM/Picture"), 1, picture_value(4, "image/png", "", PNG))}),
           header_extension({ml({old_picture}), header_extension({ml({old_picture})})})}});
  // The new image has other dimensions than the old ones, so the comparison below cannot be met by
  // a picture left over from the source.
  const std::string png64 = platform::encode_base64(tags::testing::png_header(20, 10));
  {
    MemoryStream host(stream);
    const auto result = edit(host,
                             "{\"__artwork\":[{\"mime\":\"image/png\",\"type\":3,"
                             "\"description\":\"New\",\"data\":\"" +
                                 png64 + "\"}]}");
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& artwork = result->get("artwork")->as_array();
    ASSERT_EQ(artwork.size(), 1u);
    EXPECT_EQ(artwork[0], tags::build_picture_record("image/png", 3, "New",
                                                     tags::testing::png_header(20, 10), 0));
    const auto found = find_asf_attributes(parsed(host.bytes()).objects, "WM/Picture");
    // A single match over all depths proves that the three old pictures are gone. The new one goes
    // to the library even though the stream has an Extended Content Description that already held
    // a picture.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].storage, AsfStorage::MetadataLibrary);
    EXPECT_EQ(found[0].data_type, ASF_BYTE_ARRAY);
  }
  {
    MemoryStream host(stream);
    // An empty list removes all pictures, whereas a plan without this member would not touch them.
    ASSERT_TRUE(edit(host, R"({"__artwork":[]})").ok());
    EXPECT_TRUE(find_asf_attributes(parsed(host.bytes()).objects, "WM/Picture").empty());
  }
}

TEST(AsfEditor, HeaderGrowthShiftsTheDataObject) {
  StreamShape shape{.data = data_object(3, {0x01, 0x01}, 4000)};
  // The extra object behind the Data Object checks that everything up to the end of the file
  // moves, not only the Data Object itself.
  shape.trailing = {object(asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB"), Bytes(40, 7))};
  const Bytes before = asf_stream(shape);
  const std::uint64_t old_header = parsed(before).header_bytes.size();
  MemoryStream host(before);
  // A new Extended Content Description holding one 470-character ISRC.
  const auto result = edit(host, "{\"isrc\":\"" + std::string(470, 'i') + "\"}");
  ASSERT_TRUE(result.ok()) << result.error();
  const AsfLayout after = parsed(host.bytes());
  const std::uint64_t growth = after.header_bytes.size() - old_header;
  // ECD object 26 + descriptor 2 + 16 (name) + 2 + 2 + 942 (value) = 990.
  EXPECT_EQ(growth, 990u);
  EXPECT_EQ(host.size(), before.size() + growth);
  EXPECT_EQ(file_size_of(after), before.size() + growth);
  EXPECT_TRUE(after.warnings.empty());
  // The part behind the old header is read at its new place and compared with the original bytes.
  // A move that overwrote its own source while shifting forward would show up here.
  EXPECT_EQ(host.read_at(after.header_bytes.size(), before.size() - old_header),
            Bytes(before.begin() + static_cast<std::ptrdiff_t>(old_header), before.end()));
  // Shrinking back moves it again.
  const Bytes grown = host.bytes();
  ASSERT_TRUE(edit(host, R"({"isrc":""})").ok());
  const AsfLayout back = parsed(host.bytes());
  // Removing the value takes away its 964-byte descriptor but leaves the list, whose object header
  // of 24 bytes and count of 2 bytes make up the 26.
  EXPECT_EQ(host.size(), before.size() + 26);  // the emptied list stays
  EXPECT_EQ(file_size_of(back), host.size());
  EXPECT_TRUE(back.warnings.empty());
  EXPECT_EQ(host.read_at(back.header_bytes.size(), before.size() - old_header),
            Bytes(before.begin() + static_cast<std::ptrdiff_t>(old_header), before.end()));
  // Growing again gives the header it had.
  ASSERT_TRUE(edit(host, "{\"isrc\":\"" + std::string(470, 'i') + "\"}").ok());
  // The emptied list is filled again, so the header grows by 964 bytes on top of the 26 and
  // matches the first result byte for byte. A second list next to the empty one would break this.
  EXPECT_EQ(host.bytes(), grown);
}

TEST(AsfEditor, PaddingObjectsAreNeitherUsedUpNorGrown) {
  // Changes of the title's size around what a Padding object of 400 bytes in
  // all could take or give: smaller than, equal to and larger than its
  // payload and the whole object, and shrinks smaller and larger than an
  // object header. The Padding objects, at the top and in the Header
  // Extension where Windows Media writes them, are written back as they
  // were; each change moves the Data object by exactly its size, and none
  // makes a Padding object.
  constexpr std::size_t DATA = 100000;
  constexpr std::size_t TITLE = 1200;  // characters, two bytes each
  constexpr std::ptrdiff_t PADDING = 400;
  // The changes are in bytes and must be even, as the title is UTF-16. Around the padding they
  // give 374, 376 and 378 bytes for its payload and 398, 400 and 402 for the whole object. The
  // title stays between 200 and 2,700 characters, within the limit of 4,096 for a value.
  const std::ptrdiff_t changes[] = {-2000,   -26,          -24,          -22,          -2,
                                    2,       PADDING - 26, PADDING - 24, PADDING - 22, PADDING - 2,
                                    PADDING, PADDING + 2,  3000};
  Bytes fill(PADDING - 24);
  // Varying bytes make a shifted or partly overwritten payload visible, which a constant fill
  // could hide.
  for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(0x5A ^ i);
  const Bytes padding = object(ASF_PADDING_GUID, fill);
  struct Layout {
    const char* name;
    bool top;
    bool in_extension;
  };
  const Layout layouts[] = {{"none", false, false},
                            {"top", true, false},
                            {"extension", false, true},
                            {"both", true, true}};
  for (const Layout& l : layouts) {
    // The 50 fixed bytes of the Data Object are taken off, so that the whole object is exactly
    // DATA bytes long. No objects follow it, and the file must therefore always end DATA bytes
    // behind its header.
    StreamShape shape{.data = data_object(3, {0x01, 0x01}, DATA - 50)};
    shape.children = {content_description({utf16z(std::string(TITLE, 't')), {}, {}, {}, {}})};
    if (l.in_extension) shape.children.push_back(header_extension({padding}));
    if (l.top) shape.children.push_back(padding);
    const Bytes before = asf_stream(shape);
    const std::uint64_t old_header = parsed(before).header_bytes.size();
    const Bytes data(before.begin() + static_cast<std::ptrdiff_t>(old_header), before.end());
    // This confirms that the parser finds the padding in each place where the case put it. Without
    // it, the later comparison could pass by matching two empty lists.
    ASSERT_EQ(padding_payloads(parsed(before).objects).size(),
              std::size_t{l.top} + std::size_t{l.in_extension});
    for (const std::ptrdiff_t change : changes) {
      SCOPED_TRACE(::testing::Message() << l.name << ", change " << change);
      MemoryStream host(before);
      // The negative half of a change is converted to unsigned in this sum and wraps back to the
      // right length: with -2000 it gives 1200 - 1000 = 200 characters.
      const std::string title(static_cast<std::size_t>(TITLE + change / 2), 't');
      const auto result = edit(host, R"({"title":")" + title + R"("})");
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->get("fields")->get("title")->as_string(), title);
      const AsfLayout after = parsed(host.bytes());
      EXPECT_TRUE(after.warnings.empty());
      EXPECT_EQ(file_size_of(after), host.size());
      EXPECT_EQ(static_cast<std::ptrdiff_t>(after.header_bytes.size()),
                static_cast<std::ptrdiff_t>(old_header) + change);
      EXPECT_EQ(host.read_at(after.header_bytes.size(), DATA), data);
      EXPECT_EQ(host.size(), after.header_bytes.size() + DATA);
      EXPECT_EQ(padding_payloads(after.objects), padding_payloads(parsed(before).objects));
    }
  }
}

TEST(AsfEditor, EditedFileAboveFourGiBFails) {
  // A sparse 4 GiB stream whose Data Object runs to its end.
  constexpr std::uint64_t FOUR_GIB = std::uint64_t{4} << 30;
  // The header already states the full 4 GiB as the file size, so the recorded size is correct and
  // the source counts as editable.
  const Bytes head = header_of({}, FOUR_GIB);
  // The Data Object is written by hand with only its first 50 bytes, since data_object would have
  // to fill gigabytes of memory. Its size field covers the rest of the file, and the resize below
  // supplies that length.
  const Bytes data_prefix = cat({guid_bytes(ASF_DATA_GUID), le(FOUR_GIB - head.size(), 8), FILE_ID,
                                 le(3, 8), Bytes{0x01, 0x01}});
  MemoryStream host(cat({head, data_prefix}));
  host.resize(FOUR_GIB);
  const auto inspected = edit_asf(host.stream(), nullptr);
  ASSERT_TRUE(inspected.ok()) << inspected.error();
  // A file of exactly 4 GiB can still be read and is reported as writable. Only the few bytes that
  // the new title adds take the result over the limit.
  EXPECT_FALSE(inspected->get("sourceReadOnly")->as_bool());
  const auto result = edit(host, R"({"title":"x"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), MSG_ASF_EDITED_TOO_LARGE);
  // The size has to be worked out before the data is moved, because a failure halfway would leave
  // a huge file damaged.
  EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
  EXPECT_EQ(host.size(), FOUR_GIB);
}

TEST(AsfEditor, EveryStreamFaultIsAnError) {
  using media::testing::FaultKind;
  using media::testing::make_fault;
  const Bytes before =
      asf_stream({.children = {content_description({utf16z("Old"), {}, {}, {}, {}})},
                  .data = data_object(3, {0x01, 0x01}, 300)});
  const char* plan = R"({"title":"A much longer title than before","album":"X"})";
  // An edit without faults comes first. It provides the expected report and bytes, and its number
  // of host calls tells the loops below at which positions a fault can be placed.
  MemoryStream clean(before);
  const auto expected = edit(clean, plan);
  ASSERT_TRUE(expected.ok()) << expected.error();
  const std::size_t calls = clean.calls().size();
  // Each kind of fault is tried at each call of the edit, so reading, moving the data and writing
  // the header are all covered without naming the steps. The long title makes the header grow,
  // which ensures that the data has to be moved.
  for (FaultKind kind : {FaultKind::Fail, FaultKind::Cancel, FaultKind::OverCount,
                         FaultKind::Refuse, FaultKind::Corrupt, FaultKind::Short}) {
    for (std::size_t at = 0; at < calls; ++at) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " at " << at);
      MemoryStream host(before);
      host.inject(make_fault(at, kind, 1));
      const auto result = edit(host, plan);
      // An error is the expected outcome and ends the check for this position; the bytes the host
      // holds at that point are not compared.
      if (!result.ok()) continue;
      // Only partial transfers, and transfer faults that met no transfer, may
      // still succeed, and then exactly as planned.
      ASSERT_EQ(host.fired().size(), 1u);
      const CallerStreamOp op = host.fired()[0].op;
      const bool transfer = op == CallerStreamOp::Read || op == CallerStreamOp::Write;
      // Success is accepted after a short transfer, which can be continued with the remaining
      // bytes. It is also accepted when an over-count, a refusal or corruption was set on a call
      // that moves no bytes. A plain failure or a cancel must always come back as an error.
      EXPECT_TRUE(kind == FaultKind::Short ||
                  (!transfer && kind != FaultKind::Fail && kind != FaultKind::Cancel));
      EXPECT_EQ(*result, *expected);
      // An edit that reports success must leave the same file as the undisturbed one, so a partial
      // transfer that was not completed cannot pass unnoticed.
      EXPECT_EQ(host.bytes(), clean.bytes());
    }
  }
}

}  // namespace
}  // namespace kesu::containers
