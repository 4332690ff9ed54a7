/*
 * Checks the reading and writing of ID3v2.3 and ID3v2.4 tags from the smallest piece upwards:
 * syncsafe numbers, the tag header, the walk over frames, the fields taken from them, and the text
 * and comment codecs. Inputs are byte arrays, many of them put together with TagBuilder, and a
 * table row names either the expected value or the exact failure message. The version matters
 * throughout, because it decides how a frame size is coded and which text encoding is written.
 * Parsed frames are views that share one copy of the tag, and the tests also pin how long those
 * views stay valid.
 */
#include "tags/id3v2.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using testing::bytes_of;
using testing::cat;
using testing::hex;
using testing::TagBuilder;

const char* const FLAGGED_CORE =
    "Flagged editable ID3 frames are unsupported; original file was preserved";

// The expected outcome of a call: a value or a message.
template <class T>
struct Outcome {
  // Rows rely on the member order: `{128u}` expects a value, while `{{}, "text"}` leaves the value
  // empty and expects a failure. A row without a message must have a value, since expect_outcome
  // dereferences it.
  std::optional<T> value;
  const char* message = nullptr;
};

// An ASSERT in here leaves only this helper, so the caller's loop goes on with its next row after
// a mismatch.
template <class T, class R>
void expect_outcome(const R& result, const Outcome<T>& expected, const std::string& label) {
  if (expected.message != nullptr) {
    ASSERT_FALSE(result.ok()) << label;
    EXPECT_EQ(result.error(), expected.message) << label;
  } else {
    // Guards the dereference below and prints the unexpected message when the call failed.
    ASSERT_TRUE(result.ok()) << label << ": " << result.error();
    EXPECT_EQ(*result, *expected.value) << label;
  }
}

TEST(Syncsafe, Values) {
  struct Case {
    Bytes bytes;
    Outcome<std::uint32_t> expected;
  };
  // Each byte carries seven bits, so `00 00 01 00` is 128, a leading `08` is 8 * 2^21 =
  // 16,777,216, and four bytes of `7F` give the maximum, 2^28 - 1. A set top bit is refused in the
  // first byte as well as in the last, and so is a length other than four.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0u}},
      {{0, 0, 1, 0}, {128u}},
      {{0x7F, 0x7F, 0x7F, 0x7F}, {268435455u}},
      {{0x08, 0, 0, 0}, {16777216u}},
      {{0, 0, 0, 0x80}, {{}, "Invalid ID3 syncsafe size"}},
      {{0x80, 0, 0, 0}, {{}, "Invalid ID3 syncsafe size"}},
      {{0, 0, 0}, {{}, "Invalid ID3 syncsafe size"}},
      {{0, 0, 0, 0, 0}, {{}, "Invalid ID3 syncsafe size"}},
  };
  for (const auto& c : cases) expect_outcome(read_syncsafe_u32(c.bytes), c.expected, hex(c.bytes));
}

