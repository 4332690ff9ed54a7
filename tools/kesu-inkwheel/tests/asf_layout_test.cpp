/*
 * Checks how ASF headers and the objects after them are parsed, using byte strings built in
 * memory. Most tests are tables in which an input is paired with the exact error message, or with
 * an empty string where parsing must succeed. The whole-stream tests go through parse_asf and a
 * MemoryStream, while the header tests hand bytes straight to parse_asf_header_objects. Builders
 * supply well-formed objects, and a case then alters a size, a count or some bytes, so the message
 * also shows which check comes first. Further tests pin the sequence of stream calls, the warnings
 * that make a layout read-only, and the decoding of text and integers.
 */
#include "containers/asf/asf_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf_builder.hpp"
#include "caller_stream_harness.hpp"

namespace kesu::containers {
namespace {

using namespace testing;
using media::CallerStreamOp;
using media::testing::MemoryStream;

// The stream is gone when this returns, yet callers go on to read the layout, so the layout must
// hold its own copy of the header bytes.
Result<AsfLayout> parse_bytes(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  return parse_asf(host.stream());
}

// Turns success into an empty string, so one table can hold accepted and refused inputs. This
// relies on errors having a message that isn't empty.
std::string outcome(const Result<AsfLayout>& result) { return result.ok() ? "" : result.error(); }

// A header of File Properties (sized for `length`) and `children`, parsed
// alone.
Result<AsfHeaderModel> parse_header_of(const std::vector<Bytes>& children,
                                       std::uint64_t length = 1000) {
  // File Properties goes in first because a header without it is refused. The children therefore
  // start at objects[1], and the limit tests must count one item more than they pass.
  std::vector<Bytes> all = {file_properties(length)};
  all.insert(all.end(), children.begin(), children.end());
  return parse_asf_header_objects(header(all), length);
}

std::string outcome(const Result<AsfHeaderModel>& result) {
  return result.ok() ? "" : result.error();
}

TEST(AsfLayoutGuid, StoredFormOfTheTextForm) {
  // The first three groups of a GUID are stored with their low byte first and the last eight bytes
  // in reading order: 75B22630 becomes 30 26 B2 75, while A6D9 stays A6 D9.
  const Bytes header_guid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_EQ(guid_bytes(ASF_HEADER_GUID), header_guid);
  const Bytes file_properties_guid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  EXPECT_EQ(guid_bytes(ASF_FILE_PROPERTIES_GUID), file_properties_guid);
  // Lower-case text must give the same GUID as the constant.
  EXPECT_EQ(asf_guid("5fbf03b5-a92e-11cf-8ee3-00c00c205365"), ASF_HEADER_EXTENSION_GUID);
}

TEST(AsfLayoutParse, ModelOfEveryBodyKind) {
  const Bytes title = utf16z("Song");
  // One child for each kind of body: content strings, an attribute list, an extension with
  // children of its own, and an object without a model, which is kept raw.
  const StreamShape shape{
      .children =
          {
              content_description({title, {}, utf16z("(c)"), {}, {0, 0}}),
              attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID,
                             {descriptor(utf16z("WM/Genre"), 0, utf16z("Pop"))}),
              header_extension(
                  {attribute_list(ASF_METADATA_LIBRARY_GUID,
                                  {record(utf16("WM/Picture"), 1, {1, 2, 3}, 2, 5)}),
                   object(asf_guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8"), Bytes(8, 0))}),
              object(asf_guid("86D15240-311D-11D0-A3A4-00A0C90348F6"), {9, 9}),
          },
      .trailing = {object(asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB"), Bytes(10, 7))},
  };
  const Bytes stream = asf_stream(shape);
  const auto layout = parse_bytes(stream);
  ASSERT_TRUE(layout.ok()) << layout.error();
  // Takes off what follows the header: the 50-byte Data Object and a trailing object of 24 bytes
  // of GUID and size plus 10 of payload.
  const std::size_t header_size = stream.size() - 50 - 34;
  EXPECT_EQ(layout->header_bytes, Bytes(stream.begin(), stream.begin() + header_size));
  EXPECT_TRUE(layout->warnings.empty());
  EXPECT_FALSE(layout->read_only);
  // The stored bytes 01 02 read as a little-endian word.
  EXPECT_EQ(layout->reserved, 0x0201);
  // The four children and the File Properties object that asf_stream puts in front of them.
  ASSERT_EQ(layout->objects.size(), 5u);

  EXPECT_EQ(layout->objects[0].guid, ASF_FILE_PROPERTIES_GUID);
  // The payload excludes the 24 bytes of GUID and size, so a File Properties object takes 104
  // bytes in the stream.
  EXPECT_EQ(std::get<AsfObject::Raw>(layout->objects[0].body).payload.size(), 80u);

  const auto& description = std::get<AsfObject::ContentDescription>(layout->objects[1].body);
  // Content strings are kept as stored, terminator included, so that they can be written back
  // unchanged.
  EXPECT_EQ(description.title, title);
  EXPECT_TRUE(description.author.empty());
  EXPECT_EQ(description.copyright, utf16z("(c)"));
  EXPECT_EQ(description.rating, (Bytes{0, 0}));

  const auto& list = std::get<AsfObject::AttributeList>(layout->objects[2].body);
  EXPECT_EQ(list.storage, AsfStorage::ExtendedContentDescription);
  ASSERT_EQ(list.attributes.size(), 1u);
  const AsfAttribute genre = list.attributes[0];
  // The name is decoded and loses its terminator, whereas the value below keeps its raw UTF-16
  // bytes with the terminator.
  EXPECT_EQ(genre.name, "WM/Genre");
  EXPECT_EQ(genre.value, utf16z("Pop"));
  // The whole entry as stored is kept beside the decoded fields, so the terminator dropped from
  // the name isn't lost.
  EXPECT_EQ(genre.entry_bytes, descriptor(utf16z("WM/Genre"), 0, utf16z("Pop")));
  EXPECT_EQ(genre.storage, AsfStorage::ExtendedContentDescription);

  const auto& extension = std::get<AsfObject::HeaderExtension>(layout->objects[3].body);
  EXPECT_EQ(extension.reserved_guid, ASF_HEADER_EXTENSION_RESERVED_GUID);
  EXPECT_EQ(extension.reserved_word, 6);
  ASSERT_EQ(extension.children.size(), 2u);
  // Extension children go through the same modelling as top-level objects: a known list is split
  // into attributes, and an unknown GUID stays raw.
  const auto& library = std::get<AsfObject::AttributeList>(extension.children[0].body);
  EXPECT_EQ(library.storage, AsfStorage::MetadataLibrary);
  const AsfAttribute& picture = library.attributes.at(0);
  EXPECT_EQ(picture.name, "WM/Picture");
  EXPECT_EQ(picture.value, (Bytes{1, 2, 3}));
  // The last two builder arguments are the language index and the stream number, which the next
  // lines expect as 2 and 5.
  EXPECT_EQ(picture.entry_bytes, record(utf16("WM/Picture"), 1, {1, 2, 3}, 2, 5));
  EXPECT_EQ(picture.language_index, 2);
  EXPECT_EQ(picture.stream_number, 5);
  EXPECT_EQ(picture.data_type, 1);
  EXPECT_EQ(picture.storage, AsfStorage::MetadataLibrary);
  EXPECT_EQ(std::get<AsfObject::Raw>(extension.children[1].body).payload, Bytes(8, 0));
  EXPECT_EQ(std::get<AsfObject::Raw>(layout->objects[4].body).payload, (Bytes{9, 9}));
}

TEST(AsfLayoutParse, StreamBoundsAndTrailingObjects) {
  const Bytes plain = asf_stream({});
  // The default stream ends with its 50-byte Data Object, so the header is whatever comes before
  // that.
  const std::size_t header_size = plain.size() - 50;
  auto with_header_size = [&](std::uint64_t size) {
    Bytes bytes = plain;
    const Bytes field = le(size, 8);
    // The size field is a little-endian QWORD right after the 16-byte GUID, hence offset 16.
    std::copy(field.begin(), field.end(), bytes.begin() + 16);
    return bytes;
  };
  auto truncated = [&](std::size_t length) { return Bytes(plain.begin(), plain.begin() + length); };
  const AsfGuid other = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");

  struct Case {
    const char* name;
    Bytes stream;
    const char* message;
  };
  // The limits are tested from both sides. A header size one too high leaves 49 bytes where a Data
  // Object needs 50, and a File ID or packet count that differs from File Properties is refused.
  // Objects after the data may hold anything, but their sizes must be at least 24 and end within
  // the stream.
  const Case cases[] = {
      {"ends right after a 50-byte Data Object", plain, ""},
      {"one byte short of the Data Object", truncated(plain.size() - 1),
       "ASF header exceeds bounds or missing Data object"},
      {"under 30 bytes", truncated(29), "failed to fill whole buffer"},
      {"header size under 30", with_header_size(29),
       "ASF header exceeds bounds or missing Data object"},
      {"header size above 16 MiB", with_header_size(16 * 1024 * 1024 + 1),
       "ASF header exceeds bounds or missing Data object"},
      {"header size past the data", with_header_size(header_size + 1),
       "ASF header exceeds bounds or missing Data object"},
      {"Data Object behind other objects", asf_stream({.data = object(other, Bytes(26, 0))}),
       "ASF Data must follow Header"},
      {"Data Object under 50 bytes",
       asf_stream({.trailing = {object(other, {})}, .data = object(ASF_DATA_GUID, Bytes(25, 0))}),
       "ASF Data must follow Header"},
      {"Data Object past the end",
       [&] {
         Bytes bytes = plain;
         // Raises the low byte of the Data Object's size from 50 to 51, one byte more than the
         // stream has left.
         bytes[header_size + 16] = 51;
         return bytes;
       }(),
       "Invalid ASF trailing object extent"},
      {"other File ID", asf_stream({.data = data_object(3, {1, 1}, 0, Bytes(16, 0xEE))}),
       "ASF Data/File properties identity mismatch"},
      {"other packet count", asf_stream({.data = data_object(4)}),
       "ASF Data/File properties identity mismatch"},
      {"second Data Object", asf_stream({.trailing = {data_object()}}),
       "Multiple ASF Data objects are unsupported"},
      {"tail under 24 bytes", cat({plain, Bytes(23, 0)}), "ASF trailing object bounds exceeded"},
      {"trailing object under 24 bytes", asf_stream({.trailing = {object(other, {}, 23)}}),
       "Invalid ASF trailing object extent"},
      {"trailing object past the end", asf_stream({.trailing = {object(other, {}, 25)}}),
       "Invalid ASF trailing object extent"},
      {"Data Object with packets after it", asf_stream({.data = data_object(3, {1, 1}, 1000)}), ""},
      {"index objects after the data",
       asf_stream({.trailing = {object(other, Bytes(30, 1)), object(other, {})}}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_bytes(c.stream)), c.message) << c.name;
}

TEST(AsfLayoutParse, AtMost65536ObjectsAfterTheHeader) {
  const AsfGuid other = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
  const Bytes empty = object(other, {});
  // The Data Object counts as the first.
  const std::vector<Bytes> most(65535, empty);
  // 65,535 trailing objects and the Data Object make 65,536, the largest number accepted.
  EXPECT_EQ(outcome(parse_bytes(asf_stream({.trailing = most}))), "");
  std::vector<Bytes> too_many = most;
  // The 65,537th object is well formed, so the count alone causes the refusal.
  too_many.push_back(empty);
  EXPECT_EQ(outcome(parse_bytes(asf_stream({.trailing = too_many}))),
            "ASF trailing object bounds exceeded");
}

TEST(AsfLayoutParse, StreamFailuresKeepTheirMessages) {
  const Bytes plain = asf_stream({});
  struct Case {
    media::testing::Fault fault;
    const char* message;
  };
  // The number is the zero-based index among calls of the same kind. For this stream, seek 0 goes
  // to the start and seek 1 to the end of the header; read 1 fetches the rest of the header and
  // read 3 the last 26 bytes of the Data Object. A read that comes up short gives the same message
  // as a stream under 30 bytes.
  const Case cases[] = {
      {media::testing::fail_at(0).on(CallerStreamOp::Length),
       "Caller stream operation failed or was cancelled"},
      {media::testing::fail_at(0).on(CallerStreamOp::Seek),
       "Caller stream operation failed or was cancelled"},
      {media::testing::fail_at(1).on(CallerStreamOp::Seek),
       "Caller stream operation failed or was cancelled"},
      {media::testing::over_count_at(0).on(CallerStreamOp::Read), "Invalid read count"},
      {media::testing::refuse_at(1).on(CallerStreamOp::Read), "failed to fill whole buffer"},
      {media::testing::fail_at(3).on(CallerStreamOp::Read),
       "Caller stream operation failed or was cancelled"},
  };
  for (const Case& c : cases) {
    // A new stream for each case, so the call counts start at zero and no earlier fault is left
    // over.
    MemoryStream host(plain, false);
    host.inject(c.fault);
    EXPECT_EQ(outcome(parse_asf(host.stream())), c.message) << c.message;
  }
}

TEST(AsfLayoutParse, ReadsTheHeaderAndOnlyObjectHeadersAfterIt) {
  const AsfGuid other = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
  const Bytes stream = asf_stream(
      {.trailing = {object(other, Bytes(5000, 1))}, .data = data_object(3, {1, 1}, 9000)});
  MemoryStream host(stream, false);
  ASSERT_TRUE(parse_asf(host.stream()).ok());
  // The Data Object takes 50 + 9000 bytes and the trailing object 24 + 5000, which leaves the
  // header.
  const std::int64_t header_size = static_cast<std::int64_t>(stream.size()) - 9050 - 5024;
  using media::testing::length_call;
  using media::testing::read_call;
  using media::testing::seek_call;
  // The length is asked for first, as the bounds checks need it. The header comes in two reads,
  // because its full size is known only after the first 30 bytes. The Data Object is read as 24 +
  // 26 bytes, then a seek jumps over its 9000 bytes of packets. The trailing object's 5000 bytes
  // are neither read nor sought past.
  const std::vector<media::testing::Call> expected = {
      length_call(),
      seek_call(0, 0),
      read_call(30),
      read_call(static_cast<std::uint64_t>(header_size - 30)),
      seek_call(header_size, 0),
      read_call(24),
      read_call(26),
      seek_call(header_size + 9050, 0),
      read_call(24),
  };
  // An exact comparison, so an added, missing or reordered call fails the test even when the
  // layout is right.
  EXPECT_EQ(host.calls(), expected);
}

TEST(AsfLayoutHeader, StructureFailures) {
  const AsfGuid other = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
  // Declares 1000 bytes, the same length that is passed to the parser at the end of the test.
  const Bytes fp = file_properties(1000);
  const Bytes ecd = attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, {});
  const Bytes cd = content_description({{}, {}, {}, {}, {}});
  const Bytes he = header_extension({});
  const Bytes metadata = attribute_list(ASF_METADATA_GUID, {});
  // Takes the bytes by value, so the patch changes a copy. Offset 16 is the low byte of the header
  // size: 30 + 104 = 134 (0x86) for a lone File Properties, so writing 0x00 makes it wrong.
  auto raw_header = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes header;
    const char* message;
  };
  // Metadata objects may repeat; the four kinds in the duplicate cases may not. The truncation
  // messages name the field being read when the bytes ran out: 15 bytes can't hold a GUID, while
  // 23 hold the GUID and just 7 of the 8 size bytes. An extension needs 18 bytes for its GUID and
  // word, so 21 leave 3 of the 4 bytes of its data size. A content description starts with five
  // WORD lengths; in the case of the cut string the first asks for 4 bytes and 3 follow.
  const Case cases[] = {
      {"well formed", header({fp, ecd, cd, he, metadata, metadata}), ""},
      {"not the Header GUID", raw_header(header({fp}), 0, 0x31), "Invalid ASF header extent"},
      {"size field differs", raw_header(header({fp}), 16, 0x00), "Invalid ASF header extent"},
      {"under 30 bytes", Bytes(guid_bytes(ASF_HEADER_GUID)), "Invalid ASF header extent"},
      {"reserved bytes 01 03", header({fp}, {}, {0x01, 0x03}),
       "Unsupported ASF header reserved bytes"},
      {"count one higher", header({fp, ecd}, 3), "ASF header object count mismatch"},
      {"count one lower", header({fp, ecd}, 1), "ASF header object count mismatch"},
      {"two File Properties", header({fp, fp}), "Ambiguous duplicate ASF header object"},
      {"two Content Descriptions", header({fp, cd, cd}), "Ambiguous duplicate ASF header object"},
      {"two Extended Content Descriptions", header({ecd, fp, ecd}),
       "Ambiguous duplicate ASF header object"},
      {"two Header Extensions", header({fp, he, he}), "Ambiguous duplicate ASF header object"},
      {"File Properties only inside an extension", header({header_extension({fp})}),
       "Missing ASF file properties"},
      {"File Properties of 79 bytes", header({object(ASF_FILE_PROPERTIES_GUID, Bytes(79, 0))}),
       "Unsupported ASF file properties length"},
      {"object size under 24", header({fp, object(other, {}, 23)}), "Invalid ASF object size"},
      {"object size above 16 MiB", header({fp, object(other, {}, 16 * 1024 * 1024 + 1)}),
       "Invalid ASF object size"},
      {"object past the header", header({fp, object(other, {}, 25)}), "Truncated ASF value"},
      {"15 bytes left", header({fp, Bytes(15, 0)}), "Truncated ASF value"},
      {"23 bytes left", header({fp, Bytes(23, 0)}), "Truncated ASF QWORD"},
      {"extension of 17 bytes", header({fp, object(ASF_HEADER_EXTENSION_GUID, Bytes(17, 0))}),
       "Truncated ASF header extension"},
      {"extension of 21 bytes", header({fp, object(ASF_HEADER_EXTENSION_GUID, Bytes(21, 0))}),
       "Truncated ASF DWORD"},
      {"extension data size off",
       header(
           {fp, object(ASF_HEADER_EXTENSION_GUID,
                       cat({guid_bytes(ASF_HEADER_EXTENSION_RESERVED_GUID), le(6, 2), le(1, 4)}))}),
       "ASF extension extent mismatch"},
      {"extension child fails", header({fp, header_extension({Bytes(20, 0)})}),
       "Truncated ASF QWORD"},
      {"content description of 1 byte",
       header({fp, object(ASF_CONTENT_DESCRIPTION_GUID, Bytes(1, 0))}), "Truncated ASF WORD"},
      {"content description without all lengths",
       header({fp, object(ASF_CONTENT_DESCRIPTION_GUID, Bytes(8, 0))}), "Truncated ASF WORD"},
      {"content string past the end",
       header(
           {fp, object(ASF_CONTENT_DESCRIPTION_GUID, cat({le(4, 2), Bytes(8, 0), Bytes(3, 0)}))}),
       "Truncated ASF value"},
      {"bytes after the rating",
       header({fp, object(ASF_CONTENT_DESCRIPTION_GUID, cat({Bytes(10, 0), Bytes(2, 0)}))}),
       "Unmodeled ASF content description tail"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(parse_asf_header_objects(c.header, 1000)), c.message) << c.name;
}

TEST(AsfLayoutHeader, AttributeListFailures) {
  const AsfGuid ecd = ASF_EXTENDED_CONTENT_DESCRIPTION_GUID;
  // Four characters without a terminator, so 8 bytes. The hand-built entries below state that
  // length as le(8, 2).
  const Bytes name = utf16("Name");
  struct Case {
    const char* name;
    Bytes list;
    const char* message;
  };
  // An entry is name length, name, data type, value length and value, and the cases cut it at one
  // field after another. A metadata record has a 12-byte head instead: four WORDs, then a DWORD
  // data length. With 7 bytes the fourth WORD is cut, and with 11 the DWORD is. The count must
  // match exactly too: a spare entry counts as trailing bytes, and a missing one as a cut WORD. A
  // name may end in a single NUL unit, but must not be empty without it.
  const Case cases[] = {
      {"count 0 in 2 bytes", attribute_list(ecd, {}), ""},
      {"count 0 and one byte more", object(ecd, {0, 0, 0}),
       "Unmodeled ASF attribute trailing bytes"},
      {"payload of 1 byte", object(ecd, {0}), "Truncated ASF WORD"},
      {"entry after the last counted", attribute_list(ecd, {descriptor(name, 0, {})}, 0),
       "Unmodeled ASF attribute trailing bytes"},
      {"entry missing", attribute_list(ecd, {descriptor(name, 0, {})}, 2), "Truncated ASF WORD"},
      {"name length cut", object(ecd, {1, 0, 2}), "Truncated ASF WORD"},
      {"name cut", object(ecd, cat({le(1, 2), le(8, 2), utf16("Na")})), "Truncated ASF value"},
      {"data type cut", object(ecd, cat({le(1, 2), le(8, 2), name, Bytes{0}})),
       "Truncated ASF WORD"},
      {"value length cut", object(ecd, cat({le(1, 2), le(8, 2), name, le(0, 2)})),
       "Truncated ASF WORD"},
      {"value cut", object(ecd, cat({le(1, 2), le(8, 2), name, le(0, 2), le(4, 2), Bytes(3, 0)})),
       "Truncated ASF value"},
      {"record head cut", object(ASF_METADATA_GUID, cat({le(1, 2), Bytes(7, 0)})),
       "Truncated ASF WORD"},
      {"record data length cut", object(ASF_METADATA_GUID, cat({le(1, 2), Bytes(11, 0)})),
       "Truncated ASF DWORD"},
      {"record name cut",
       object(ASF_METADATA_GUID, cat({le(1, 2), le(0, 4), le(8, 2), le(0, 2), le(0, 4)})),
       "Truncated ASF value"},
      {"record data cut",
       object(ASF_METADATA_LIBRARY_GUID,
              cat({le(1, 2), le(0, 4), le(8, 2), le(0, 2), le(9, 4), name, Bytes(8, 0)})),
       "Truncated ASF value"},
      {"record empty name", attribute_list(ASF_METADATA_GUID, {record({}, 0, {})}),
       "Empty ASF attribute name"},
      {"name ending in one NUL unit", attribute_list(ecd, {descriptor(utf16z("Name"), 0, {})}), ""},
      {"name ending in two NUL units",
       attribute_list(ecd, {descriptor(cat({utf16z("Name"), Bytes{0, 0}}), 0, {})}),
       "Embedded ASF text terminator"},
      {"name of one NUL unit", attribute_list(ecd, {descriptor({0, 0}, 0, {})}),
       "Empty ASF attribute name"},
      {"name of odd length", attribute_list(ecd, {descriptor({'a', 0, 'b'}, 0, {})}),
       "Odd ASF UTF-16 length"},
      {"name with a lone surrogate",
       attribute_list(ASF_METADATA_LIBRARY_GUID, {record({0x00, 0xD8, 'a', 0}, 0, {})}),
       "Invalid ASF UTF-16"},
  };
  // parse_header_of wraps the list in a valid header, so the message can come only from the list
  // itself.
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_header_of({c.list})), c.message) << c.name;

  // The table shows that a terminated name is accepted; this shows that the terminator is dropped
  // from the decoded name.
  const auto parsed = parse_header_of({attribute_list(ecd, {descriptor(utf16z("Name"), 0, {})})});
  ASSERT_TRUE(parsed.ok());
  const auto& list = std::get<AsfObject::AttributeList>(parsed->objects[1].body);
  EXPECT_EQ(list.attributes.at(0).name, "Name");
}

TEST(AsfLayoutHeader, NestingAndItemBounds) {
  const AsfGuid other = asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB");
  const Bytes empty = object(other, {});
  // Extensions may nest three deep. In the next check the innermost one gets a child, and that
  // fourth level is refused although the child is empty.
  EXPECT_EQ(
      outcome(parse_header_of({header_extension({header_extension({header_extension({})})})})), "");
  EXPECT_EQ(
      outcome(parse_header_of({header_extension({header_extension({header_extension({empty})})})})),
      "ASF object bounds exceeded");

  // File Properties and the list are two items; a WORD count allows 65,535 more.
  const Bytes entry = descriptor(utf16("a"), 0, {});
  // With the two items above this makes 65,536, the limit. One more entry makes 65,537, which
  // still fits the list's WORD count, so the refusal comes from the shared item limit.
  const std::vector<Bytes> most(65534, entry);
  EXPECT_EQ(outcome(parse_header_of({attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, most)})),
            "");
  std::vector<Bytes> too_many = most;
  too_many.push_back(entry);
  EXPECT_EQ(
      outcome(parse_header_of({attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, too_many)})),
      "ASF object/attribute count exceeds bounds");

  // The same limit reached with objects alone: File Properties and 65,535 others make 65,536.
  // Going over it gives the message also used for nesting, not the one for attributes.
  std::vector<Bytes> objects(65535, empty);
  EXPECT_EQ(outcome(parse_header_of(objects)), "");
  objects.push_back(empty);
  EXPECT_EQ(outcome(parse_header_of(objects)), "ASF object bounds exceeded");
}

TEST(AsfLayoutReadOnly, ReasonsInTheirOrder) {
  // The objects below have little or no payload, because the GUID alone is enough to cause the
  // warning.
  const Bytes marker = object(ASF_MARKER_GUID, Bytes(4, 0));
  const Bytes signature = object(asf_guid("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E"), Bytes(4, 0));
  const Bytes encryption = object(asf_guid("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E"), {});
  const Bytes extended_encryption = object(asf_guid("298AE614-2622-4C17-B935-DAE07EE9289C"), {});
  const Bytes further = object(asf_guid("7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D"), {});
  const std::string flags = ASF_WARN_FLAGS;
  const std::string size = ASF_WARN_FILE_SIZE;
  const std::string protection = ASF_WARN_PROTECTED;
  const std::string markers = ASF_WARN_MARKER;
  const std::string version = ASF_WARN_EXTENSION_VERSION;
  const std::string data = ASF_WARN_DATA_RESERVED;
  struct Case {
    // Shown when a case fails, as the warnings alone don't tell which stream was parsed.
    const char* name;
    StreamShape shape;
    std::vector<std::string> warnings;
  };
  // Warnings come in reading order: flags and file size from File Properties, then the header
  // objects, the Data reserved bytes and last the objects after the data. An extension's own
  // warning precedes those of its children, which are scanned even when its version is unknown.
  // Repeats aren't merged, so two markers give two warnings. A marker GUID in the extension's
  // reserved field isn't an object and gives just the version warning.
  const Case cases[] = {
      {"plain", {}, {}},
      {"seekable and broadcast", {.flags = 3}, {flags}},
      {"no flags", {.flags = 0}, {flags}},
      {"file size one byte more", {.size_delta = 1}, {size}},
      {"file size one byte less", {.size_delta = -1}, {size}},
      {"marker in the header", {.children = {marker}}, {markers}},
      {"two markers", {.children = {marker, marker}}, {markers, markers}},
      {"signature after the data", {.trailing = {signature}}, {protection}},
      {"marker after the data", {.trailing = {marker}}, {markers}},
      {"every protection identifier",
       {.children = {encryption, extended_encryption, further}},
       {protection, protection, protection}},
      {"extension of another word, children scanned",
       {.children = {header_extension({marker}, 5)}},
       {version, markers}},
      {"extension of another GUID",
       {.children = {header_extension({}, 6, ASF_MARKER_GUID)}},
       {version}},
      {"Data reserved bytes 01 02", {.data = data_object(3, {1, 2})}, {data}},
      {"all in order",
       {.children = {signature, header_extension({marker}, 7)},
        .trailing = {marker},
        .flags = 0,
        .size_delta = 5,
        .data = data_object(3, {0, 0})},
       {flags, size, protection, version, markers, data, markers}},
  };
  for (const Case& c : cases) {
    const auto layout = parse_bytes(asf_stream(c.shape));
    // None of these streams is refused: a reason for read-only is a warning, not an error.
    ASSERT_TRUE(layout.ok()) << c.name << ": " << layout.error();
    EXPECT_EQ(layout->warnings, c.warnings) << c.name;
    // The flag must follow from the list: read-only exactly when there is at least one warning.
    EXPECT_EQ(layout->read_only, !c.warnings.empty()) << c.name;
  }
}

TEST(AsfLayoutText, DecodeUtf16) {
  struct Case {
    Bytes bytes;
    const char* text;
    const char* message;
  };
  // One NUL unit at the end is dropped; a second one, or one in the middle, is an error. The
  // four-byte UTF-8 character is stored as the surrogate pair D83C DFA4. The last two cases have
  // half a pair: D83C with a NUL after it, and DC00 with no high half before it.
  const Case cases[] = {
      {{}, "", ""},
      {{0, 0}, "", ""},
      {utf16("abc"), "abc", ""},
      {utf16z("abc"), "abc", ""},
      {utf16z("\xC3\xA9\xF0\x9F\x8E\xA4"), "\xC3\xA9\xF0\x9F\x8E\xA4", ""},
      {cat({utf16z("abc"), Bytes{0, 0}}), "", "Embedded ASF text terminator"},
      {cat({utf16z("a"), utf16("b")}), "", "Embedded ASF text terminator"},
      {{'a', 0, 'b'}, "", "Odd ASF UTF-16 length"},
      {{0x3C, 0xD8, 0, 0}, "", "Invalid ASF UTF-16"},
      {{0x00, 0xDC, 'a', 0}, "", "Invalid ASF UTF-16"},
  };
  for (const Case& c : cases) {
    const auto text = decode_asf_utf16(c.bytes);
    EXPECT_EQ(text.ok() ? "" : text.error(), c.message) << c.text;
    // The text may be read only on success; for refused input the message check above is the whole
    // test.
    if (text.ok()) {
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(AsfLayoutText, ReadQword) {
  // Nine bytes, so a QWORD at offset 1 ends exactly at the last byte, and one at offset 2 has 7
  // bytes left.
  const Bytes bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(read_asf_qword(bytes, 1).ok());
  // The byte at the lowest offset is the least significant one: 01 ends up on the right and 08 on
  // the left.
  EXPECT_EQ(*read_asf_qword(bytes, 1), 0x0807060504030201u);
  EXPECT_EQ(read_asf_qword(bytes, 2).error(), "Truncated ASF QWORD");
  // An offset far past the end must be refused as well. Working out the bytes left as an unsigned
  // size minus offset would wrap to a huge number here.
  EXPECT_EQ(read_asf_qword(bytes, 100).error(), "Truncated ASF QWORD");
}

}  // namespace
}  // namespace kesu::containers
