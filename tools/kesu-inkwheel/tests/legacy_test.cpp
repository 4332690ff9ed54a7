/*
 * Builds ID3v2.2, v2.3 and v2.4 tags byte by byte and checks how the legacy parser and its review
 * read, normalise or refuse them. The small builders nest: a frame body goes into a frame, frames
 * go into a tag, and extended headers, CRCs, unsynchronisation and footers are laid on by the test
 * that needs them. Tables of malformed tags compare exact error texts, while the accepted tags are
 * checked for target frames, source details and the order of notes. The last tests go through the
 * review, whose JSON report is built on the same parse, and compare it with the ordinary
 * inspection.
 */
#include "tags/legacy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/rich.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using testing::bytes_of;
using testing::cat;
using testing::size_bytes;

// These texts are compared whole, so a changed word in the parser's messages or notes fails the
// tests that use them.
const char* const NO_TAG = "Legacy review requires a leading ID3 tag";
const char* const AMBIGUOUS = "Ambiguous unsynchronization escape";
const char* const UNESCAPED = "Unescaped synchronization in flagged ID3 data";
const char* const V22_NOTE = "ID3v2.2 frame identifiers/layout are converted to the target version";
const char* const CRC_NOTE = "Extended-header CRC validated; target omits the source CRC";
const char* const EXTENDED_NOTE = "Extended header is removed from the ordinary target";

// The second argument of size_bytes is a tag version, not a width: 3 gives a plain big-endian size
// and 4 a syncsafe one with seven bits in each byte. A body of 200 bytes is 00 00 00 C8 in the
// first form and 00 00 01 48 in the second.
Bytes be32(std::uint32_t v) { return size_bytes(v, 3); }
Bytes syncsafe(std::uint32_t v) { return size_bytes(v, 4); }

// A tag header of any version and flags, the body size syncsafe.
Bytes header(std::uint8_t version, std::uint8_t flags, std::size_t body_size) {
  // The size is passed in rather than measured, so a test can state a size that its bytes do not
  // match. It counts neither these ten bytes nor a footer.
  return cat(
      {bytes_of("ID3"), Bytes{version, 0, flags}, syncsafe(static_cast<std::uint32_t>(body_size))});
}
Bytes tag(std::uint8_t version, std::uint8_t flags, const Bytes& body) {
  return cat({header(version, flags, body.size()), body});
}
// A v2.2 frame: 3-character ID and 24-bit size.
Bytes v22(std::string_view id, const Bytes& body) {
  // The first of the four big-endian bytes is dropped to leave 24 bits, so a body of two bytes
  // gets the size 00 00 02. A body of 16 MiB or more would lose its top bits here.
  const Bytes size = be32(static_cast<std::uint32_t>(body.size()));
  return cat({bytes_of(id), Bytes(size.begin() + 1, size.end()), body});
}
// Hides the shared builder of the same name to give the flags a default. The first flag byte holds
// the status flags, the second the format flags.
Bytes frame(std::string_view id, const Bytes& body, std::uint8_t version,
            std::array<std::uint8_t, 2> flags = {0, 0}) {
  return testing::frame(id, body, version, flags);
}
Bytes latin1_text(std::string_view text) { return cat({Bytes{0}, bytes_of(text)}); }

// Unsynchronisation as writers apply it: a zero byte after every FF that is
// followed by 00, by E0 or above, or by nothing.
Bytes unsync(const Bytes& plain) {
  // The test looks at the plain bytes, not at what was already written, so runs of FF come out
  // right: FF FF becomes FF 00 FF 00, the first zero because FF is at least E0 and the second
  // because nothing follows. FF 41 stays as it is.
  Bytes out;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out.push_back(plain[i]);
    if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] == 0 || plain[i + 1] >= 0xE0))
      out.push_back(0);
  }
  return out;
}

// Gives "ok" for a tag that parses, so that a table row which should have failed shows up as a
// plain text mismatch with its label.
std::string failure(const Bytes& input) {
  auto parsed = parse_legacy_id3_tag(input);
  return parsed.ok() ? "ok" : parsed.error();
}

std::vector<std::string> frame_ids(const Id3Tag& target) {
  std::vector<std::string> out;
  for (const Id3Frame& f : target.frames) out.emplace_back(f.id());
  return out;
}

