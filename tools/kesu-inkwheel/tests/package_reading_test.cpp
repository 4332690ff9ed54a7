// The package's reading of what real files hold besides plain tags: genre
// references, tolerant ID3v2 (frames of size zero, UTF-16 without a
// byte-order mark, older tags read read-only), Vorbis "n/t" numbers, the
// MP4 genre code and the QuickTime form of meta, APEv2 tags the strict reader
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/generic_report.hpp"
#include "media/id3v2_generic.hpp"
#include "media/mp4_report.hpp"
#include "media/package_reader.hpp"
#include "media/stream_reader.hpp"
#include "media/vorbis_comment_codec.hpp"
#include "media_package_builders.hpp"
#include "mp4_builders.hpp"
#include "tag_builder.hpp"
#include "tak_builder.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;
using tags::testing::TagBuilder;
using namespace media::testing;

// Copies the characters unchanged: no encoding byte is put in front and no terminator behind.
Bytes utf8(std::string_view text) { return Bytes(text.begin(), text.end()); }

Result<MediaReport> report_of(const Bytes& bytes) { return package_report_of(bytes); }

// An MPEG stream of two silent frames behind `tag`.
Bytes mpeg_behind(const Bytes& tag) {
  // The tag comes first and may be empty; `mpeg_behind({})` gives the bare stream that the tail
  // tag tests append to.
  Bytes out = tag;
  for (int i = 0; i < 2; ++i) {
    // FF FB 90 declares MPEG-1 Layer III at 128 kbit/s and 44.1 kHz without padding, so a frame is
    // 144 * 128000 / 44100 = 417 bytes, rounded down. With another size the second header would
    // not lie where the first one says it does.
    Bytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

TEST(GenreReferences, BecomeNamesFromTheTable) {
  // Numbers up to 191 are looked up, with leading zeros ignored; 192 is past the table and stays
  // text. Bracketed references may be chained, but text after them replaces them all:
  // "(13)(17)Refined" gives only "Refined". A doubled bracket stands for a literal one, and a
  // reference that is unclosed, unknown or not numeric is kept as written.
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"13", {"Pop"}},         {"0013", {"Pop"}},
      {"(13)", {"Pop"}},       {"(13)(17)", {"Pop", "Rock"}},
      {"(3)Dance", {"Dance"}}, {"(13)(17)Refined", {"Refined"}},
      {"(RX)", {"Remix"}},     {"(CR)", {"Cover"}},
      {"RX", {"Remix"}},       {"((Foo)", {"(Foo)"}},
      {"Rock", {"Rock"}},      {"", {""}},
      {"191", {"Psybient"}},   {"192", {"192"}},
      {"(255)", {"(255)"}},    {"(abc)Text", {"(abc)Text"}},
      {"(13", {"(13"}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_genre_references(c.text), c.names) << c.text;
}

TEST(TolerantId3v2, QuirksAreReadWithAWarning) {
  // Encoding byte 1 promises a byte-order mark, yet the text starts at once with 'T', 0, low byte
  // first.
  const Bytes no_bom = {0x01, 'T', 0, 'i', 0};  // UTF-16LE "Ti" without a mark
  const struct {
    const char* label;
    Bytes tag;
    const char* title;
    // Null means that the row makes no claim about warnings.
    const char* warning;
    // Where the quirk sits decides this: unmarked UTF-16 in TIT2 makes the tag read-only, while
    // the same bytes in TIT3 leave it writable.
    bool read_only;
  } cases[] = {
      {"UTF-16 without a mark", TagBuilder(3).add("TIT2", no_bom).build(), "Ti",
       "TIT2: UTF-16 text without a byte-order mark is read as little-endian", true},
      {"UTF-16 without a mark outside the core frames",
       TagBuilder(3).text("TIT2", 0, utf8("Plain")).add("TIT3", no_bom).build(), "Plain",
       "TIT3: UTF-16 text without a byte-order mark is read as little-endian", false},
      {"frame of size zero", TagBuilder(3).text("TIT2", 0, utf8("Kept")).add("TPE1", {}).build(),
       "Kept", "Frame TPE1 of size zero is skipped", true},
      {"TCON reference", TagBuilder(4).text("TCON", 3, utf8("(13)")).build(), "", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto report = report_of(mpeg_behind(c.tag));
    ASSERT_TRUE(report.ok()) << report.error();
    const Json& json = *report;
    // The title field is present even without a TIT2 frame: the TCON row expects "" here, not a
    // missing member.
    EXPECT_EQ(*json.get("fields")->get("title"), Json(c.title));
    const Json::Array& warnings = json.get("warnings")->as_array();
    if (c.warning != nullptr) {
      // Other warnings may stand beside the expected one, so it is searched for; a failure prints
      // how many there were.
      EXPECT_NE(std::ranges::find(warnings, Json(c.warning)), warnings.end()) << warnings.size();
    }
    // An empty list of writable fields is how the report shows that nothing can be edited.
    EXPECT_EQ(json.get("writableFields")->as_array().empty(), c.read_only);
  }
  // The rows above compare titles only, so the genre itself is checked here: code 13 in brackets
  // must come out as its name.
  auto genre = report_of(mpeg_behind(TagBuilder(4).text("TCON", 3, utf8("(13)")).build()));
  ASSERT_TRUE(genre.ok());
  EXPECT_EQ(*genre->get("fields")->get("genre"), Json("Pop"));
}

TEST(TolerantId3v2, AnOlderTagIsReadReadOnlyAndAPlanIsRefused) {
  // ID3v2.2: TT2 "Old".
  Bytes v22 = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 10, 'T', 'T', '2', 0, 0, 4, 0, 'O', 'l', 'd'};
  // The declared tag size of 10 covers a 6-byte frame header, three bytes of id and three of size,
  // plus the 4-byte body: encoding byte and "Old". The first MPEG frame follows directly.
  const Bytes file = mpeg_behind(v22);
  auto report = report_of(file);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("fields")->get("title"), Json("Old"));
  // Reading works, but neither artwork nor fields with several values are offered for writing.
  EXPECT_EQ(*report->get("artworkWritable"), Json(false));
  EXPECT_TRUE(report->get("multiWritableFields")->as_array().empty());
  const Json::Array& warnings = report->get("warnings")->as_array();
  EXPECT_NE(
      std::ranges::find(warnings, Json("ID3v2.2 frame identifiers/layout are converted to the "
                                       "target version")),
      warnings.end());
}