TEST(TagSize, HeaderChecks) {
  struct Case {
    Bytes bytes;
    Outcome<std::size_t> expected;
  };
  // The size is passed as bytes, not as a number, so that a row can leave it short or set a
  // forbidden top bit. Three size bytes give a header of nine bytes, one too few.
  const auto header = [](std::uint8_t version, std::uint8_t revision, std::uint8_t flags,
                         Bytes size) {
    return cat({bytes_of("ID3"), Bytes{version, revision, flags}, size});
  };
  // The result counts the ten header bytes: a coded size of 128 gives 138. Input that does not
  // begin with `ID3` is no tag and yields 0, not an error. The 16 MiB limit applies to the coded
  // size alone, so 16,777,216 passes as 16,777,226 and one more byte fails. No row supplies a tag
  // body, so the size is read from the header alone.
  const Case cases[] = {
      {{}, {0u}},
      {bytes_of("ID"), {0u}},
      {bytes_of("ID4\x03"), {0u}},
      {bytes_of("id3\x03\x00\x00"), {0u}},
      {bytes_of("ID3"), {{}, "Truncated ID3 header"}},
      {header(3, 0, 0, {0, 0, 0}), {{}, "Truncated ID3 header"}},
      {header(3, 0, 0, {0, 0, 0, 0}), {10u}},
      {header(4, 0, 0, {0, 0, 1, 0}), {138u}},
      {header(2, 0, 0, {0, 0, 0, 0}), {{}, "Unsupported ID3 version"}},
      {header(5, 0, 0, {0, 0, 0, 0}), {{}, "Unsupported ID3 version"}},
      {header(4, 1, 0, {0, 0, 0, 0}), {{}, "Unsupported ID3 version"}},
      {header(3, 0, 0x80, {0, 0, 0, 0}),
       {{}, "ID3 header flags are unsupported; original file was preserved"}},
      {header(3, 0, 0x40, {0, 0, 0, 0}),
       {{}, "ID3 header flags are unsupported; original file was preserved"}},
      {header(4, 0, 0x10, {0, 0, 0, 0}),
       {{}, "ID3 header flags are unsupported; original file was preserved"}},
      {header(4, 0, 0, {0, 0, 0, 0x80}), {{}, "Invalid ID3 syncsafe size"}},
      {header(4, 0, 0, {0x08, 0, 0, 0}), {16777226u}},
      {header(4, 0, 0, {0x08, 0, 0, 1}), {{}, "ID3 tag exceeds the 16 MiB limit"}},
      {header(4, 0, 0, {0x7F, 0x7F, 0x7F, 0x7F}), {{}, "ID3 tag exceeds the 16 MiB limit"}},
  };
  for (const auto& c : cases)
    expect_outcome(read_id3v2_tag_size(c.bytes), c.expected, hex(c.bytes));
}

TEST(Parse, NoTagAndEmptyTag) {
  // Input without a tag parses successfully. It reports size 0 and version 4, so the version alone
  // does not tell whether a tag was there.
  for (const Bytes& input : {Bytes{}, bytes_of("ID"), bytes_of("RIFF....WAVE")}) {
    auto tag = parse_id3v2_tag(input);
    ASSERT_TRUE(tag.ok());
    EXPECT_TRUE(tag->frames.empty());
    EXPECT_TRUE(tag->fields.empty());
    EXPECT_EQ(tag->size, 0u);
    EXPECT_EQ(tag->version, 4);
  }
  // A bare header is a real tag: its size is 10 and its version comes from the header, not from
  // the default.
  auto empty = parse_id3v2_tag(TagBuilder(3).build());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->frames.empty());
  EXPECT_EQ(empty->size, 10u);
  EXPECT_EQ(empty->version, 3);
}

TEST(Parse, DeclaredSizeAgainstInput) {
  Bytes tag = TagBuilder(4).text("TIT2", 3, bytes_of("Song")).padding(20).build();
  // Bytes after the tag are ignored; the frames still view only the tag.
  Bytes longer = cat({tag, bytes_of("\xFF\xFB audio frames")});
  auto parsed = parse_id3v2_tag(longer);
  ASSERT_TRUE(parsed.ok());
  // The size covers the padding inside the tag but not the audio bytes appended after it.
  EXPECT_EQ(parsed->size, tag.size());
  ASSERT_EQ(parsed->frames.size(), 1u);

  // This removes only a padding byte and the frame itself stays whole. The parse still fails,
  // because the input is now shorter than the size declared in the header.
  tag.pop_back();
  auto truncated = parse_id3v2_tag(tag);
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), "Truncated ID3 tag");
}