TEST(LegacyTagSize, HeaderRules) {
  struct Case {
    const char* label;
    Bytes input;
    std::string expected;  // a size, or a message
  };
  // The result is the whole tag: ten header bytes and the body, so 5 gives 15, and ten more for a
  // v2.4 footer, so 25. Input that does not begin with ID3 is size 0, not an error. No body
  // follows any of these headers, so the size must come from the header alone. Flags 0x60 in v2.2
  // hold both the compression bit and a reserved one, and the reserved one is reported. The 16 MiB
  // limit applies to the body, which is why the largest accepted result is ten bytes above it.
  const Case cases[] = {
      {"empty", {}, "0"},
      {"no ID3", bytes_of("TAG1234567"), "0"},
      {"ID3 alone", bytes_of("ID3"), "Truncated ID3 header"},
      {"short header", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, "Truncated ID3 header"},
      {"v2.5", header(5, 0, 0), "Unsupported ID3 version/revision"},
      {"v2.1", header(1, 0, 0), "Unsupported ID3 version/revision"},
      {"revision 1", Bytes{'I', 'D', '3', 3, 1, 0, 0, 0, 0, 0}, "Unsupported ID3 version/revision"},
      {"v2.2 unsync", header(2, 0x80, 5), "15"},
      {"v2.2 0x20", header(2, 0x20, 5), "Reserved ID3 header flags"},
      {"v2.2 0x60", header(2, 0x60, 5), "Reserved ID3 header flags"},
      {"v2.2 compression", header(2, 0x40, 5), "ID3v2.2 compression has no standardized scheme"},
      {"v2.3 0xE0", header(3, 0xE0, 5), "15"},
      {"v2.3 0x10", header(3, 0x10, 5), "Reserved ID3 header flags"},
      {"v2.4 0xF0 footer", header(4, 0xF0, 5), "25"},
      {"v2.4 0x08", header(4, 0x08, 5), "Reserved ID3 header flags"},
      {"v2.3 0x10 not a footer", header(3, 0x10, 5), "Reserved ID3 header flags"},
      {"syncsafe", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, "Invalid ID3 syncsafe size"},
      {"16 MiB", header(3, 0, 16 * 1024 * 1024), std::to_string(16 * 1024 * 1024 + 10)},
      {"16 MiB + 1", header(3, 0, 16 * 1024 * 1024 + 1), "ID3 tag exceeds 16 MiB"},
  };
  for (const Case& c : cases) {
    // A size and a message are compared as text, so one column of the table serves both outcomes.
    auto size = read_legacy_id3_tag_size(c.input);
    EXPECT_EQ(size.ok() ? std::to_string(*size) : size.error(), c.expected) << c.label;
  }
}

