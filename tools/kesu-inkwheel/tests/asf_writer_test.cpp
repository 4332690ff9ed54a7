/*
 * Checks that ASF headers and attributes leave the writer as exact expected bytes, and that
 * oversized input is refused with a fixed message. The expected bytes are put together from small
 * helpers such as le, cat and descriptor, so the writer is not compared with itself there. Two
 * tests also use the parser: one parses a header and writes it back, the other builds attributes,
 * writes them and parses the result. build_asf_attribute makes an attribute's entry_bytes,
 * serialize_asf_objects lays out objects, and serialize_asf_header puts a 30-byte prefix before
 * them.
 */
#include "containers/asf/asf_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_builder.hpp"

namespace kesu::containers {
namespace {

using namespace testing;

const AsfGuid OTHER = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");

// Success becomes an empty string, so a table can hold "" for the cases that must pass and compare
// both kinds in one step.
std::string outcome(const Result<Bytes>& result) { return result.ok() ? "" : result.error(); }

// The storage picks the GUID, and the two must agree. Whatever is not ExtendedContentDescription
// gets the Metadata Library GUID, so callers here pass just those two storages.
AsfObject attribute_list_object(AsfStorage storage, std::vector<AsfAttribute> attributes = {}) {
  const AsfGuid guid = storage == AsfStorage::ExtendedContentDescription
                           ? ASF_EXTENDED_CONTENT_DESCRIPTION_GUID
                           : ASF_METADATA_LIBRARY_GUID;
  return {guid, AsfObject::AttributeList{storage, std::move(attributes)}};
}

TEST(AsfWriterHeader, UnchangedModelGivesTheHeaderBack) {
  // The second header collects forms that a writer could easily normalise by mistake: names with
  // and without a terminating NUL, the unknown data type 77, an empty list, a value of 70,000
  // bytes, and nested extensions, one of which has its own reserved fields (9 and OTHER). All of
  // it has to survive unchanged.
  const std::vector<Bytes> headers = {
      header({file_properties(100)}),
      header({file_properties(100), content_description({utf16z("T"), {}, {0, 0}, utf16("x"), {}}),
              attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID,
                             {descriptor(utf16z("B"), 2, le(1, 4)),
                              descriptor(utf16("odd"), 77, Bytes(3, 5))}),
              header_extension(
                  {attribute_list(ASF_METADATA_GUID, {record(utf16z("M"), 5, le(9, 2), 0, 3)}),
                   header_extension({attribute_list(ASF_METADATA_LIBRARY_GUID,
                                                    {record(utf16("L"), 1, Bytes(70000, 1), 4)}),
                                     header_extension({})},
                                    9, OTHER),
                   object(OTHER, Bytes(33, 3))}),
              attribute_list(ASF_METADATA_GUID, {}), object(ASF_MARKER_GUID, Bytes(5, 0))}),
  };
  for (const Bytes& bytes : headers) {
    const auto model = parse_asf_header_objects(bytes, 100);
    ASSERT_TRUE(model.ok()) << model.error();
    const auto written = serialize_asf_header(model->objects, model->reserved);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, bytes);
  }
}

TEST(AsfWriterHeader, EmptyBodiesAndTheirSizes) {
  struct Case {
    const char* name;
    AsfObject object;
    Bytes expected;
  };
  // Sizes count the 24-byte object header, a 16-byte GUID and an 8-byte size. An empty list is 24
  // + 2 for its count = 26, a content description 24 + 5 lengths of 2 = 34, and an extension 24 +
  // 16 + 2 + 4 = 46.
  const Case cases[] = {
      {"attribute list", attribute_list_object(AsfStorage::ExtendedContentDescription),
       cat({guid_bytes(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID), le(26, 8), le(0, 2)})},
      {"content description",
       {ASF_CONTENT_DESCRIPTION_GUID, AsfObject::ContentDescription{}},
       cat({guid_bytes(ASF_CONTENT_DESCRIPTION_GUID), le(34, 8), Bytes(10, 0)})},
      {"header extension",
       {ASF_HEADER_EXTENSION_GUID, AsfObject::HeaderExtension{}},
       cat({guid_bytes(ASF_HEADER_EXTENSION_GUID), le(46, 8),
            guid_bytes(ASF_HEADER_EXTENSION_RESERVED_GUID), le(6, 2), le(0, 4)})},
      {"raw", {OTHER, AsfObject::Raw{}}, cat({guid_bytes(OTHER), le(24, 8)})},
  };
  for (const Case& c : cases) {
    const auto objects = serialize_asf_objects({c.object});
    ASSERT_TRUE(objects.ok()) << c.name;
    EXPECT_EQ(*objects, c.expected) << c.name;
    // The reserved value is written low byte first, so 0x0201 comes out as 01 02. The prefix is 16
    // + 8 + 4 + 2 = 30 bytes, and the header's size field includes it.
    const auto whole = serialize_asf_header({c.object}, 0x0201);
    ASSERT_TRUE(whole.ok()) << c.name;
    EXPECT_EQ(*whole, cat({guid_bytes(ASF_HEADER_GUID), le(30 + c.expected.size(), 8), le(1, 4),
                           Bytes{0x01, 0x02}, c.expected}))
        << c.name;
  }
  const auto empty = serialize_asf_header({}, 0x0201);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 30u);
}