TEST(Parse, FrameSizesByVersion) {
  struct Case {
    std::uint8_t version;
    Bytes size_field;
    std::size_t body_available;  // bytes after the frame header in the tag
    Outcome<std::size_t> body_size;
  };
  // The same four bytes mean different sizes. `00 00 01 00` is a plain 256 in v2.3 and a syncsafe
  // 128 in v2.4, while `00 00 00 80` is 128 in v2.3 and invalid in v2.4. A size of zero is refused
  // in both versions, and so is one that runs past the tag, such as 9 with 8 bytes left.
  const Case cases[] = {
      {3, {0, 0, 1, 0}, 256, {256u}},
      {4, {0, 0, 1, 0}, 256, {128u}},  // the other 128 bytes are padding
      {4, {0, 0, 1, 0}, 128, {128u}},
      {3, {0, 0, 0, 0x80}, 128, {128u}},
      {4, {0, 0, 0, 0x80}, 128, {{}, "Invalid ID3 syncsafe size"}},
      {3, {0, 0, 0, 0}, 8, {{}, "Invalid or truncated ID3 frame"}},
      {4, {0, 0, 0, 0}, 8, {{}, "Invalid or truncated ID3 frame"}},
      {3, {0, 0, 0, 9}, 8, {{}, "Invalid or truncated ID3 frame"}},
      {3, {0, 0, 0, 8}, 8, {8u}},
      {3, {0x80, 0, 0, 0}, 8, {{}, "Invalid or truncated ID3 frame"}},
  };
  for (const auto& c : cases) {
    // The frame is put together by hand so that its size field can disagree with the bytes that
    // follow. The body is zeros, so whatever the declared size leaves over reads as padding.
    const Bytes bytes =
        TagBuilder(c.version)
            .raw(cat({bytes_of("PRIV"), c.size_field, Bytes{0, 0}, Bytes(c.body_available, 0)}))
            .build();
    auto tag = parse_id3v2_tag(bytes);
    const std::string label = "v2." + std::to_string(c.version) + " " + hex(c.size_field);
    if (c.body_size.message != nullptr) {
      ASSERT_FALSE(tag.ok()) << label;
      EXPECT_EQ(tag.error(), c.body_size.message) << label;
    } else {
      ASSERT_TRUE(tag.ok()) << label << ": " << tag.error();
      ASSERT_EQ(tag->frames.size(), 1u) << label;
      EXPECT_EQ(tag->frames[0].body().size(), *c.body_size.value) << label;
    }
  }
}

TEST(Parse, FrameWalkFaults) {
  const Bytes ok_frame = testing::frame("TIT2", cat({Bytes{3}, bytes_of("A")}), 4);
  struct Case {
    const char* label;
    // The bytes that follow the ten-byte tag header.
    Bytes area;
    const char* message;  // nullptr: parses
    std::size_t frames;
  };
  // A zero byte where an identifier should start ends the frames, and everything after it must be
  // zero too. That test comes before the others: `00 00 00 01` is too short for a frame header but
  // is reported as nonzero padding, and so is an identifier whose first byte is zero. Identifiers
  // take capital letters and digits.
  const Case cases[] = {
      {"padding right after the header", Bytes(32, 0), nullptr, 0},
      {"padding after a frame", cat({ok_frame, Bytes(5, 0)}), nullptr, 1},
      {"frame filling the tag", ok_frame, nullptr, 1},
      {"nonzero byte inside padding", cat({ok_frame, Bytes{0, 0, 7, 0}}), "Nonzero ID3 padding", 0},
      {"nonzero last padding byte", cat({Bytes{0, 0, 0, 1}}), "Nonzero ID3 padding", 0},
      {"identifier starting with a zero byte",
       cat({bytes_of(std::string("\0IT2", 4)), Bytes{0, 0, 0, 1, 0, 0, 'A'}}),
       "Nonzero ID3 padding", 0},
      {"short header at the end", cat({ok_frame, Bytes{'T', 'I', 'T', '2', 0}}),
       "Truncated ID3 frame header", 0},
      {"lower-case identifier", testing::frame("TiT2", Bytes{3, 'A'}, 4),
       "Invalid ID3 frame identifier", 0},
      {"punctuation in identifier", testing::frame("TIT-", Bytes{3, 'A'}, 4),
       "Invalid ID3 frame identifier", 0},
      {"digits are identifier bytes", testing::frame("XYZ9", Bytes{1}, 4), nullptr, 1},
  };
  for (const auto& c : cases) {
    auto tag = parse_id3v2_tag(TagBuilder(4).raw(c.area).build());
    if (c.message != nullptr) {
      ASSERT_FALSE(tag.ok()) << c.label;
      EXPECT_EQ(tag.error(), c.message) << c.label;
    } else {
      ASSERT_TRUE(tag.ok()) << c.label << ": " << tag.error();
      EXPECT_EQ(tag->frames.size(), c.frames) << c.label;
    }
  }
}