TEST(LegacyUnsynchronization, Escapes) {
  struct Case {
    Bytes input;
    std::string expected;  // hex, or a message
  };
  // A zero after FF is an escape only if the byte behind it is 00, E0 or above, or missing. FF 00
  // 41 is therefore ambiguous, and so is the row ending in DF, one below the limit. FF followed
  // directly by E0 or above was never escaped and is refused. In FF 00 FF 00 each zero is judged
  // by what follows it, which gives FF FF. The zero in FF 41 00 does not touch the FF and stays.
  const Case cases[] = {
      {{0xFF, 0x00, 0x41}, AMBIGUOUS},
      {{0xFF, 0xE0}, UNESCAPED},
      {{0xFF, 0xFF}, UNESCAPED},
      {{0xFF, 0x00, 0xE0}, "ffe0"},
      {{0xFF, 0x00}, "ff"},
      {{0x41, 0xFF}, "41ff"},
      {{0xFF, 0x00, 0x00}, "ff00"},
      {{0xFF, 0x00, 0xFF, 0x00}, "ffff"},
      {{0xFF, 0x41, 0x00, 0xFF, 0x00, 0xDF}, AMBIGUOUS},
      {{0xFF, 0x41, 0x00}, "ff4100"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto out = remove_unsynchronization(c.input);
    std::string got;
    if (out.ok()) {
      static const char* digits = "0123456789abcdef";
      for (std::uint8_t b : *out) got += {digits[b >> 4], digits[b & 15]};
    } else {
      got = out.error();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(LegacyCrc, StandardCheckValue) {
  // The CRC-32 of the digits 1 to 9 is the usual check value for the variant that zip and PNG use.
  // Empty input must give 0.
  EXPECT_EQ(compute_crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(compute_crc32({}), 0u);
}

TEST(LegacyFrameIds, TableAndFallback) {
  EXPECT_EQ(map_v22_frame_id("TT2"), "TIT2");
  EXPECT_EQ(map_v22_frame_id("WXX"), "WXXX");
  // The table itself has no fallback: an unknown ID gives no value, and the parser makes up the
  // "Z" + ID name, as V22FramesMapToV23 shows. A four-character ID is not a v2.2 ID, even if it is
  // a valid target.
  EXPECT_EQ(map_v22_frame_id("XYZ"), std::nullopt);
  EXPECT_EQ(map_v22_frame_id("TIT2"), std::nullopt);
}

TEST(LegacyParse, Failures) {
  const Bytes text = frame("TIT2", latin1_text("x"), 3);
  // A v2.3 extended header: size, flags, padding size, optional CRC.
  const auto v23_extended = [](std::uint32_t size, std::uint16_t flags, std::uint32_t padding) {
    // The v2.3 size leaves out its own four bytes: 6 covers the flags and the padding size, and 10
    // adds a CRC, which the caller appends. The size and flags are free, so that a row can make
    // them disagree.
    return cat({be32(size), Bytes{std::uint8_t(flags >> 8), std::uint8_t(flags)}, be32(padding)});
  };
  struct Case {
    const char* label;
    Bytes input;
    const char* expected;
  };
  // Most rows break one rule in an otherwise readable tag, so the message shows which check caught
  // it. The v2.4 extended size counts itself: 4 size bytes, the flag count, the flags, and a
  // length byte with its data for the CRC, together 12. The CRC sits in five seven-bit bytes, 35
  // bits for a 32-bit value, so the first byte may not exceed 0F, and 10 is refused. In the v2.3
  // padding row the header promises 4 zero bytes and 3 follow.
  const Case cases[] = {
      {"no tag", bytes_of("RIFF...."), NO_TAG},
      {"empty", {}, NO_TAG},
      {"header message first", header(3, 0x01, 0), "Reserved ID3 header flags"},
      {"truncated", cat({header(3, 0, 20), text}), "Truncated ID3 container"},
      {"footer differs", cat({header(4, 0x10, 0), bytes_of("3DI"), Bytes{4, 0, 0x10, 0, 0, 0, 1}}),
       "ID3 footer does not match the header"},
      {"footer without 3DI",
       cat({header(4, 0x10, 0), bytes_of("ID3"), Bytes{4, 0, 0x10, 0, 0, 0, 0}}),
       "ID3 footer does not match the header"},
      {"footer and padding",
       cat({header(4, 0x10, 13), frame("TIT2", latin1_text("x"), 4), Bytes{0}, bytes_of("3DI"),
            Bytes{4, 0, 0x10, 0, 0, 0, 13}}),
       "Footer tags cannot contain padding"},
      {"v2.2 unsync bad", tag(2, 0x80, cat({v22("TT2", Bytes{0, 0xFF, 0x00, 0x41})})), AMBIGUOUS},
      {"extended under 6", tag(3, 0x40, Bytes{0, 0, 0, 6, 0}), "Truncated extended header"},
      {"v2.3 extended size 8", tag(3, 0x40, cat({v23_extended(8, 0, 0), Bytes(2, 0), text})),
       "Invalid v2.3 extended header size"},
      {"v2.3 extended beyond body", tag(3, 0x40, v23_extended(10, 0x8000, 0)),
       "Invalid v2.3 extended header size"},
      {"v2.3 size 10 without CRC flag", tag(3, 0x40, cat({v23_extended(10, 0, 0), be32(0), text})),
       "Invalid v2.3 extended flags/CRC"},
      {"v2.3 CRC flag with size 6", tag(3, 0x40, cat({v23_extended(6, 0x8000, 0), text})),
       "Invalid v2.3 extended flags/CRC"},
      {"v2.3 other flag", tag(3, 0x40, cat({v23_extended(6, 0x0001, 0), text})),
       "Invalid v2.3 extended flags/CRC"},
      {"v2.3 padding mismatch", tag(3, 0x40, cat({v23_extended(6, 0, 4), text, Bytes(3, 0)})),
       "Extended-header padding mismatch"},
      {"v2.3 CRC mismatch",
       tag(3, 0x40, cat({v23_extended(10, 0x8000, 0), be32(compute_crc32(text) ^ 1), text})),
       "Extended-header CRC mismatch"},
      {"v2.4 extended flag count", tag(4, 0x40, cat({syncsafe(6), Bytes{2, 0}})),
       "Invalid v2.4 extended header"},
      {"v2.4 extended reserved flag", tag(4, 0x40, cat({syncsafe(6), Bytes{1, 0x01}})),
       "Invalid v2.4 extended header"},
      {"v2.4 extended size 5", tag(4, 0x40, cat({syncsafe(5), Bytes{1, 0, 0}})),
       "Invalid v2.4 extended header"},
      {"v2.4 extended syncsafe", tag(4, 0x40, cat({Bytes{0, 0, 0, 0x86}, Bytes{1, 0}})),
       "Invalid ID3 syncsafe size"},
      {"v2.4 CRC length 4", tag(4, 0x40, cat({syncsafe(11), Bytes{1, 0x20, 4, 0, 0, 0, 0}})),
       "Invalid extended flag data"},
      {"v2.4 CRC data outside", tag(4, 0x40, cat({syncsafe(8), Bytes{1, 0x20, 5, 0, 0, 0, 0, 0}})),
       "Invalid extended flag data"},
      {"v2.4 CRC top", tag(4, 0x40, cat({syncsafe(12), Bytes{1, 0x20, 5, 0x10, 0, 0, 0, 0}})),
       "Invalid syncsafe CRC"},
      {"v2.4 CRC byte", tag(4, 0x40, cat({syncsafe(12), Bytes{1, 0x20, 5, 0, 0, 0x80, 0, 0}})),
       "Invalid syncsafe CRC"},
      {"v2.4 extended trailing", tag(4, 0x40, cat({syncsafe(7), Bytes{1, 0, 0}})),
       "Unexpected extended-header data"},
      {"v2.4 update", tag(4, 0x40, cat({syncsafe(7), Bytes{1, 0x40, 0}})),
       "Update tags require complete multi-tag resolution before conversion"},
      {"v2.4 update length", tag(4, 0x40, cat({syncsafe(8), Bytes{1, 0x40, 1, 0}})),
       "Invalid extended flag data"},
      {"nonzero padding", tag(3, 0, cat({text, Bytes{0, 0, 1}})), "Nonzero ID3 padding"},
      {"v2.2 short header", tag(2, 0, cat({v22("TT2", latin1_text("x")), bytes_of("TP1")})),
       "Truncated frame header"},
      {"lower-case ID", tag(2, 0, v22("tt2", latin1_text("x"))), "Invalid frame identifier"},
      {"zero size", tag(3, 0, frame("TIT2", {}, 3)), "Invalid/truncated legacy frame"},
      {"size beyond body", tag(3, 0, cat({bytes_of("TIT2"), be32(9), Bytes{0, 0, 0, 'x'}})),
       "Invalid/truncated legacy frame"},
      {"v2.4 frame syncsafe", tag(4, 0, cat({bytes_of("TIT2"), Bytes{0, 0, 0, 0x81, 0, 0, 0}})),
       "Invalid ID3 syncsafe size"},
      {"v2.3 reserved flag", tag(3, 0, frame("TIT2", latin1_text("x"), 3, {0, 0x01})),
       "Reserved frame flags"},
      {"v2.3 reserved status", tag(3, 0, frame("TIT2", latin1_text("x"), 3, {0x10, 0})),
       "Reserved frame flags"},
      {"v2.4 reserved status", tag(4, 0, frame("TIT2", latin1_text("x"), 4, {0x80, 0})),
       "Reserved frame flags"},
      {"v2.4 reserved format", tag(4, 0, frame("TIT2", latin1_text("x"), 4, {0, 0x10})),
       "Reserved frame flags"},
      {"v2.4 frame unsync", tag(4, 0, frame("TIT2", Bytes{0, 0xFF, 0xE1}, 4, {0, 0x02})),
       UNESCAPED},
      {"v2.4 tag unsync", tag(4, 0x80, frame("TIT2", Bytes{0, 0xFF, 0x00, 0x41}, 4)), AMBIGUOUS},
      {"v2.4 short length", tag(4, 0, frame("TIT2", Bytes{0, 0, 1}, 4, {0, 0x01})),
       "Missing data length indicator"},
      {"v2.4 length mismatch",
       tag(4, 0, frame("TIT2", cat({syncsafe(3), Bytes{0, 'x'}}), 4, {0, 1})),
       "Data length indicator mismatch"},
      {"v2.4 length syncsafe", tag(4, 0, frame("TIT2", Bytes{0, 0, 0x80, 0, 'x'}, 4, {0, 1})),
       "Invalid ID3 syncsafe size"},
      {"v2.2 short picture", tag(2, 0, v22("PIC", bytes_of("\0JPG"))),
       "Truncated v2.2 picture header"},
  };
  // The first failing check decides the message, so reordering checks in the parser can change the
  // result of a row that breaks more than one rule.
  for (const Case& c : cases) EXPECT_EQ(failure(c.input), c.expected) << c.label;
}

TEST(LegacyParse, TooManyFrames) {
  // The smallest useful frame, eight bytes, keeps the area well below the size limit, so that only
  // the frame count can stop the parse.
  const Bytes one = v22("TT2", latin1_text("x"));
  Bytes area;
  for (std::size_t i = 0; i < MAX_TAG_FRAMES; ++i) area.insert(area.end(), one.begin(), one.end());
  auto at_limit = parse_legacy_id3_tag(tag(2, 0, area));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->target.frames.size(), MAX_TAG_FRAMES);
  // Exactly MAX_TAG_FRAMES frames are accepted, and one more fails the whole tag rather than being
  // cut off.
  area.insert(area.end(), one.begin(), one.end());
  EXPECT_EQ(failure(tag(2, 0, area)), "Too many ID3 frames");
}

TEST(LegacyParse, V22FramesMapToV23) {
  const Bytes title = latin1_text("Song");
  const Bytes opaque = bytes_of("\x01\x02");
  const Bytes input = cat(
      {tag(2, 0, cat({v22("TT2", title), v22("XYZ", opaque), Bytes(7, 0)})), bytes_of("audio")});
  auto parsed = parse_legacy_id3_tag(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Id3Tag& target = parsed->target;
  EXPECT_EQ(target.version, 3);
  // The target keeps the size of the source tag, header and padding included but without the five
  // bytes of audio. It is not the size of the converted frames, whose headers are longer than
  // those of v2.2.
  EXPECT_EQ(target.size, input.size() - 5);
  EXPECT_EQ(frame_ids(target), (std::vector<std::string>{"TIT2", "ZXYZ"}));
  EXPECT_EQ(parsed->source_frame_ids, (std::vector<std::string>{"TT2", "XYZ"}));
  EXPECT_EQ(parsed->normalization_notes, std::vector<std::string>{V22_NOTE});
  // There is one list for each frame even when it is empty, so that the lists can be matched to
  // the frames by index.
  EXPECT_EQ(parsed->frame_normalization, (std::vector<std::vector<std::string>>(2)));
  EXPECT_EQ(parsed->source_version, 2);
  EXPECT_EQ(parsed->source_flags, 0);
  EXPECT_EQ(parsed->source_bytes, Bytes(input.begin(), input.end() - 5));
  const ByteSpan raw = target.frames[1].raw();
  // The unknown frame gets a full ten-byte v2.3 header around its unchanged body, so its raw bytes
  // equal a freshly built ZXYZ frame.
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), frame("ZXYZ", opaque, 3));
  // The title is not copied into the fields of the parsed tag. CommentFromFirstUndescribedComment
  // shows what is put there.
  EXPECT_TRUE(target.fields.empty());
}

TEST(LegacyParse, V22PictureFormats) {
  // Picture type, description and data, the part that v2.2 and v2.3 store alike. The literal is
  // split because C is a hex digit: written together, "\x03C" would be read as one escape and
  // swallow the first letter of Cover.
  const Bytes rest = bytes_of(
      "\x03"
      "Cover\0DATA");
  struct Case {
    const char* format;
    Bytes body;  // expected target body
    std::uint8_t status;
  };
  // A v2.2 picture has three format characters where v2.3 has text ended by a zero byte. JPG and
  // PNG become MIME types, and the link mark --> only gains its zero. Other formats, among them
  // lower-case jpg, leave the body as it was, with no zero added, and the frame is marked with
  // 0x80 in its status byte instead.
  const Case cases[] = {
      {"JPG", cat({Bytes{1}, bytes_of("image/jpeg"), Bytes{0}, rest}), 0},
      {"PNG", cat({Bytes{1}, bytes_of("image/png"), Bytes{0}, rest}), 0},
      {"-->", cat({Bytes{1}, bytes_of("-->"), Bytes{0}, rest}), 0},
      {"BMP", cat({Bytes{1}, bytes_of("BMP"), rest}), 0x80},
      {"jpg", cat({Bytes{1}, bytes_of("jpg"), rest}), 0x80},
  };
  for (const Case& c : cases) {
    auto parsed =
        parse_legacy_id3_tag(tag(2, 0, v22("PIC", cat({Bytes{1}, bytes_of(c.format), rest}))));
    ASSERT_TRUE(parsed.ok()) << c.format << ": " << parsed.error();
    const Id3Frame& pic = parsed->target.frames.at(0);
    EXPECT_EQ(pic.id(), "APIC") << c.format;
    EXPECT_EQ(Bytes(pic.body().begin(), pic.body().end()), c.body) << c.format;
    EXPECT_EQ(pic.flags()[0], c.status) << c.format;
    EXPECT_EQ(pic.flags()[1], 0) << c.format;
  }
}

TEST(LegacyParse, V24GroupingThenLengthIndicator) {
  const Bytes text = latin1_text("Grouped");
  // With both format flags set, 0x40 for grouping and 0x01 for the length, the group byte stands
  // first and the four length bytes after it. The length counts only the text behind them, here 8:
  // the encoding byte and seven letters.
  const Bytes body = cat({Bytes{7}, syncsafe(static_cast<std::uint32_t>(text.size())), text});
  auto parsed = parse_legacy_id3_tag(
      tag(4, 0, cat({frame("TIT2", body, 4, {0x40, 0x41}), frame("TPE1", text, 4)})));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->frame_normalization[0],
            (std::vector<std::string>{"Frame 0 grouping identity 7 is removed",
                                      "Frame 0 validated data length indicator is removed"}));
  EXPECT_TRUE(parsed->frame_normalization[1].empty());
  EXPECT_TRUE(parsed->normalization_notes.empty());
  const Id3Frame& first = parsed->target.frames[0];
  EXPECT_EQ(first.flags()[0], 0x40);  // status flags stay
  // The format flags must go together with the bytes they announce. If they stayed, a reader of
  // the target would take the first text bytes for a group and a length.
  EXPECT_EQ(first.flags()[1], 0);
  const ByteSpan raw = first.raw();
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), frame("TIT2", text, 4, {0x40, 0}));
}

