/*
 * Checks how ASF tag fields are named, decoded, gathered and read as value lists, using header
 * objects built in memory. Small builders turn text and raw bytes into attributes, wrap these in
 * list, slot and extension objects, and hand the resulting tree to the functions under test. Later
 * tests rest on what earlier ones pin down: name matching and decoding come first, then the walk
 * that collects and orders attributes, then the checked list that combines them. No state is
 * shared between tests, so they can run in any order.
 */
#include "containers/asf/asf_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_builder.hpp"

namespace kesu::containers {
namespace {

using namespace testing;

// The type is a raw number so that tests can also build codes the decoder does not know, such as
// 7. Language and stream default to 0, which leaves the attribute unscoped.
AsfAttribute attribute(std::string name, std::uint16_t type, Bytes value,
                       AsfStorage storage = AsfStorage::ExtendedContentDescription,
                       std::uint16_t language = 0, std::uint16_t stream = 0) {
  AsfAttribute out;
  out.name = std::move(name);
  out.data_type = type;
  out.value = std::move(value);
  // Copies from out.value because the parameter has already been moved from; reading `value` here
  // would usually give empty entry bytes.
  out.entry_bytes = out.value;
  out.storage = storage;
  out.language_index = language;
  out.stream_number = stream;
  return out;
}

// The text goes through utf16z, so an empty string still yields a two-byte terminator. A value of
// no bytes at all needs attribute() with {}.
AsfAttribute text(std::string name, std::string_view value,
                  AsfStorage storage = AsfStorage::ExtendedContentDescription,
                  std::uint16_t stream = 0) {
  return attribute(std::move(name), ASF_UNICODE, utf16z(value), storage, 0, stream);
}

// Indexed by the numeric value of AsfStorage in list(), so the order must follow the enumerators.
// ContentDescriptionSlot has no entry, since slots are built by description() instead.
const AsfGuid LIST_GUIDS[] = {ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, ASF_METADATA_GUID,
                              ASF_METADATA_LIBRARY_GUID};

// The list of `storage`, holding `attributes` as that storage.
AsfObject list(AsfStorage storage, std::vector<AsfAttribute> attributes) {
  // Overwrites the storage given to each attribute, so text() can keep its default even inside a
  // library list. Language and stream stay as they were, which lets the scoped cases below survive
  // this step.
  for (AsfAttribute& a : attributes) a.storage = storage;
  return {LIST_GUIDS[static_cast<int>(storage)], AsfObject::AttributeList{storage, attributes}};
}

// Children may themselves be extensions, which the walk test uses to check nested lists.
AsfObject extension(std::vector<AsfObject> children) {
  return {ASF_HEADER_EXTENSION_GUID,
          AsfObject::HeaderExtension{ASF_HEADER_EXTENSION_RESERVED_GUID, 6, std::move(children)}};
}

// Slots take raw bytes so that a test can tell an absent slot, {}, from one that holds only a
// terminator, {0, 0}.
AsfObject description(Bytes title, Bytes author = {}, Bytes rating = {}) {
  AsfObject::ContentDescription body;
  body.title = std::move(title);
  body.author = std::move(author);
  body.rating = std::move(rating);
  return {ASF_CONTENT_DESCRIPTION_GUID, body};
}

std::vector<std::string> texts_of(const std::vector<AsfAttribute>& attributes) {
  std::vector<std::string> out;
  for (const AsfAttribute& a : attributes) {
    const auto t = asf_value_text(a);
    // A failed decode becomes "name=!message", so it shows up in the compared list rather than
    // dereferencing a result without a value.
    out.push_back(a.name + "=" + (t.ok() ? *t : "!" + t.error()));
  }
  return out;
}

TEST(AsfFieldsTable, RowsAndReservedNames) {
  std::vector<std::string> numeric, multi;
  for (const AsfFieldRow& row : ASF_FIELD_TABLE) {
    if (row.numeric) numeric.emplace_back(row.field);
    if (row.multi_writable) multi.emplace_back(row.field);
  }
  EXPECT_EQ(numeric, (std::vector<std::string>{"year", "track", "disc", "bpm"}));
  EXPECT_EQ(multi.size(), 12u);
  // These positions are pinned, so inserting or reordering reserved names fails here even when the
  // set of names is still right.
  EXPECT_EQ(ASF_RESERVED_NAMES[0], "Title");
  EXPECT_EQ(ASF_RESERVED_NAMES[21], "WM/Barcode");
  EXPECT_EQ(ASF_RESERVED_NAMES[22], "WM/Picture");
  EXPECT_EQ(ASF_RESERVED_NAMES[23], "WM/Track");
}

TEST(AsfFieldsNames, EqualityByFullLowerCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Lower-casing can change the byte length: the two bytes of İ become three, and the three-byte
  // Kelvin sign becomes one. Comparing lengths before mapping would therefore reject equal names.
  // İ against a plain i stays unequal because the combining dot remains.
  const Case cases[] = {
      {"Title", "TITLE", true},
      {"Title", "title", true},
      {"WM/AlbumTitle", "wm/albumtitle", true},
      {"\xC3\x84rger", "\xC3\xA4RGER", true},          // Ärger
      {"\xC4\xB0", "i\xCC\x87", true},                 // İ maps to i and a combining dot
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83", true},  // ΣΣ, no final-sigma rule
      {"k", "\xE2\x84\xAA", true},                  // the Kelvin sign maps to k
      {"\xE2\x84\xAA", "K", true},
      {"Title ", "Title", false},
      {"Titl", "Title", false},
      {"\xC4\xB0", "i", false},
  };
  for (const Case& c : cases) EXPECT_EQ(asf_names_equal(c.a, c.b), c.equal) << c.a << " " << c.b;

  for (const char* name : {"wm/picture", "WM/PICTURE", "wm/track", "AUTHOR", "wm/year"})
    EXPECT_TRUE(is_reserved_asf_name(name)) << name;
  // The whole name has to match, so "WM/Tracks" is not caught by "WM/Track". Rating is not
  // reserved although it is also the name of a slot.
  for (const char* name : {"Rating", "WM/Tracks", "WM/EncodingSettings", ""})
    EXPECT_FALSE(is_reserved_asf_name(name)) << name;
}

TEST(AsfFieldsValues, TextByTypeAndStorage) {
  const AsfStorage ecd = AsfStorage::ExtendedContentDescription;
  const AsfStorage metadata = AsfStorage::Metadata;
  const AsfStorage library = AsfStorage::MetadataLibrary;
  struct Case {
    const char* name;
    AsfAttribute attribute;
    const char* text;  // or the message
    bool ok;
  };
  // A BOOL is four bytes wide in the extended content description but two in the other storages
  // tried here, so the same bytes can be valid in one and non-text in another. Any nonzero byte
  // counts as true: 0x01000000 is stored as 00 00 00 01, and testing just the first byte would
  // give "0". Rows that name no storage use the extended content description.
  const Case cases[] = {
      {"unicode", attribute("a", 0, utf16z("x y")), "x y", true},
      {"unicode without terminator", attribute("a", 0, utf16("xy")), "xy", true},
      {"unicode odd", attribute("a", 0, {'x'}), "Odd ASF UTF-16 length", false},
      {"BOOL of 4 in the ECD", attribute("a", 2, le(1, 4), ecd), "1", true},
      {"BOOL 0 of 4 in the ECD", attribute("a", 2, le(0, 4), ecd), "0", true},
      {"BOOL with a high byte", attribute("a", 2, le(0x01000000, 4), ecd), "1", true},
      {"BOOL of 2 in the ECD", attribute("a", 2, le(1, 2), ecd), MSG_ASF_NON_TEXT, false},
      {"BOOL of 4 in Metadata", attribute("a", 2, le(1, 4), metadata), MSG_ASF_NON_TEXT, false},
      {"BOOL of 2 in Metadata", attribute("a", 2, le(1, 2), metadata), "1", true},
      {"BOOL of 2 in a slot", attribute("a", 2, le(0, 2), AsfStorage::ContentDescriptionSlot), "0",
       true},
      {"DWORD", attribute("a", 3, le(2001, 4), library), "2001", true},
      {"DWORD max", attribute("a", 3, le(0xFFFFFFFF, 4)), "4294967295", true},
      {"DWORD of 2", attribute("a", 3, le(1, 2)), MSG_ASF_NON_TEXT, false},
      {"QWORD", attribute("a", 4, Bytes(8, 0xFF)), "18446744073709551615", true},
      {"QWORD zero", attribute("a", 4, Bytes(8, 0)), "0", true},
      {"QWORD of 4", attribute("a", 4, le(1, 4)), MSG_ASF_NON_TEXT, false},
      {"WORD", attribute("a", 5, le(65535, 2)), "65535", true},
      {"WORD of 4", attribute("a", 5, le(1, 4)), MSG_ASF_NON_TEXT, false},
      {"byte array", attribute("a", 1, {1, 2}), MSG_ASF_NON_TEXT, false},
      {"GUID", attribute("a", 6, Bytes(16, 1)), MSG_ASF_NON_TEXT, false},
      {"unknown type", attribute("a", 7, le(1, 4)), MSG_ASF_NON_TEXT, false},
  };
  for (const Case& c : cases) {
    const auto result = asf_value_text(c.attribute);
    // Stops the test on a mismatch, since comparing a value with an expected message, or the
    // reverse, would only mislead.
    ASSERT_EQ(result.ok(), c.ok) << c.name;
    EXPECT_EQ(result.ok() ? *result : result.error(), c.text) << c.name;
  }
}

TEST(AsfFieldsWalk, SlotsAsAttributesAndStorageOrder) {
  // Objects stored against the rank order: library, metadata, ECD, slots.
  const std::vector<AsfObject> objects = {
      extension({list(AsfStorage::MetadataLibrary, {text("TITLE", "library")}),
                 extension({list(AsfStorage::Metadata, {text("title", "metadata")})})}),
      list(AsfStorage::ExtendedContentDescription,
           {text("Title", "ecd"), text("WM/Genre", "Pop"), text("tItLe", "ecd 2")}),
      {asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB"), AsfObject::Raw{utf16z("Title")}},
      description(utf16z("slot"), {}, {0, 0}),
  };
  // Collection keeps stored order and descends into nested extensions. The raw object adds nothing
  // although its bytes spell Title, and the empty author slot is skipped, while the rating slot of
  // {0, 0} is kept as an empty text.
  const auto all = collect_asf_attributes(objects);
  EXPECT_EQ(texts_of(all),
            (std::vector<std::string>{"TITLE=library", "title=metadata", "Title=ecd",
                                      "WM/Genre=Pop", "tItLe=ecd 2", "Title=slot", "Rating="}));
  EXPECT_EQ(all[5].storage, AsfStorage::ContentDescriptionSlot);
  EXPECT_EQ(all[5].entry_bytes, utf16z("slot"));
  EXPECT_EQ(all[6].value, (Bytes{0, 0}));

  auto titles = find_asf_attributes(objects, "TiTlE");
  // Finding keeps stored order; sorting by rank is a separate step. Equal ranks keep their
  // relative order, so "ecd" stays ahead of "ecd 2", while "library" moves from first to last.
  order_asf_attributes(titles);
  EXPECT_EQ(texts_of(titles), (std::vector<std::string>{"Title=slot", "Title=ecd", "tItLe=ecd 2",
                                                        "title=metadata", "TITLE=library"}));
  EXPECT_TRUE(find_asf_attributes(objects, "Author").empty());
  EXPECT_EQ(texts_of(find_asf_attributes(objects, "rating")),
            (std::vector<std::string>{"Rating="}));

  EXPECT_EQ(asf_storage_rank(AsfStorage::ContentDescriptionSlot), 0u);
  EXPECT_EQ(asf_storage_rank(AsfStorage::ExtendedContentDescription), 1u);
  EXPECT_EQ(asf_storage_rank(AsfStorage::Metadata), 2u);
  EXPECT_EQ(asf_storage_rank(AsfStorage::MetadataLibrary), 3u);
  // A value outside the enumeration ranks last, level with the library.
  EXPECT_EQ(asf_storage_rank(static_cast<AsfStorage>(9)), 3u);
}

TEST(AsfFieldsValueList, CheckedListOfOneName) {
  const AsfStorage ecd = AsfStorage::ExtendedContentDescription;
  const AsfStorage library = AsfStorage::MetadataLibrary;
  const std::string scoped = MSG_ASF_SCOPED;
  std::vector<AsfAttribute> many;
  // One more than the 64 values allowed.
  for (int i = 0; i < 65; ++i) many.push_back(text("WM/Genre", "g" + std::to_string(i)));

  struct Case {
    const char* name;
    std::vector<AsfObject> objects;
    const char* wanted;
    // When true, DWORD, QWORD and WORD values are accepted beside text; a BOOL is refused either
    // way.
    bool numeric;
    std::vector<std::string> values;
    std::string message;
  };
  // One unsuitable attribute rejects the whole list: the plain "a" is not returned when "b"
  // carries stream 1. Bytes 00 D8 form a lone surrogate, and that decoding failure is reported
  // with the same scoped message. Empty texts are dropped instead, so a list of nothing else
  // succeeds with no values. In the last message the literal is split after \x93 because the
  // digits of 4096 would otherwise join the hex escape.
  const Case cases[] = {
      {"no attributes", {}, "WM/Year", true, {}, ""},
      {"DWORD year",
       {list(ecd, {attribute("WM/Year", 3, le(2001, 4))})},
       "WM/Year",
       true,
       {"2001"},
       ""},
      {"DWORD comment",
       {list(ecd, {attribute("Description", 3, le(2001, 4))})},
       "Description",
       false,
       {},
       scoped},
      {"QWORD and WORD numbers",
       {list(library,
             {attribute("WM/PartOfSet", 4, le(2, 8)), attribute("wm/partofset", 5, le(3, 2))})},
       "WM/PartOfSet",
       true,
       {"2", "3"},
       ""},
      {"BOOL even for a numeric field",
       {list(ecd, {attribute("WM/Year", 2, le(1, 4))})},
       "WM/Year",
       true,
       {},
       scoped},
      {"DWORD of wrong length",
       {list(ecd, {attribute("WM/Year", 3, le(1, 2))})},
       "WM/Year",
       true,
       {},
       scoped},
      {"undecodable text",
       {list(ecd, {attribute("WM/Genre", 0, {0, 0xD8})})},
       "WM/Genre",
       false,
       {},
       scoped},
      {"one scoped among plain",
       {list(ecd, {text("WM/Composer", "a")}),
        list(AsfStorage::Metadata, {text("WM/Composer", "b", AsfStorage::Metadata, 1)})},
       "WM/Composer",
       false,
       {},
       scoped},
      {"language index set",
       {list(library, {attribute("WM/Genre", 0, utf16z("x"), library, 1)})},
       "WM/Genre",
       false,
       {},
       scoped},
      {"empty texts dropped",
       {description(utf16z("slot")), list(ecd, {text("Title", ""), attribute("Title", 0, {})})},
       "title",
       false,
       {"slot"},
       ""},
      {"only empty texts",
       {description({0, 0}), list(ecd, {text("Title", "")})},
       "Title",
       false,
       {},
       ""},
      {"storage order",
       {list(library, {text("WM/Genre", "b")}), list(ecd, {text("WM/GENRE", "a")})},
       "WM/Genre",
       false,
       {"a", "b"},
       ""},
      {"65 values", {list(ecd, many)}, "WM/Genre", false, {}, "At most 64 values are supported"},
      {"value of 4,097 characters",
       {list(ecd, {text("WM/Genre", std::string(4097, 'x'))})},
       "WM/Genre",
       false,
       {},
       "Each value must contain 1\xE2\x80\x93"
       "4096 characters and no NUL"},
  };
  for (const Case& c : cases) {
    const auto values = read_asf_value_list(c.objects, c.wanted, c.numeric);
    EXPECT_EQ(values.ok() ? "" : values.error(), c.message) << c.name;
    // Values are compared only on success, so the empty lists in the failing cases are
    // placeholders.
    if (values.ok()) {
      EXPECT_EQ(*values, c.values) << c.name;
    }
  }
}

}  // namespace
}  // namespace kesu::containers