TEST(Parse, FramesAreByteExactViews) {
  // None of the three frames fills an editable field, so their flags do not stop the parse and
  // their bodies have to come back untouched.
  const Bytes apic_body = cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes(40, 0xAB)});
  const Bytes priv = testing::frame("PRIV", bytes_of("owner\0data"), 3, {0x40, 0x02});
  const Bytes bytes = TagBuilder(3)
                          .add("APIC", apic_body, {0x00, 0x80})
                          .raw(priv)
                          .add("TXXX", Bytes{0, 'K', 0, 'V'}, {0x20, 0x00})
                          .padding(100)
                          .build();
  auto tag = parse_id3v2_tag(bytes);
  ASSERT_TRUE(tag.ok()) << tag.error();
  ASSERT_EQ(tag->frames.size(), 3u);
  const Id3Frame& apic = tag->frames[0];
  EXPECT_EQ(apic.id(), "APIC");
  EXPECT_EQ(Bytes(apic.body().begin(), apic.body().end()), apic_body);
  // Flags are returned in the order in which they are stored, first byte first.
  EXPECT_EQ((std::array<std::uint8_t, 2>{0x00, 0x80}), apic.flags());
  EXPECT_TRUE(apic.flagged());
  const Id3Frame& second = tag->frames[1];
  EXPECT_EQ(Bytes(second.raw().begin(), second.raw().end()), priv);
  // Comparing addresses shows that the body is a view into the raw frame, just past its ten-byte
  // header, and not a second copy.
  EXPECT_EQ(second.raw().data() + 10, second.body().data());
  EXPECT_EQ((std::array<std::uint8_t, 2>{0x40, 0x02}), second.flags());
  EXPECT_EQ(tag->frames[2].id(), "TXXX");
  EXPECT_TRUE(tag->fields.empty());

  // Frames share the tag's one copy and outlive the tag that made them.
  const Id3Frame kept = tag->frames[1];
  // From here on `apic` and `second` refer to destroyed frames. Only `kept` may be used.
  tag = Id3Tag{};
  EXPECT_EQ(Bytes(kept.raw().begin(), kept.raw().end()), priv);
}

TEST(Parse, FrameFromRaw) {
  const Bytes raw = testing::frame("TPE1", Bytes{3, 'X'}, 4, {0, 1});
  // Takes a complete frame, header included, and no version. The body is whatever follows the
  // first ten bytes.
  const Id3Frame frame = Id3Frame::from_raw(raw);
  EXPECT_EQ(frame.id(), "TPE1");
  EXPECT_EQ(Bytes(frame.body().begin(), frame.body().end()), (Bytes{3, 'X'}));
  EXPECT_EQ(Bytes(frame.raw().begin(), frame.raw().end()), raw);
  EXPECT_EQ((std::array<std::uint8_t, 2>{0, 1}), frame.flags());
}

TEST(BuildFrame, SizesByVersionAndFlagOrder) {
  // 200 bytes: 00 00 01 48 syncsafe, 00 00 00 C8 plain.
  const Bytes body(200, 0x41);
  // The low byte of the flags word is written first, so 0x0240 becomes `40 02`, the order in which
  // flags() returns them. The size beside it is written high byte first.
  const Bytes v4 = build_id3_frame("PRIV", body, 0x0240, 4);
  EXPECT_EQ(Bytes(v4.begin(), v4.begin() + 10),
            (Bytes{'P', 'R', 'I', 'V', 0x00, 0x00, 0x01, 0x48, 0x40, 0x02}));
  const Bytes v3 = build_id3_frame("PRIV", body, 0x0240, 3);
  EXPECT_EQ(Bytes(v3.begin(), v3.begin() + 10),
            (Bytes{'P', 'R', 'I', 'V', 0x00, 0x00, 0x00, 0xC8, 0x40, 0x02}));
  EXPECT_EQ(Bytes(v3.begin() + 10, v3.end()), body);
  // What it builds is what the parser reads.
  for (std::uint8_t version : {std::uint8_t{3}, std::uint8_t{4}}) {
    // The body uses encoding 3, UTF-8, for both versions. The parser accepts it in a v2.3 tag too,
    // although encode_id3_text writes UTF-16 for that version.
    auto tag = parse_id3v2_tag(
        TagBuilder(version).raw(build_id3_frame("TIT2", Bytes{3, 'x'}, 0, version)).build());
    ASSERT_TRUE(tag.ok()) << tag.error();
    // Stops here if the title is missing, since the next line dereferences the pointer.
    ASSERT_NE(tag->fields.find("title"), nullptr);
    EXPECT_EQ(tag->fields.find("title")->as_string(), "x");
  }
}