TEST(LegacyParse, FrameFlagNotes) {
  const Bytes text = latin1_text("x");
  struct Case {
    const char* label;
    std::uint8_t version;
    std::uint8_t tag_flags;
    Bytes stored;
    std::array<std::uint8_t, 2> flags;
    Bytes body;  // expected target body
    std::array<std::uint8_t, 2> target_flags;
    std::vector<std::string> notes;
  };
  // Unsynchronisation is undone before the other fields are read. In the last row FF 00 00 00 00
  // 01 x loses its first zero, then FF is group 255, 00 00 00 01 the length and x the body. A
  // compressed or encrypted frame keeps its body and remaining flags, even the group byte 9 of the
  // v2.3 row, since its content is not opened; only the unsynchronisation flag is cleared, so 0E
  // becomes 0C.
  const Case cases[] = {
      {"v2.3 grouping",
       3,
       0,
       cat({Bytes{200}, text}),
       {0, 0x20},
       text,
       {0, 0},
       {"Frame 1 grouping identity 200 is removed"}},
      {"v2.3 compressed",
       3,
       0,
       cat({Bytes{9}, text}),
       {0x20, 0xA0},
       cat({Bytes{9}, text}),
       {0x20, 0xA0},
       {"Frame 1 is compressed/encrypted; archive or discard is required"}},
      {"v2.4 unsync",
       4,
       0,
       Bytes{0, 0xFF, 0x00, 0xE0},
       {0, 0x02},
       Bytes{0, 0xFF, 0xE0},
       {0, 0},
       {"Frame 1 unsynchronization is decoded"}},
      {"v2.4 tag unsync",
       4,
       0x80,
       Bytes{0, 0xFF, 0x00},
       {0, 0},
       Bytes{0, 0xFF},
       {0, 0},
       {"Frame 1 unsynchronization is decoded"}},
      {"v2.4 unsync then compressed",
       4,
       0,
       Bytes{0, 0xFF, 0x00},
       {0, 0x0E},
       Bytes{0, 0xFF},
       {0, 0x0C},
       {"Frame 1 unsynchronization is decoded",
        "Frame 1 is compressed/encrypted; archive or discard is required"}},
      {"v2.4 unsync, grouping, length",
       4,
       0,
       Bytes{0xFF, 0x00, 0, 0, 0, 1, 'x'},
       {0, 0x43},
       Bytes{'x'},
       {0, 0},
       {"Frame 1 unsynchronization is decoded", "Frame 1 grouping identity 255 is removed",
        "Frame 1 validated data length indicator is removed"}},
  };
  for (const Case& c : cases) {
    // The flagged frame second, so that its index shows.
    const Bytes input =
        tag(c.version, c.tag_flags,
            cat({frame("TPE1", text, c.version), frame("TXXX", c.stored, c.version, c.flags)}));
    auto parsed = parse_legacy_id3_tag(input);
    ASSERT_TRUE(parsed.ok()) << c.label << ": " << parsed.error();
    const Id3Frame& f = parsed->target.frames.at(1);
    EXPECT_EQ(Bytes(f.body().begin(), f.body().end()), c.body) << c.label;
    EXPECT_EQ(f.flags(), c.target_flags) << c.label;
    EXPECT_EQ(parsed->frame_normalization.at(1), c.notes) << c.label;
    // In v2.4 even the tag-wide flag is undone frame by frame, so it is noted with the frame. Only
    // v2.2 and v2.3 give the whole-tag note.
    EXPECT_TRUE(parsed->normalization_notes.empty()) << c.label;
  }
}