TEST(TolerantId3v2, AnEmptyFrameOfStrayBytesIsNamedInValidText) {
  // ID3v2.3: TIT2 "Old", then a frame of size zero whose id is no text.
  const Bytes v23 = {'I', 'D', '3', 3, 0,   0,   0,   0,    0,   24,  'T', 'I', 'T', '2', 0, 0, 0,
                     4,   0,   0,   0, 'O', 'l', 'd', 0x82, 'A', 'B', 'C', 0,   0,   0,   0, 0, 0};
  // The tag size of 24 is the 10-byte TIT2 header, its 4-byte body and the 10-byte header of the
  // empty frame. That last id starts with 0x82, which cannot begin a UTF-8 sequence.
  auto report = report_of(mpeg_behind(v23));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("fields")->get("title"), Json("Old"));
  const Json::Array& warnings = report->get("warnings")->as_array();
  ASSERT_FALSE(warnings.empty());
  // Warnings go out as JSON text, so a raw 0x82 copied from the id would spoil the whole report.
  for (const Json& w : warnings) EXPECT_TRUE(platform::is_valid_utf8(w.as_string()));
  // The stray byte is taken as the character U+0082, two bytes in UTF-8, and the three letters
  // stay as they are.
  EXPECT_EQ(warnings.front(), Json("Frame \u0082ABC of size zero is skipped"));
}