TEST(BuildFrame, SameRecordKeysIgnorePadding) {
  const TagBuilder base =
      TagBuilder(4).text("TIT2", 3, bytes_of("A")).text("TPE1", 3, bytes_of("B"));
  auto a = parse_id3v2_tag(base.build());
  // Works on a copy of `base`, so the padding does not end up in the tags built from it later.
  auto padded = parse_id3v2_tag(TagBuilder(base).padding(64).build());
  auto changed = parse_id3v2_tag(
      TagBuilder(4).text("TIT2", 3, bytes_of("A")).text("TPE1", 3, bytes_of("C")).build());
  auto longer = parse_id3v2_tag(TagBuilder(base).text("TALB", 3, bytes_of("D")).build());
  ASSERT_TRUE(a.ok() && padded.ok() && changed.ok() && longer.ok());
  // Padding is not a frame, so it does not count. One changed byte in a body of equal length does
  // count, and so does an extra frame after an otherwise equal start: a common beginning is not
  // enough.
  EXPECT_TRUE(same_record_keys(a->frames, padded->frames));
  EXPECT_FALSE(same_record_keys(a->frames, changed->frames));
  EXPECT_FALSE(same_record_keys(a->frames, longer->frames));
}

TEST(Parse, FlaggedCoreFramesFailOthersAreKept) {
  for (const char* id : {"TIT2", "TPE1", "TALB", "TDRC", "TYER", "TRCK", "TCON", "COMM"}) {
    // One bit is set in each flag byte in turn, so a check that looked at only one of the two
    // bytes would be caught.
    for (std::array<std::uint8_t, 2> flags :
         {std::array<std::uint8_t, 2>{0x40, 0}, std::array<std::uint8_t, 2>{0, 0x01}}) {
      // The body is two bytes long, too short for a comment. COMM must still fail with the flag
      // message, which shows that flags are checked before the body is decoded.
      auto tag = parse_id3v2_tag(TagBuilder(4).add(id, Bytes{3, 'x'}, flags).build());
      ASSERT_FALSE(tag.ok()) << id;
      EXPECT_EQ(tag.error(), FLAGGED_CORE) << id;
    }
  }
  // Frames that fill no field are kept even with bits set in both flag bytes.
  for (const char* id : {"APIC", "TPE2", "TXXX", "USLT", "CHAP"}) {
    auto tag = parse_id3v2_tag(TagBuilder(4).add(id, Bytes{3, 'x'}, {0x40, 0x01}).build());
    ASSERT_TRUE(tag.ok()) << id << ": " << tag.error();
    EXPECT_EQ(tag->frames.size(), 1u);
  }
}

TEST(Parse, FrameCountBound) {
  // 65,536 frames is the last count allowed. Each frame is 11 bytes, about 720 kB in total, so the
  // tag stays far below the 16 MiB limit and the frame count alone decides.
  for (std::size_t count : {std::size_t{65536}, std::size_t{65537}}) {
    TagBuilder builder(4);
    for (std::size_t i = 0; i < count; ++i) builder.add("PRIV", Bytes{1});
    auto tag = parse_id3v2_tag(builder.build());
    if (count == 65536) {
      ASSERT_TRUE(tag.ok()) << tag.error();
      EXPECT_EQ(tag->frames.size(), 65536u);
    } else {
      ASSERT_FALSE(tag.ok());
      EXPECT_EQ(tag.error(), "Too many ID3 frames");
    }
  }
}