TEST(LegacyParse, V23ExtendedHeaderWithCrcAndUnsync) {
  const Bytes frames =
      cat({frame("TIT2", Bytes{0, 'A', 0xFF, 0xE0}, 3), frame("TPE1", latin1_text("B"), 3)});
  const Bytes padding(5, 0);
  // The CRC and the sizes are computed on the plain bytes and the escapes added afterwards over
  // the extended header too. The parser must therefore decode the whole body before it reads the
  // extended header.
  const Bytes plain =
      cat({be32(10), Bytes{0x80, 0}, be32(5), be32(compute_crc32(frames)), frames, padding});
  // Whole-tag unsynchronisation escapes the FF E0 of the title.
  auto parsed = parse_legacy_id3_tag(tag(3, 0xE0, unsync(plain)));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The notes come in a fixed order: header flags first, then the extended header, and the CRC
  // last, once it has been checked.
  EXPECT_EQ(
      parsed->normalization_notes,
      (std::vector<std::string>{"Experimental tag indicator is cleared in the ordinary target",
                                "Whole-tag unsynchronization is decoded before frame parsing",
                                EXTENDED_NOTE, CRC_NOTE}));
  EXPECT_EQ(frame_ids(parsed->target), (std::vector<std::string>{"TIT2", "TPE1"}));
  const ByteSpan body = parsed->target.frames[0].body();
  EXPECT_EQ(Bytes(body.begin(), body.end()), (Bytes{0, 'A', 0xFF, 0xE0}));
  EXPECT_EQ(parsed->source_flags, 0xE0);
  EXPECT_EQ(parsed->target.version, 3);

  // The CRC covers the frames, not the padding.
  const Bytes with_padding = cat({be32(10), Bytes{0x80, 0}, be32(5),
                                  be32(compute_crc32(cat({frames, padding}))), frames, padding});
  // The CRC is correct for frames and padding together, so the mismatch shows that the parser
  // stops at the end of the frames.
  EXPECT_EQ(failure(tag(3, 0x40, with_padding)), "Extended-header CRC mismatch");
}