TEST(AsfWriterHeader, Bounds) {
  AsfObject::ContentDescription longest;
  // The slot length is a 16-bit byte count, so 65,535 is the most it can state. The slot is taken
  // as plain bytes, and an odd length is accepted.
  longest.rating = Bytes(65535, 'r');
  AsfObject::ContentDescription too_long;
  too_long.author = Bytes(65536, 'a');

  // A tiny entry keeps even 65,536 copies far below 16 MiB, so these cases meet the count limit
  // and not the size limit.
  AsfAttribute small;
  small.name = "a";
  small.entry_bytes = descriptor(utf16("a"), 0, {});
  const auto list_of = [&](std::size_t count) {
    return attribute_list_object(AsfStorage::ExtendedContentDescription,
                                 std::vector<AsfAttribute>(count, small));
  };
  // An object made here takes payload + 24 bytes once written, which is why the size cases below
  // subtract 24 or 23.
  const auto raw_of = [](std::size_t payload) {
    return AsfObject{OTHER, AsfObject::Raw{Bytes(payload, 0)}};
  };
  const auto nested = [](AsfObject child) {
    return AsfObject{ASF_HEADER_EXTENSION_GUID,
                     AsfObject::HeaderExtension{ASF_HEADER_EXTENSION_RESERVED_GUID, 6, {child}}};
  };
  // The header's children may take 16 MiB less the 30-byte header prefix.
  constexpr std::size_t most_children = 16 * 1024 * 1024 - 30;

  struct Case {
    const char* name;
    std::vector<AsfObject> objects;
    const char* message;
  };
  // Objects and attributes share one limit of 65,536 items. A list of 65,535 is 1 + 65,535 =
  // 65,536 and passes. The nested case is extension 1 + list 1 + 65,534 attributes + raw object 1
  // = 65,537 and fails, so nesting can't hide items.
  const Case cases[] = {
      {"slot of 65,535 bytes", {{ASF_CONTENT_DESCRIPTION_GUID, longest}}, ""},
      {"slot of 65,536 bytes",
       {{ASF_CONTENT_DESCRIPTION_GUID, too_long}},
       "ASF content string exceeds WORD length"},
      {"slot too long inside an extension",
       {nested({ASF_CONTENT_DESCRIPTION_GUID, too_long})},
       "ASF content string exceeds WORD length"},
      {"65,536 items", {list_of(65535)}, ""},
      {"one attribute more", {list_of(65536)}, "ASF object/attribute count exceeds bounds"},
      {"items counted at every depth",
       {nested(list_of(65534)), raw_of(0)},
       "ASF object/attribute count exceeds bounds"},
      {"65,536 attributes in two lists", {list_of(32767), list_of(32767)}, ""},
      {"children of 16 MiB less 30", {raw_of(most_children - 24)}, ""},
      {"children one byte more", {raw_of(most_children - 23)}, "ASF header exceeds 16 MiB"},
      {"one object above 16 MiB", {raw_of(16 * 1024 * 1024 - 23)}, "ASF header exceeds 16 MiB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(serialize_asf_header(c.objects, 0x0201)), c.message) << c.name;

  // Without the header's item check, the list's own 16-bit count is what stops 65,536 attributes,
  // hence the other message.
  EXPECT_EQ(outcome(serialize_asf_objects({list_of(65536)})), "Too many ASF attributes");
  // The extension, its list and 3 attributes make 5, the raw object 1 and the empty list 1.
  EXPECT_EQ(count_asf_items({nested(list_of(3)), raw_of(1), list_of(0)}), 7u);
}

TEST(AsfWriterAttribute, EncodeUtf16z) {
  EXPECT_EQ(encode_asf_utf16z(""), (Bytes{0, 0}));
  EXPECT_EQ(encode_asf_utf16z("abc"), (Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
  // U+1F3A4 lies above the 16-bit range and needs the surrogate pair D83C DFA4, each half stored
  // low byte first.
  EXPECT_EQ(encode_asf_utf16z("\xF0\x9F\x8E\xA4"), (Bytes{0x3C, 0xD8, 0xA4, 0xDF, 0, 0}));
}

TEST(AsfWriterAttribute, StoredForms) {
  const Bytes value = {3, 1, 0, 0, 0};
  const auto picture = build_asf_attribute("WM/Picture", 1, value, AsfStorage::MetadataLibrary);
  ASSERT_TRUE(picture.ok());
  // A library record starts with language, stream, name length, data type and a 4-byte value
  // length. The name length is in bytes with the NUL: (10 + 1) * 2 = 22.
  EXPECT_EQ(picture->entry_bytes,
            cat({le(0, 2), le(0, 2), le(22, 2), le(1, 2), le(5, 4), utf16z("WM/Picture"), value}));
  EXPECT_EQ(picture->name, "WM/Picture");
  EXPECT_EQ(picture->value, value);
  EXPECT_EQ(picture->language_index, 0);
  EXPECT_EQ(picture->stream_number, 0);
  EXPECT_EQ(picture->data_type, 1);
  EXPECT_EQ(picture->storage, AsfStorage::MetadataLibrary);

  const auto genre =
      build_asf_attribute("WM/Genre", 0, utf16z("Pop"), AsfStorage::ExtendedContentDescription);
  ASSERT_TRUE(genre.ok());
  EXPECT_EQ(genre->entry_bytes, descriptor(utf16z("WM/Genre"), 0, utf16z("Pop")));

  struct Case {
    const char* name;
    std::size_t name_chars;
    std::size_t value_bytes;
    AsfStorage storage;
    const char* message;
  };
  // Names grow by two bytes a character plus a two-byte NUL: 32,766 characters give 65,534 bytes
  // and fit, one more gives 65,536 and does not. Descriptors hold a 16-bit value length, while
  // both record storages take longer values.
  const Case cases[] = {
      {"name of 65,534 bytes", 32766, 0, AsfStorage::ExtendedContentDescription, ""},
      {"name of 65,536 bytes", 32767, 0, AsfStorage::MetadataLibrary,
       "ASF name exceeds WORD length"},
      {"descriptor value of 65,535 bytes", 1, 65535, AsfStorage::ExtendedContentDescription, ""},
      {"descriptor value of 65,536 bytes", 1, 65536, AsfStorage::ExtendedContentDescription,
       "ASF value needs metadata-library storage"},
      {"record value of 70,000 bytes", 1, 70000, AsfStorage::MetadataLibrary, ""},
      {"record value in a Metadata list", 1, 70000, AsfStorage::Metadata, ""},
  };
  for (const Case& c : cases) {
    const auto built =
        build_asf_attribute(std::string(c.name_chars, 'n'), 1, Bytes(c.value_bytes, 7), c.storage);
    EXPECT_EQ(built.ok() ? "" : built.error(), c.message) << c.name;
  }
}

TEST(AsfWriterAttribute, BuiltAttributesReadBackEqual) {
  std::vector<AsfAttribute> descriptors, records;
  // The names need one, two and four UTF-8 bytes for a character, so the reading back also covers
  // plain, accented and surrogate-pair text.
  for (const char* name : {"WM/Genre", "Caf\xC3\xA9", "\xF0\x9F\x8E\xA4"}) {
    descriptors.push_back(*build_asf_attribute(name, 0, encode_asf_utf16z("v"),
                                               AsfStorage::ExtendedContentDescription));
    records.push_back(*build_asf_attribute(name, 3, le(7, 4), AsfStorage::MetadataLibrary));
  }
  // The File Properties payload is all zero, and the parser is accordingly given 0 below, just as
  // file_properties(100) goes with 100 in the first test.
  const std::vector<AsfObject> objects = {
      {ASF_FILE_PROPERTIES_GUID, AsfObject::Raw{Bytes(80, 0)}},
      attribute_list_object(AsfStorage::ExtendedContentDescription, descriptors),
      {ASF_HEADER_EXTENSION_GUID,
       AsfObject::HeaderExtension{ASF_HEADER_EXTENSION_RESERVED_GUID,
                                  6,
                                  {attribute_list_object(AsfStorage::MetadataLibrary, records)}}},
  };
  const auto bytes = serialize_asf_header(objects, 0x0201);
  ASSERT_TRUE(bytes.ok());
  const auto model = parse_asf_header_objects(*bytes, 0);
  ASSERT_TRUE(model.ok()) << model.error();
  EXPECT_EQ(model->objects, objects);
}

}  // namespace
}  // namespace kesu::containers