TEST(Parse, CoreFields) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Encoding byte, language, a bare two-byte terminator, and then a text with its own byte order
  // mark.
  const Bytes utf16_empty_descriptor_no_bom =
      cat({Bytes{1}, bytes_of("eng"), Bytes{0, 0}, Bytes{0xFF, 0xFE, 'c', 0}});
  struct Case {
    const char* label;
    TagBuilder tag;
    // A list of pairs, not a map, so that the order of the keys is compared as well.
    Fields fields;
    const char* message = nullptr;
  };
  // The first frame for a field settles it, even with an empty text, and TYER and TDRC share
  // `year`. A comment counts only if its descriptor is blank. Values are trimmed at both ends, but
  // zero bytes between two values stay: `A 00 B 00` gives three bytes. Later frames of a filled
  // field are still decoded, so a broken one fails the whole parse.
  Case cases[] = {
      {"blanks and zero bytes around a Latin-1 title",
       std::move(TagBuilder(3).text("TIT2", 0, bytes_of(" Song \0\0"))),
       {{"title", "Song"}}},
      {"first frame wins even when empty",
       std::move(TagBuilder(4).text("TIT2", 3, {}).text("TIT2", 3, bytes_of("Second"))),
       {{"title", ""}}},
      {"TYER before TDRC fills year",
       std::move(TagBuilder(3).text("TYER", 0, bytes_of("1999")).text("TDRC", 0, bytes_of("2001"))),
       {{"year", "1999"}}},
      {"keys in the order of their first frames",
       std::move(TagBuilder(4)
                     .text("TCON", 3, bytes_of("(17)"))
                     .text("TRCK", 3, bytes_of("3/12"))
                     .text("TALB", 3, bytes_of("Album"))
                     .text("TPE1", 3, bytes_of("Artist"))
                     .text("TIT2", 3, bytes_of("Title"))
                     .text("TDRC", 3, bytes_of("2024"))),
       {{"genre", "(17)"},
        {"track", "3/12"},
        {"album", "Album"},
        {"artist", "Artist"},
        {"title", "Title"},
        {"year", "2024"}}},
      {"multi-value text keeps its inner zero bytes",
       std::move(TagBuilder(4).text("TPE1", 3, bytes_of("A\0B\0"))),
       {{"artist", std::string("A\0B", 3)}}},
      {"described comment leaves comment to a later plain one",
       std::move(TagBuilder(4)
                     .add("COMM", cat({Bytes{0}, bytes_of("engiTunNORM"), Bytes{0}, bytes_of("x")}))
                     .add("COMM", cat({Bytes{3}, bytes_of("eng"), Bytes{0}, bytes_of(" plain ")}))),
       {{"comment", "plain"}}},
      {"a blank descriptor counts as empty",
       std::move(TagBuilder(4).add("COMM", cat({Bytes{0}, bytes_of("eng  \0note")}))),
       {{"comment", "note"}}},
      {"UTF-16 comment with its own marks",
       std::move(TagBuilder(3).add("COMM", cat({Bytes{1}, bytes_of("eng"), Bytes{0xFF, 0xFE, 0, 0},
                                                Bytes{0xFE, 0xFF, 0, 'h', 0, 'i'}}))),
       {{"comment", "hi"}}},
      // Writers put the bare terminator there and the mark before the text.
      {"UTF-16 empty descriptor without a mark",
       std::move(TagBuilder(3).add("COMM", utf16_empty_descriptor_no_bom)),
       {{"comment", "c"}}},
      {"UTF-16 descriptor text without a mark",
       std::move(TagBuilder(3).add("COMM", cat({Bytes{1}, bytes_of("eng"), Bytes{'d', 0, 0, 0},
                                                Bytes{0xFF, 0xFE, 'c', 0}}))),
       {},
       "UTF-16 ID3 text requires a BOM"},
      {"broken later frame of a filled field fails the parse",
       std::move(TagBuilder(4).text("TIT2", 3, bytes_of("ok")).text("TIT2", 3, bytes_of("\xC3"))),
       {},
       "Invalid UTF-8 ID3 text"},
      {"short comment",
       std::move(TagBuilder(4).add("COMM", Bytes{3, 'e', 'n'})),
       {},
       "Truncated ID3 comment"},
      {"comment without descriptor terminator",
       std::move(TagBuilder(4).add("COMM", cat({Bytes{3}, bytes_of("engdesc")}))),
       {},
       "Missing ID3 comment descriptor terminator"},
      {"unknown encoding of a core frame",
       std::move(TagBuilder(4).text("TALB", 4, bytes_of("x"))),
       {},
       "Unsupported ID3 text encoding"},
  };
  for (auto& c : cases) {
    auto tag = parse_id3v2_tag(c.tag.build());
    if (c.message != nullptr) {
      ASSERT_FALSE(tag.ok()) << c.label;
      EXPECT_EQ(tag.error(), c.message) << c.label;
      continue;
    }
    ASSERT_TRUE(tag.ok()) << c.label << ": " << tag.error();
    Fields got;
    // Collects the fields in iteration order, which must be the order in which their first frames
    // occur.
    for (const auto& [key, value] : tag->fields) got.emplace_back(key, value.as_string());
    EXPECT_EQ(got, c.fields) << c.label;
  }
}