// The empty frame stands between two good ones, so that passing over it must leave the reading
// position right for the frame behind it.
TEST(LegacyParse, FramesOfSizeZeroArePassedOverOnlyWhenAsked) {
  const Bytes title = frame("TIT2", Bytes{0, 'A', 0xFF, 0xE0}, 3);
  const Bytes artist = frame("TPE1", latin1_text("B"), 3);
  const Bytes empty = frame("TALB", {}, 3);
  const Bytes v23_frames = cat({title, empty, artist});
  // The CRC covers the empty frame as it stands.
  const Bytes crc_body =
      cat({be32(10), Bytes{0x80, 0}, be32(0), be32(compute_crc32(v23_frames)), v23_frames});
  const Bytes v24_frames = cat({frame("TIT2", latin1_text("A"), 4), frame("TALB", {}, 4),
                                frame("TPE1", latin1_text("B"), 4, {0, 0x02})});
  // The size in the header leaves out the footer, which repeats everything after the first three
  // bytes. One header value therefore serves both ends of the tag.
  const Bytes v24_head = header(4, 0x10, v24_frames.size());
  struct Case {
    const char* name;
    Bytes input;
    std::vector<std::string> skipped;
    std::vector<std::string> kept;
    std::string last_note;
  } cases[] = {
      {"v2.2, whole-tag unsynchronisation",
       tag(2, 0x80,
           unsync(cat({v22("TT2", Bytes{0, 'A', 0xFF, 0xE0}), v22("TAL", {}),
                       v22("TP1", latin1_text("B")), Bytes(4, 0)}))),
       {"TAL"},
       {"TIT2", "TPE1"},
       "Whole-tag unsynchronization is decoded before frame parsing"},
      {"v2.3, whole-tag unsynchronisation and CRC",
       tag(3, 0xC0, unsync(crc_body)),
       {"TALB"},
       {"TIT2", "TPE1"},
       CRC_NOTE},
      // The frame after the empty one is the second: its note says so.
      {"v2.4 with a footer",
       cat({v24_head, v24_frames, bytes_of("3DI"), Bytes(v24_head.begin() + 3, v24_head.end())}),
       {"TALB"},
       {"TIT2", "TPE1"},
       "Frame 1 unsynchronization is decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the option the same bytes are refused, so passing over empty frames stays the
    // caller's choice.
    EXPECT_EQ(failure(c.input), "Invalid/truncated legacy frame");
    auto parsed = parse_legacy_id3_tag(c.input, LegacyParseOptions{.skip_empty_frames = true});
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->skipped_empty_frames, c.skipped);
    EXPECT_EQ(frame_ids(parsed->target), c.kept);
    // Skipped frames leave no entry among the source IDs, which keeps the IDs in step with the
    // target frames. Their own IDs are found in skipped_empty_frames.
    EXPECT_EQ(parsed->source_frame_ids.size(), c.kept.size());
    // The size is that of the stored tag, with the skipped frame, the escapes and a footer still
    // counted, so it marks where the tag ends in the input.
    EXPECT_EQ(parsed->target.size, c.input.size());
    // Tag notes and frame notes are joined in that order, so the last one is a frame note if there
    // is any and otherwise the last tag note.
    std::vector<std::string> notes = parsed->normalization_notes;
    for (const auto& frame_notes : parsed->frame_normalization)
      notes.insert(notes.end(), frame_notes.begin(), frame_notes.end());
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), c.last_note);
  }
}