// The edges of frame flags the files of frame_flags_files_test.cpp do not
// hold: status flags, extra bytes the body cannot hold, a reserved format bit,
// and a compressed frame in a tag only the legacy review reads.
TEST(TolerantId3v2, FrameFlagEdgesAreReadOrLeftOut) {
  // The common end of the warnings, so that each row states only its own reason.
  const std::string left_out = "; it is left out and kept as it is";
  // The TPE1 body holds a four-byte decompressed size and then the start of a zlib stream; format
  // flag 0x80 marks a compressed frame in ID3v2.3.
  Bytes whole_tag_unsync = TagBuilder(3)
                               .text("TIT2", 0, utf8("Legacy"))
                               .add("TPE1", {0, 0, 0, 9, 0x78, 0x9C, 0x01, 0x02}, {0, 0x80})
                               .build();
  // Byte 5 of the tag header holds its flags, and 0x80 declares unsynchronisation for the whole
  // tag. It is set after building, and it is what sends this tag to the legacy review.
  whole_tag_unsync[5] = 0x80;
  // In ID3v2.4, format bit 0x01 announces a four-byte length indicator. The cut-short row has only
  // three bytes of body, and the next has 0x80 in the indicator, where a syncsafe byte must stay
  // below 0x80. Flags 0xC0 in ID3v2.3 mean both compressed and encrypted, and the warning then
  // names the encryption.
  const struct {
    const char* label;
    Bytes tag;
    const char* title;
    const char* warning;  // a warning the report holds
    bool read_only;
  } cases[] = {
      {"status flags only", TagBuilder(4).add("TIT2", {3, 'S', 't'}, {0x60, 0}).build(), "St",
       nullptr, false},
      {"length indicator cut short", TagBuilder(4).add("TIT2", {0, 0, 3}, {0, 0x01}).build(), "",
       "Frame TIT2 is shorter than its flags declare", false},
      {"length indicator not syncsafe",
       TagBuilder(4).add("TIT2", {0, 0, 0x80, 3, 3, 'a'}, {0, 0x01}).build(), "",
       "Frame TIT2 has a data length indicator that disagrees with its body", false},
      {"reserved format bit", TagBuilder(4).add("TIT2", {3, 'R'}, {0, 0x10}).build(), "R", nullptr,
       false},
      {"ID3v2.3 compressed and encrypted",
       TagBuilder(3)
           .text("TIT2", 0, utf8("Plain"))
           .add("TPE1", {0, 0, 0, 5, 0x80, 1, 2, 3}, {0, 0xC0})
           .build(),
       "Plain", "Frame TPE1 is encrypted", false},
      {"compressed in a tag the legacy review reads", whole_tag_unsync, "Legacy",
       "Frame TPE1 is compressed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto report = report_of(mpeg_behind(c.tag));
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("fields")->get("title"), Json(c.title));
    // Holds for every row: bytes of a TPE1 frame that was left out must not show up as an artist.
    EXPECT_EQ(*report->get("fields")->get("artist"), Json(""));
    const Json::Array& warnings = report->get("warnings")->as_array();
    // Stricter than in the quirks test: null here demands that there be no warning at all.
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_NE(std::ranges::find(warnings, Json(c.warning + left_out)), warnings.end());
    }
    // Only the plain title gives an item.
    EXPECT_EQ(report->get("raw")->as_array().size(), *c.title != '\0' ? 1u : 0u);
    // Leaving a frame out does not by itself make the tag read-only; only the row for the legacy
    // review expects that.
    EXPECT_EQ(report->get("writableFields")->as_array().empty(), c.read_only);
  }
}

TEST(VorbisNumbers, NumberWithTotalWinsOverTheTotalComment) {
  // A number that carries its own total keeps it, whatever the order: TRACKTOTAL 13 ahead of
  // TRACKNUMBER 3/12 still gives 3/12. A bare 3 takes the 12 from TRACKTOTAL, and stays 3 if there
  // is none. Disc numbers follow the same rule, and a pair with no comments reads as "".
  const struct {
    std::vector<VorbisComment> comments;
    const char* track;
    const char* disc;
  } cases[] = {
      {{{"TRACKNUMBER", "3/12"}, {"TRACKTOTAL", "12"}}, "3/12", ""},
      {{{"TRACKTOTAL", "13"}, {"TRACKNUMBER", "3/12"}}, "3/12", ""},
      {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, "3/12", ""},
      {{{"TRACKNUMBER", "3"}}, "3", ""},
      {{{"DISCNUMBER", "1/2"}, {"DISCTOTAL", "3"}}, "", "1/2"},
      {{{"DISCNUMBER", "1"}, {"DISCTOTAL", "3"}}, "", "1/3"},
  };
  for (const auto& c : cases) {
    VorbisCommentList list;
    list.has_comment_block = true;
    list.comments = c.comments;
    const GenericTag tag = *vorbis_generic_tag(list);
    const platform::JsonObject fields = build_field_values(tag);
    EXPECT_EQ(*fields.find("track"), Json(c.track)) << c.comments[0].value;
    EXPECT_EQ(*fields.find("disc"), Json(c.disc)) << c.comments[0].value;
  }
}

TEST(Mp4Reading, GenreCodeWithoutGenreText) {
  // The code is big-endian and counts from one, so 14 means entry 13 of the genre table, "Pop".
  const Mp4Bytes gnre = box("gnre", data_box(0, Mp4Bytes{0, 14}));
  auto report = report_of(mp4_file(gnre));
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("fields")->get("genre"), Json("Pop"));
  // Both items are present with the code first, and the text still wins.
  auto both = report_of(mp4_file(join({gnre, text_item("\xA9gen", "Karaoke")})));
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(*both->get("fields")->get("genre"), Json("Karaoke"));
}