TEST(TextCodec, Decode) {
  struct Case {
    Bytes bytes;
    std::uint8_t encoding;
    Outcome<std::string> expected;
  };
  // Encodings 0 to 3 are Latin-1, UTF-16 with a mark, big-endian UTF-16 without one, and UTF-8.
  // Zeros at the end are dropped while leading zeros and blanks stay. Under encoding 2 a mark is
  // ordinary text and comes out as `EF BB BF`. The units D83C DFA4 combine to 0x10000 + 0x3C *
  // 0x400 + 0x3A4 = U+1F3A4, and a lone surrogate is refused, in UTF-8 form too. With encoding 1
  // the mark is looked for before the length is tested, so a single `FF` reports a missing mark.
  const Case cases[] = {
      {{'A', 0xE9, ' ', 0, 0}, 0, {"A\xC3\xA9 "}},
      {{}, 0, {""}},
      {{0, 'A', 0}, 0, {std::string("\0A", 2)}},
      {{0xFF, 0xFE, 'A', 0, 0, 0}, 1, {"A"}},
      {{0xFE, 0xFF, 0, 'A', 0x20, 0xAC}, 1, {"A\xE2\x82\xAC"}},
      {{0xFF, 0xFE}, 1, {""}},
      {{0xFF, 0xFE, 0x3C, 0xD8, 0xA4, 0xDF}, 1, {"\xF0\x9F\x8E\xA4"}},
      {{}, 1, {{}, "UTF-16 ID3 text requires a BOM"}},
      {{0xFF}, 1, {{}, "UTF-16 ID3 text requires a BOM"}},
      {{'A', 0}, 1, {{}, "UTF-16 ID3 text requires a BOM"}},
      {{0xFF, 0xFE, 'A'}, 1, {{}, "Odd-length UTF-16 ID3 text"}},
      {{0xFF, 0xFE, 0x00, 0xD8}, 1, {{}, "Invalid UTF-16 ID3 text"}},
      {{0xFE, 0xFF, 0, 'A'},
       2,
       {"\xEF\xBB\xBF"
        "A"}},
      {{0, 'A', 0, 0}, 2, {"A"}},
      {{0, 'A', 0}, 2, {{}, "Odd-length UTF-16 ID3 text"}},
      {{0xDC, 0x00}, 2, {{}, "Invalid UTF-16 ID3 text"}},
      {{'O', 'K', 0, 0, 0}, 3, {"OK"}},
      {{0xC3, 0xA9}, 3, {"\xC3\xA9"}},
      {{0xC3}, 3, {{}, "Invalid UTF-8 ID3 text"}},
      {{0xED, 0xA0, 0x80}, 3, {{}, "Invalid UTF-8 ID3 text"}},
      {{'A'}, 4, {{}, "Unsupported ID3 text encoding"}},
      {{}, 255, {{}, "Unsupported ID3 text encoding"}},
  };
  for (const auto& c : cases)
    expect_outcome(decode_id3_text(c.bytes, c.encoding), c.expected,
                   "enc " + std::to_string(c.encoding) + ": " + hex(c.bytes));
}

TEST(TextCodec, DecodeTrimmed) {
  // U+3000 and U+00A0 are White_Space; U+200B is not.
  const Bytes text = bytes_of("\xE3\x80\x80 A\xE2\x80\x8B \xC2\xA0\t");
  // Trimming looks at whole characters, not bytes. U+200B is no blank, so it stays and shields the
  // `A` before it.
  EXPECT_EQ(*decode_trimmed_id3_text(text, 3), "A\xE2\x80\x8B");
  // The zero bytes have to go before the blanks, or the space in front of them would survive.
  EXPECT_EQ(*decode_trimmed_id3_text(bytes_of(std::string(" x \0\0", 5)), 0), "x");
  // A decoding failure comes through with its message unchanged.
  EXPECT_EQ(decode_trimmed_id3_text(Bytes{'A'}, 1).error(), "UTF-16 ID3 text requires a BOM");
}