TEST(LegacyParse, V24ExtendedHeaderAndFooter) {
  const Bytes frames = frame("TIT2", latin1_text("Footer"), 4);
  const std::uint32_t crc = compute_crc32(frames);
  // Five seven-bit bytes, highest first; the first holds only the four bits left over from 32.
  const Bytes crc_bytes{std::uint8_t(crc >> 28), std::uint8_t((crc >> 21) & 0x7F),
                        std::uint8_t((crc >> 14) & 0x7F), std::uint8_t((crc >> 7) & 0x7F),
                        std::uint8_t(crc & 0x7F)};
  // The size 14 counts itself: 4 size bytes, the flag count, the flags, 1 + 5 for the CRC and 1 +
  // 1 for the restrictions. Flags 0x30 announce both, and their data must follow in the order of
  // the flag bits, highest first.
  const Bytes extended = cat({syncsafe(14), Bytes{1, 0x30, 5}, crc_bytes, Bytes{1, 0x2A}});
  const Bytes body = cat({extended, frames});
  // 0x70 sets the extended header, experimental and footer flags at once, so that the order of
  // their notes can be checked.
  const Bytes head = header(4, 0x70, body.size());
  const Bytes input = cat({head, body, bytes_of("3DI"), Bytes(head.begin() + 3, head.end())});
  auto parsed = parse_legacy_id3_tag(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->normalization_notes,
            (std::vector<std::string>{
                "Experimental tag indicator is cleared in the ordinary target",
                "Matching v2.4 footer is removed from the ordinary target", EXTENDED_NOTE,
                "Target removes original tag restrictions 0x2a", CRC_NOTE}));
  EXPECT_EQ(parsed->target.size, input.size());
  EXPECT_EQ(parsed->target.version, 4);
  ASSERT_EQ(parsed->target.frames.size(), 1u);
  const ByteSpan raw = parsed->target.frames[0].raw();
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), frames);

  // In v2.4 the CRC covers the padding too.
  const Bytes padded_frames = cat({frames, Bytes(4, 0)});
  const std::uint32_t padded_crc = compute_crc32(padded_frames);
  // This tag has no footer, because a footer and padding together are refused. Its extended header
  // holds only the CRC and is 12 bytes long.
  const Bytes padded =
      cat({syncsafe(12),
           Bytes{1, 0x20, 5, std::uint8_t(padded_crc >> 28),
                 std::uint8_t((padded_crc >> 21) & 0x7F), std::uint8_t((padded_crc >> 14) & 0x7F),
                 std::uint8_t((padded_crc >> 7) & 0x7F), std::uint8_t(padded_crc & 0x7F)},
           padded_frames});
  auto with_padding = parse_legacy_id3_tag(tag(4, 0x40, padded));
  ASSERT_TRUE(with_padding.ok()) << with_padding.error();
  EXPECT_EQ(with_padding->normalization_notes.back(), CRC_NOTE);
}

TEST(LegacyParse, CommentFromFirstUndescribedComment) {
  const auto comm = [](const Bytes& descriptor, const Bytes& text, std::uint8_t encoding) {
    return cat({Bytes{encoding}, bytes_of("eng"), descriptor, text});
  };
  // The first comment is passed over because a blank descriptor is not an empty one, the second
  // because it has a status flag. The third has an empty UTF-16 descriptor and wins, and the
  // fourth shows that the search stops there.
  const Bytes area = cat({
      frame("COMM", comm(bytes_of(" \0"), bytes_of("blank descriptor"), 0), 3),
      frame("COMM", comm(bytes_of("\0"), bytes_of("flagged"), 0), 3, {0x20, 0}),
      frame("COMM", comm(bytes_of("\xFF\xFE\0\0"), Bytes{' ', 0, 'h', 0, 'i', 0, ' ', 0}, 1), 3),
      frame("COMM", comm(bytes_of("\0"), bytes_of("later"), 0), 3),
  });
  auto parsed = parse_legacy_id3_tag(tag(3, 0, area));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The UTF-16 text borrows the descriptor's byte-order mark; nothing is trimmed.
  EXPECT_EQ(parsed->target.fields.size(), 1u);
  EXPECT_EQ(*parsed->target.fields.find("comment"), Json(" hi "));
}