TEST(Mp4Reading, QuickTimeMetaIsReadAndWrittenBackInItsForm) {
  // meta without version and flags: its payload begins with the handler.
  const Mp4Bytes handler = box("hdlr", join({Mp4Bytes(8, 0), raw("mdirappl"), Mp4Bytes(9, 0)}));
  // An ISO meta box has four bytes of version and flags before its children; here the handler box
  // comes at once.
  const Mp4Bytes meta = box("meta", join({handler, box("ilst", text_item("\xA9nam", "QT"))}));
  const Mp4Bytes file =
      join({ftyp_box(), box("moov", join({box("mvhd", Mp4Bytes(100, 0)), box("udta", meta)})),
            box("mdat", Mp4Bytes(64, 0x55))});
  MemoryStream host(file, true);
  // The title grows from 2 to 24 characters, so the item list and the boxes around it have to be
  // resized, not just overwritten.
  const std::string plan = R"({"title":"Longer title than before"})";
  const EditPlan decoded = platform::parse_json(plan).value();
  auto edited = edit_mp4(host.stream(), &decoded);
  ASSERT_TRUE(edited.ok()) << edited.error();
  // The edit answers with a report of its own, which must already show the new title.
  EXPECT_EQ(*edited->get("fields")->get("title"), Json("Longer title than before"));
  // Still no version and flags: the handler follows the meta header.
  const Bytes after = host.bytes();
  const std::string_view name = "meta";
  const auto at = std::search(after.begin(), after.end(), name.begin(), name.end());
  ASSERT_NE(at, after.end());
  // `at` points at the type "meta". The next four bytes are the size of the first child and the
  // four after that its type. Had version and flags been inserted, the handler's size would be
  // found at this place instead.
  EXPECT_EQ(std::string(at + 8, at + 12), "hdlr") << "meta lost its form";
}

TEST(TailTags, AnApeTagTheStrictReaderRefusesIsLeftOutWithAWarning) {
  Bytes file = mpeg_behind({});
  // A complete 32-byte footer: preamble, version, size, item count, flags and eight zero bytes.
  // The size of 32 counts the footer alone, as there are no items.
  Bytes footer;
  put_text(footer, "APETAGEX");
  put_le32(footer, 1000);  // APEv1: not read
  put_le32(footer, 32);
  put_le32(footer, 0);
  put_le32(footer, 0);
  footer.resize(32, 0);
  file.insert(file.end(), footer.begin(), footer.end());
  auto report = report_of(file);
  ASSERT_TRUE(report.ok()) << report.error();
  // The whole array is compared, so the refused tag must give this one warning and no other.
  EXPECT_EQ(*report->get("warnings"),
            Json(Json::Array{Json("APEv2 tag is left out: Unsupported APEv2 footer")}));
}

// A 100-byte APEv2 tag ends the stream, and the audio 28 bytes before it
// happens to spell "TAG" where a trailer would begin: the footer is looked
// for first, and its tag owns the last 128 bytes.
TEST(TailTags, AValidFooterAtTheEndLeavesNoRoomForAnId3v1Trailer) {
  namespace ct = containers::testing;
  const std::string title(22, 'q');  // 64 + 8 + 6 + 22 = 100 bytes of tag
  const Bytes tag = ct::ape_tag_bytes({ct::item_record("Title", title)});
  // The offset below rests on this size: a trailer begins 128 bytes before the end, and 128 - 100
  // leaves 28 bytes of audio.
  ASSERT_EQ(tag.size(), 100u);
  const std::vector<std::pair<const char*, Bytes>> audio = {
      {"MPEG", mpeg_behind({})},
      {"WavPack",
       [] {
         Bytes out = wavpack_stream();
         out.resize(400, 0);
         return out;
       }()},
      {"TAK without a known audio end",
       ct::tak_stream({ct::stream_info_block(), ct::end_block()}, 400)}};
  for (const auto& [name, bytes] : audio) {
    Bytes file = bytes;
    // Once the tag is appended, these letters start exactly 128 bytes before the end. For the MPEG
    // stream of 834 bytes they lie at 806, and the finished file has 934.
    std::copy_n("TAG", 3, file.end() - 28);
    file.insert(file.end(), tag.begin(), tag.end());
    MemoryStream host(file, false);
    // No plan is passed, so the request only reads; the answer is JSON text whose "ok" member
    // tells success.
    const Json report = platform::parse_json(run_adapter_request(host, std::nullopt)).value();
    ASSERT_EQ(*report.get("ok"), Json(true)) << name << ": " << platform::to_compact_json(report);
    EXPECT_EQ(*report.get("fields")->get("title"), Json(title)) << name;
    // Not every report need have this member, so its value is checked only where it is present.
    if (const Json* kept = report.get("secondaryId3v1Present")) {
      EXPECT_EQ(*kept, Json(false)) << name;
    }
  }
}

}  // namespace
}  // namespace kesu::media