TEST(TextCodec, Encode) {
  // Version 3 gives encoding byte 1 and little-endian UTF-16 with a mark; version 4 gives encoding
  // byte 3 and UTF-8. Neither adds a terminator. An empty v2.3 text still gets its mark, because
  // decoding without one fails.
  EXPECT_EQ(encode_id3_text("A", 3), (Bytes{0x01, 0xFF, 0xFE, 0x41, 0x00}));
  EXPECT_EQ(encode_id3_text("A", 4), (Bytes{0x03, 0x41}));
  EXPECT_EQ(encode_id3_text("", 3), (Bytes{0x01, 0xFF, 0xFE}));
  EXPECT_EQ(encode_id3_text("", 4), (Bytes{0x03}));
  EXPECT_EQ(encode_id3_text("\xF0\x9F\x8E\xA4", 3),
            (Bytes{0x01, 0xFF, 0xFE, 0x3C, 0xD8, 0xA4, 0xDF}));
  EXPECT_EQ(encode_id3_text("\xC3\xA9", 4), (Bytes{0x03, 0xC3, 0xA9}));
  for (std::uint8_t version : {3, 4}) {
    const Bytes encoded = encode_id3_text("K\xC3\xA9 \xF0\x9F\x8E\xA4", version);
    // The first byte names the encoding and is not text, so it is passed separately and cut from
    // the span.
    EXPECT_EQ(*decode_id3_text(ByteSpan(encoded).subspan(1), encoded[0]),
              "K\xC3\xA9 \xF0\x9F\x8E\xA4");
  }
}

TEST(Comment, Split) {
  struct Case {
    Bytes body;
    // Descriptor and text as stored bytes, not decoded. The terminator belongs to neither.
    std::optional<std::pair<Bytes, Bytes>> parts;
    const char* message = nullptr;
  };
  // A body is one encoding byte, three language bytes, the descriptor, its terminator and the
  // text. The terminator is two bytes wide for encodings 1 and 2 and one byte wide in the other
  // rows. Both parts may be empty, but the terminator must be there even when no text follows.
  const Case cases[] = {
      {cat({Bytes{0}, bytes_of("engdesc"), Bytes{0}, bytes_of("text")}),
       {{bytes_of("desc"), bytes_of("text")}}},
      {cat({Bytes{3}, bytes_of("eng"), Bytes{0}}), {{{}, {}}}},
      // Aligned units: the zero bytes of 41 00 | 00 42 straddle a unit edge.
      {cat({Bytes{1}, bytes_of("eng"), Bytes{0x41, 0, 0, 0x42, 0, 0, 0x43, 0}}),
       {{Bytes{0x41, 0, 0, 0x42}, Bytes{0x43, 0}}}},
      {cat({Bytes{2}, bytes_of("eng"), Bytes{0, 0x41, 0, 0}}), {{Bytes{0, 0x41}, {}}}},
      // An odd last byte is not scanned.
      {cat({Bytes{1}, bytes_of("eng"), Bytes{0x41, 0, 0}}),
       {},
       "Missing ID3 comment descriptor terminator"},
      // The encoding is not checked here; width 1 applies.
      {cat({Bytes{9}, bytes_of("eng"), Bytes{'d', 0, 't'}}), {{bytes_of("d"), bytes_of("t")}}},
      {cat({Bytes{0}, bytes_of("eng")}), {}, "Missing ID3 comment descriptor terminator"},
      {Bytes{0, 'e', 'n'}, {}, "Truncated ID3 comment"},
  };
  for (const auto& c : cases) {
    auto split = split_comment_body(c.body);
    if (c.message != nullptr) {
      ASSERT_FALSE(split.ok()) << hex(c.body);
      EXPECT_EQ(split.error(), c.message) << hex(c.body);
      continue;
    }
    ASSERT_TRUE(split.ok()) << hex(c.body) << ": " << split.error();
    // Compared as hex text, so that a mismatch prints readable bytes.
    EXPECT_EQ(hex(split->descriptor), hex(c.parts->first)) << hex(c.body);
    EXPECT_EQ(hex(split->text), hex(c.parts->second)) << hex(c.body);
  }
}

}  // namespace
}  // namespace kesu::tags