TEST(LegacyReview, PlainTagHasNoNotes) {
  const Bytes area =
      cat({frame("TIT2", latin1_text("Title"), 3),
           frame("APIC", cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes(8, 1)}), 3),
           frame("TXXX", cat({Bytes{0}, bytes_of("MOOD"), Bytes{0}, bytes_of("calm")}), 3)});
  auto review = review_legacy_id3_tag(tag(3, 0, area));
  ASSERT_TRUE(review.ok()) << review.error();
  std::vector<std::string> keys;
  for (const auto& member : review->as_object()) keys.push_back(member.first);
  // The review puts its own members after those of the ordinary inspection, and the test holds it
  // to that order.
  std::vector<std::string> expected_keys(TAG_INSPECTION_KEYS.begin(), TAG_INSPECTION_KEYS.end());
  for (const char* key :
       {"sourceVersion", "sourceFlags", "normalizationNotes", "requiresConversion",
        "artworkWritable", "sourceFrameIds", "frameNormalization"})
    expected_keys.push_back(key);
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(*review->get("sourceVersion"), Json(3));
  EXPECT_EQ(*review->get("sourceFlags"), Json(0));
  EXPECT_EQ(*review->get("normalizationNotes"), Json::array());
  // Conversion is required even for a plain v2.3 tag with nothing to normalise, and the writable
  // lists are empty for the same tag. The read-only state does not depend on there being notes.
  EXPECT_EQ(*review->get("requiresConversion"), Json(true));
  EXPECT_EQ(*review->get("artworkWritable"), Json(false));
  EXPECT_EQ(*review->get("customWritable"), Json(false));
  EXPECT_EQ(*review->get("writableFields"), Json::array());
  EXPECT_EQ(*review->get("multiWritableFields"), Json::array());
  EXPECT_EQ(*review->get("fields")->get("title"), Json("Title"));
  const auto& artwork = review->get("artwork")->as_array();
  ASSERT_EQ(artwork.size(), 1u);
  EXPECT_EQ(*artwork[0].get("readOnly"), Json(true));
  // The member is changed in place rather than removed and added again, which would move it to the
  // end of the picture's object.
  EXPECT_EQ(artwork[0].as_object().at(5).first, "readOnly");  // keeps its place
  const auto& per_frame = review->get("frameNormalization")->as_array();
  ASSERT_EQ(per_frame.size(), 3u);
  for (const Json& notes : per_frame) EXPECT_EQ(notes, Json::array());
  EXPECT_EQ(review->get("sourceFrameIds")->as_array().size(), 3u);
  // Left as the inspection gave them.
  auto plain = parse_id3v2_tag(tag(3, 0, area));
  ASSERT_TRUE(plain.ok()) << plain.error();
  const Json inspection = inspect_id3_tag(*plain);
  for (const char* key : {"lyricsWritable", "chaptersWritable", "custom", "raw", "fields"})
    EXPECT_EQ(*review->get(key), *inspection.get(key)) << key;
}

TEST(LegacyReview, ListsCappedAt512) {
  Bytes area;
  // Each frame has its own description, K0 to K599, so that none repeats another.
  for (int i = 0; i < 600; ++i) {
    const Bytes one =
        v22("TXX", cat({Bytes{0}, bytes_of("K" + std::to_string(i)), Bytes{0}, bytes_of("v")}));
    area.insert(area.end(), one.begin(), one.end());
  }
  const Bytes input = tag(2, 0, area);
  auto parsed = parse_legacy_id3_tag(input);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The parse itself keeps all 600 frames; only the lists in the report are cut to 512, so the
  // report alone does not tell how many frames there are.
  EXPECT_EQ(parsed->target.frames.size(), 600u);
  EXPECT_EQ(parsed->source_frame_ids.size(), 600u);
  auto review = review_legacy_id3_tag(input);
  ASSERT_TRUE(review.ok()) << review.error();
  EXPECT_EQ(review->get("sourceFrameIds")->as_array().size(), 512u);
  EXPECT_EQ(review->get("frameNormalization")->as_array().size(), 512u);
  EXPECT_EQ(review->get("raw")->as_array().size(), 512u);
  EXPECT_EQ(*review->get("normalizationNotes"), Json(Json::Array{Json(V22_NOTE)}));
}

TEST(LegacyReview, ParserMessageUnchanged) {
  // The review passes the parser's error on without a prefix, so callers can compare the text
  // itself.
  auto review = review_legacy_id3_tag(bytes_of("not a tag"));
  ASSERT_FALSE(review.ok());
  EXPECT_EQ(review.error(), NO_TAG);
}

}  // namespace
}  // namespace kesu::tags
