// The DSDIFF editor end to end on the in-memory host: plan checks, native
// text policies, the changed chunks, moved offsets, staged writes, readback
// and host faults.
#include "containers/dff/dff_edit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_report.hpp"
#include "dff_builder.hpp"
#include "json_reader.hpp"
#include "tags/rich_rewrite.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::CallerStreamOp;
using namespace media::testing;
using media::testing::MemoryStream;
using platform::Json;
using tags::testing::TagBuilder;
using namespace testing;

// An offset field with this value holds no position, so it must stay as it is when the sound data
// moves.
constexpr std::uint32_t NO_OFFSET = 0xFFFFFFFF;

Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

// An empty artist leaves TPE1 out altogether instead of adding a frame without text.
Bytes text_tag(std::string_view title, std::string_view artist = "") {
  TagBuilder builder(4);
  builder.text("TIT2", 3, tags::testing::bytes_of(title));
  if (!artist.empty()) builder.text("TPE1", 3, tags::testing::bytes_of(artist));
  return builder.build();
}

// Times are fixed at 0 and 1000, as these tests vary just the byte offsets.
Bytes chap(std::string_view id, std::uint32_t start_offset, std::uint32_t end_offset) {
  return join({dff_text(id), Bytes{0}, be_bytes(0, 4), be_bytes(1000, 4), be_bytes(start_offset, 4),
               be_bytes(end_offset, 4)});
}

// The offsets have a fixed width, so the tag is equally long whatever they are. A file built with
// dummy offsets therefore has the same layout as the final one.
Bytes chapter_tag(std::string_view title, std::uint32_t start_offset, std::uint32_t end_offset) {
  TagBuilder builder(4);
  builder.text("TIT2", 3, tags::testing::bytes_of(title));
  builder.add("CHAP", chap("c1", start_offset, end_offset));
  return builder.build();
}

// Parses a file that is expected to be valid. The result stays usable after the stream is gone; on
// failure the expectation is recorded and an empty layout returned.
DffLayout layout_of(const Bytes& file) {
  MemoryStream host(file, false);
  Result<DffLayout> layout = parse_dff(host.stream());
  EXPECT_TRUE(layout.ok()) << (layout.ok() ? "" : layout.error());
  return layout.ok() ? std::move(*layout) : DffLayout{};
}

// Gives the first match as a copy, so the layout passed in may be a temporary. Callers that
// dereference the result at once rely on the chunk being there.
std::optional<DffChunk> top_chunk(const DffLayout& layout, std::string_view id) {
  for (const DffChunk& chunk : layout.top_chunks)
    if (chunk.id() == id) return chunk;
  return std::nullopt;
}

// The extent covers the 12-byte header, the payload and the pad byte, so the result compares
// directly with what the builder functions return. A DITI chunk for "S" is 12 + 5 + 1 = 18 bytes.
Bytes chunk_bytes(const Bytes& file, const DffChunk& chunk) {
  const auto begin = file.begin() + static_cast<std::ptrdiff_t>(chunk.chunk_offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(dff_chunk_extent(chunk.chunk_size)));
}

// Takes the first sound chunk and skips its 12 header bytes, 4 of ID and 8 of size. The pad byte
// is left out, and a file without sound data gives an empty result.
Bytes sound_payload(const Bytes& file) {
  const DffLayout layout = layout_of(file);
  for (const DffChunk& chunk : layout.top_chunks) {
    if (!is_dff_sound_id(chunk.chunk_id)) continue;
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(chunk.chunk_offset + 12);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(chunk.chunk_size));
  }
  return {};
}

std::string field(const Json& report, std::string_view name) {
  const Json* value = report.get("fields") ? report.get("fields")->get(name) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : "<none>";
}

// Runs a plan that must succeed: the result is the report of the stream as
// left, the sound data is unchanged and the form size matches the length.
Bytes edit_ok(const Bytes& file, const Json& plan, Json* report_out = nullptr) {
  MemoryStream host(file, true);
  const Result<media::MediaReport> report = edit_dff(host.stream(), plan);
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error());
  if (!report.ok()) return {};
  const Bytes out = host.bytes();
  // The result is parsed afresh from its bytes on a second stream, so nothing the editor remembers
  // can hide a difference.
  MemoryStream again(out, false);
  const Result<DffLayout> layout = parse_dff(again.stream());
  EXPECT_TRUE(layout.ok());
  if (!layout.ok()) return out;
  EXPECT_TRUE(layout->warnings.empty());
  // The editor's report must equal one built from that fresh parse.
  EXPECT_EQ(*report, *build_dff_report(*layout));
  EXPECT_EQ(sound_payload(out), sound_payload(file));
  // Reached just when both the edit and the new parse worked; otherwise the caller's Json keeps
  // its old value.
  if (report_out != nullptr) *report_out = *report;
  return out;
}

// For plans that must fail before anything is touched: no write, no length change, and the same
// bytes afterwards. An unexpected success comes back as "<ok>", which matches none of the expected
// messages.
std::string edit_error(const Bytes& file, const Json& plan, bool writable = true) {
  MemoryStream host(file, writable);
  const Result<media::MediaReport> report = edit_dff(host.stream(), plan);
  EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
  EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
  EXPECT_TRUE(host.holds(file));
  return report.ok() ? "<ok>" : report.error();
}

TEST(DffEditPlan, MessagesComeBeforeAnyWrite) {
  // Native title and tag title both exist here, so a new title concerns both under the default
  // policy.
  const Bytes file = dsd_file({diin({diti("T")}), id3_chunk(text_tag("T"))});
  // The three COMT bytes are followed by a pad byte of 1 instead of 0. A changing plan on this
  // file is answered with the read-only message, while one that changes nothing still passes in
  // the next test.
  const Bytes read_only = dsd_file({chunk("COMT", Bytes{1, 2, 3}, 1), id3_chunk(text_tag("T"))});
  // DITI holds one ASCII text, so "Nouvé" and a pair of titles are refused under the default
  // policy. The same "Nouvé" is accepted with "preserve", which leaves DITI alone; the policy
  // table further down has that row.
  const struct {
    Bytes file;
    const char* plan;
    std::string error;
  } cases[] = {
      {file, "[1]", "Edits must be an object"},
      {file, R"({"__dff":1})", MSG_DFF_POLICY_OBJECT},
      {file, R"({"__dff":{"native":"sync","x":1}})", MSG_DFF_POLICY_KEY},
      {file, R"({"__dff":{}})", MSG_DFF_POLICY_KEY},
      {file, R"({"__dff":{"mode":"sync"}})", MSG_DFF_POLICY_KEY},
      {file, R"({"__dff":{"native":1}})", MSG_DFF_POLICY_ACTION},
      {file, R"({"__dff":{"native":"SYNC"}})", MSG_DFF_POLICY_NATIVE},
      {file, R"({"__lyrics":{}})", MSG_DFF_LYRICS_ARRAY},
      {file, R"({"__custom":[]})", MSG_DFF_VALUE_OBJECTS},
      {file, R"({"__values":"a"})", MSG_DFF_VALUE_OBJECTS},
      {file, R"({"__values":{"comment":["a"]}})", MSG_DFF_VALUE_FIELD},
      {file, R"({"__values":{"title":"a"}})", "Values must be an array"},
      {file, R"({"__custom":{" X":["a"]}})",
       "Custom names must contain 1–128 characters without surrounding spaces or control "
       "characters"},
      {file, R"({"__chapters":{}})", MSG_DFF_CHAPTERS_ARRAY},
      {file, R"({"nonsense":"a"})", MSG_DFF_FIELD},
      {file, R"({"title":5})", MSG_DFF_FIELD},
      // Every member is checked even after a change was found.
      {file, R"({"title":"New","album":1})", MSG_DFF_FIELD},
      {file, R"({"title":"Nouvé"})", MSG_DFF_NATIVE_ASCII},
      {read_only, R"({"title":"U"})", MSG_DFF_READ_ONLY},
      // The working plan moves its last member into the place of "__dff".
      {file, R"({"__dff":{"native":"preserve"},"title":"A","album":7})", MSG_DFF_FIELD},
      {file, R"({"__values":{"title":["A","B"]}})", MSG_DFF_NATIVE_ASCII},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_error(c.file, json(c.plan)), c.error) << c.plan;
}

TEST(DffEditPlan, PlansThatChangeNothingWriteNothing) {
  // DITI says T and the tag says S. Asking for title S therefore changes nothing: the tag is what
  // the plan is compared with, and the differing native text alone causes no write.
  const Bytes with_id3 = dsd_file({diin({diti("T")}), id3_chunk(text_tag("S"))});
  const Bytes read_only = dsd_file({chunk("COMT", Bytes{1, 2, 3}, 1), id3_chunk(text_tag("T"))});
  // DIIN holds neither title nor artist, so "remove" finds nothing to take out and the chunk
  // stays.
  const Bytes diin_other = dsd_file({diin({chunk("MARK", Bytes{1, 2})})});
  const struct {
    Bytes file;
    const char* plan;
  } cases[] = {
      {with_id3, "{}"},
      {with_id3, R"({"title":"S"})"},
      {with_id3, R"({"__values":{"title":["S"]}})"},
      {read_only, R"({"title":"T","album":""})"},
      {diin_other, R"({"__dff":{"native":"remove"}})"},
      {dsd_file(), R"({"__dff":{"native":"remove"}})"},
      // Native text that already equals the tag needs no explicit sync.
      {dsd_file({diin({diti("S")}), id3_chunk(text_tag("S"))}), R"({"__dff":{"native":"sync"}})"},
  };
  for (const auto& c : cases) {
    MemoryStream host(c.file, true);
    MemoryStream plain(c.file, false);
    const Result<media::MediaReport> report = edit_dff(host.stream(), json(c.plan));
    ASSERT_TRUE(report.ok()) << c.plan << ": " << report.error();
    // The baseline is a call without a plan on a stream that cannot be written, so an edit without
    // effect must report just what plain reading does.
    EXPECT_EQ(*report, *edit_dff(plain.stream(), std::nullopt)) << c.plan;
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u) << c.plan;
    EXPECT_TRUE(host.holds(c.file));
  }
}

// The native text policies, each checked against the exact file expected.
TEST(DffEditNativeText, PoliciesGiveTheExpectedFile) {
  const Bytes s_tag = text_tag("S");
  const Bytes marker = chunk("MARK", Bytes{9, 8, 7});
  // Without an ID3 chunk, title and artist edits stay in DIIN and create no tag. "ABC" takes 4
  // count bytes and 3 of text, so DITI gets a pad byte and grows from 18 to 20 bytes in all. DIIN
  // goes away once its last sub-chunk is cleared, but a remaining artist keeps it.
  const struct {
    const char* name;
    Bytes file;
    const char* plan;
    Bytes expected;
  } cases[] = {
      {"a 3-character title: 7 payload bytes and a pad", dsd_file({diin({diti("T")})}),
       R"({"title":"ABC"})", dsd_file({diin({diti("ABC")})})},
      {"a cleared only title deletes DIIN", dsd_file({diin({diti("T")})}), R"({"title":""})",
       dsd_file()},
      {"a cleared title keeps the artist", dsd_file({diin({diti("T"), diar("A")})}),
       R"({"title":""})", dsd_file({diin({diar("A")})})},
      {"a new artist lands after the last sub-chunk", dsd_file({diin({diti("T"), marker})}),
       R"({"artist":"B"})", dsd_file({diin({diti("T"), marker, diar("B")})})},
      {"explicit sync alone rewrites DIIN only", dsd_file({diin({diti("T")}), id3_chunk(s_tag)}),
       R"({"__dff":{"native":"sync"}})", dsd_file({diin({diti("S")}), id3_chunk(s_tag)})},
      {"preserve with a Unicode title leaves DITI",
       dsd_file({diin({diti("T")}), id3_chunk(s_tag)}),
       R"({"__dff":{"native":"preserve"},"title":"Nouvé"})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = edit_ok(c.file, json(c.plan));
    // A row without an expected file still gets the checks made inside edit_ok.
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

// The texts differ on purpose. An album edit touches neither title nor artist, so DITI keeps T;
// asking for "sync" by name brings it to the tag's S.
TEST(DffEditNativeText, DefaultSyncLeavesDiinWhenTitleAndArtistStay) {
  const Bytes file = dsd_file({diin({diti("T")}), id3_chunk(text_tag("S"))});
  Json report;
  const Bytes out = edit_ok(file, json(R"({"album":"Al"})"), &report);
  EXPECT_EQ(chunk_bytes(out, *top_chunk(layout_of(out), "DIIN")), diin({diti("T")}));
  EXPECT_EQ(field(report, "album"), "Al");
  EXPECT_EQ(field(report, "title"), "S");
  // Explicit sync with the same plan copies the tag's title.
  const Bytes synced = edit_ok(file, json(R"({"album":"Al","__dff":{"native":"sync"}})"));
  EXPECT_EQ(chunk_bytes(synced, *top_chunk(layout_of(synced), "DIIN")), diin({diti("S")}));
}

TEST(DffEditNativeText, PoliciesWithoutId3Chunk) {
  const Bytes marker = chunk("MARK", Bytes{9, 8, 7});
  const Bytes file = dsd_file({diin({diti("T"), marker, diar("A")})});
  // DIIN has no place for an album, so the last row needs a new tag, and the native title and
  // artist are carried into it. "remove" moves both texts as well, and MARK alone keeps DIIN. With
  // "preserve" the new title goes to the tag while DITI still says T, and the report shows the
  // tag's value.
  const struct {
    const char* plan;
    Bytes diin_after;  // empty: no DIIN chunk
    bool id3;
    std::string title, artist, tag_type;
  } cases[] = {
      {R"({"title":"N"})", diin({diti("N"), marker, diar("A")}), false, "N", "A", "DffNative"},
      {R"({"__dff":{"native":"remove"}})", diin({marker}), true, "T", "A", "Id3v2"},
      {R"({"__dff":{"native":"preserve"},"title":"N"})", diin({diti("T"), marker, diar("A")}), true,
       "N", "A", "Id3v2"},
      {R"({"album":"Al"})", diin({diti("T"), marker, diar("A")}), true, "T", "A", "Id3v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    Json report;
    const Bytes out = edit_ok(file, json(c.plan), &report);
    const DffLayout layout = layout_of(out);
    EXPECT_EQ(chunk_bytes(out, *top_chunk(layout, "DIIN")), c.diin_after);
    EXPECT_EQ(layout.id3_chunk.has_value(), c.id3);
    EXPECT_EQ(field(report, "title"), c.title);
    EXPECT_EQ(field(report, "artist"), c.artist);
    // Tells where the reported fields come from: native text while there is no ID3 chunk, the tag
    // as soon as there is one.
    EXPECT_EQ(*report.get("tagType"), Json(c.tag_type));
  }
}

TEST(DffEditNativeText, NoDiinNeverCreatesNativeText) {
  // Without a DIIN chunk the three policies come to the same result.
  for (const char* policy : {"sync", "preserve", "remove"}) {
    const std::string plan = std::string(R"({"title":"A","__dff":{"native":")") + policy + "\"}}";
    const Bytes file = dsd_file();
    const Bytes out = edit_ok(file, json(plan));
    const DffLayout layout = layout_of(out);
    EXPECT_FALSE(top_chunk(layout, "DIIN").has_value()) << policy;
    // The new chunk is appended: the form size becomes L + chunk - 12.
    ASSERT_TRUE(layout.id3_chunk.has_value());
    EXPECT_EQ(layout.id3_chunk->chunk_offset, file.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(file.size())).size(),
              file.size());
    // The form size leaves out its own 12 header bytes. The file before the edit has 194 bytes and
    // a form size of 182.
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 12), be_bytes(out.size() - 12, 8));
    // Bytes 4 to 11 hold the form size and must change; from byte 12 on the old content stays.
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + static_cast<std::ptrdiff_t>(file.size())),
              Bytes(file.begin() + 12, file.end()));
  }
}

TEST(DffEditWrite, Id3InPropRewritesTheWholePropChunk) {
  // The tag is the last chunk inside PROP, which stands before the sound data. When it grows, the
  // PROP size and the position of the sound change with it.
  const Bytes file = form({fver(), standard_prop("DSD ", 2, {id3_chunk(text_tag("T"))}), dsd()});
  Json report;
  const Bytes out = edit_ok(file, json(R"({"title":"Longer title"})"), &report);
  EXPECT_EQ(field(report, "title"), "Longer title");
  const DffLayout before = layout_of(file);
  const DffLayout after = layout_of(out);
  EXPECT_TRUE(after.id3_in_prop);
  EXPECT_GT(after.prop_chunk.chunk_size, before.prop_chunk.chunk_size);
  // FS, CHNL and CMPR come before the tag and are kept byte for byte.
  const auto from = static_cast<std::ptrdiff_t>(before.prop_chunk.chunk_offset + 12);
  const auto to = static_cast<std::ptrdiff_t>(before.id3_chunk->chunk_offset);
  EXPECT_EQ(Bytes(out.begin() + from, out.begin() + to),
            Bytes(file.begin() + from, file.begin() + to));
  // What precedes the tag keeps its length, so the tag starts where it did and grows toward the
  // end.
  EXPECT_EQ(after.id3_chunk->chunk_offset, before.id3_chunk->chunk_offset);
}

TEST(DffEditWrite, Id3AfterSoundGrowsAlone) {
  const Bytes tag = chapter_tag("T", 0, 0);
  // Built only to learn where the sound lies, since the chapter needs a real offset into it. The
  // sound chunk starts at 118 and its payload at 130, so the chapter points to 131.
  const Bytes probe = dsd_file({id3_chunk(tag)});
  const DffChunk sound = *top_chunk(layout_of(probe), "DSD ");
  const auto start = static_cast<std::uint32_t>(sound.chunk_offset + 12);
  const Bytes file = dsd_file({id3_chunk(chapter_tag("T", start + 1, NO_OFFSET))});
  const Bytes out = edit_ok(file, json(R"({"title":"T1234567890"})"));
  // The title goes from 1 to 11 characters. Growth by an even number leaves the padding as it was,
  // so the file grows by exactly 10.
  EXPECT_EQ(out.size(), file.size() + 10);
  const Bytes head(file.begin() + 12, file.begin() + static_cast<std::ptrdiff_t>(
                                                         layout_of(file).id3_chunk->chunk_offset));
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 12 + static_cast<std::ptrdiff_t>(head.size())),
            head);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 12), be_bytes(out.size() - 12, 8));
}

// DIIN before the sound data grows by 2: chapter offsets and the DST index
// move by 2, the ID3 chunk is rewritten although its frames stay.
TEST(DffEditWrite, DiinGrowthMovesChapterOffsetsAndDstIndex) {
  const std::vector<Bytes> head = {fver(), standard_prop("DST "), diin({diti("AB")}), dst_sound(3)};
  std::vector<Bytes> probe_chunks = head;
  // The positions are read before the index and the tag exist. Both are appended behind the sound,
  // so adding them does not shift what was measured.
  const DffLayout probe = layout_of(form(probe_chunks));
  const DffChunk sound = *top_chunk(probe, "DST ");
  const auto payload = static_cast<std::uint32_t>(sound.chunk_offset + 12);
  // One past the last payload byte, and still accepted as the end offset of a chapter.
  const auto payload_end = static_cast<std::uint32_t>(payload + sound.chunk_size);
  Bytes index;
  // An index entry is an 8-byte frame offset and a 4-byte frame size, both big-endian.
  for (const DstFrame& frame : probe.dst_frames)
    index = join({index, be_bytes(frame.frame_offset, 8), be_bytes(frame.frame_size, 4)});
  std::vector<Bytes> chunks = head;
  chunks.push_back(chunk("DSTI", index));
  TagBuilder builder(4);
  builder.text("TIT2", 3, tags::testing::bytes_of("AB"));
  builder.add("CHAP", chap("c1", payload, payload_end));
  builder.add("CHAP", chap("c2", NO_OFFSET, payload + 4));
  chunks.push_back(id3_chunk(builder.build()));
  const Bytes file = form(chunks);
  const DffLayout before = layout_of(file);
  // Confirms that the starting file, index included, is in order; otherwise the checks after the
  // edit would say little.
  ASSERT_TRUE(before.warnings.empty());

  Json report;
  // Two more characters take the DITI payload from 6 to 8 bytes, which is the 2 in the checks
  // below.
  const Bytes out = edit_ok(file, json(R"({"title":"ABCD"})"), &report);
  const DffLayout after = layout_of(out);
  ASSERT_EQ(after.dst_frames.size(), before.dst_frames.size());
  for (std::size_t i = 0; i < after.dst_frames.size(); ++i)
    EXPECT_EQ(after.dst_frames[i].frame_offset, before.dst_frames[i].frame_offset + 2);
  Bytes moved_index;
  for (const DstFrame& frame : before.dst_frames)
    moved_index =
        join({moved_index, be_bytes(frame.frame_offset + 2, 8), be_bytes(frame.frame_size, 4)});
  EXPECT_EQ(chunk_bytes(out, *after.dst_index), chunk("DSTI", moved_index));
  const Result<tags::Id3Tag> tag = tags::parse_id3v2_tag(after.id3_bytes);
  ASSERT_TRUE(tag.ok());
  // Joins the CHAP bodies in tag order, so their order is checked along with their content. The
  // missing offset stays all ones, and payload + 4 becomes payload + 6.
  Bytes expected_chaps;
  for (const tags::Id3Frame& frame : tag->frames)
    if (frame.id() == "CHAP")
      expected_chaps = join({expected_chaps, Bytes(frame.body().begin(), frame.body().end())});
  EXPECT_EQ(expected_chaps,
            join({chap("c1", payload + 2, payload_end + 2), chap("c2", NO_OFFSET, payload + 6)}));
  EXPECT_EQ(field(report, "title"), "ABCD");
}

TEST(DffEditWrite, ChapterOffsetOutsideSoundFailsBeforeAnyWrite) {
  // Offset 5 lies in the file header, in front of the sound. The longer title moves the sound, so
  // chapter offsets have to move too, and this one cannot be placed.
  const Bytes with_chapter = form({fver(), standard_prop(), diin({diti("AB")}), dsd(),
                                   id3_chunk(chapter_tag("AB", 5, NO_OFFSET))});
  EXPECT_EQ(edit_error(with_chapter, json(R"({"title":"ABCD"})")),
            "DFF chapter byte offset lies outside sound payload");
}

// A span of exactly 16 MiB is written; a larger one fails before any write.
// Spans are whole chunks, so their lengths are even: 16 MiB + 2 is the next.
TEST(DffEditWrite, SpanBudget) {
  const Bytes tag = text_tag("T");
  const Result<tags::Id3Tag> parsed = tags::parse_id3v2_tag(tag);
  // The same edit is applied here in advance to learn the size of the new tag, which the length of
  // the tail depends on.
  const Result<Bytes> rewritten =
      tags::apply_id3_edits(*parsed, json(R"({"title":"U"})").as_object());
  ASSERT_TRUE(rewritten.ok());
  // Header, new tag and the zero bytes kept after it then add up to exactly the limit: 12 +
  // rewritten size + tail = 16 MiB.
  const std::uint64_t tail = MAX_DFF_METADATA_BYTES - 12 - rewritten->size();
  for (const std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{2}}) {
    const Bytes file = dsd_file({id3_chunk(tag, "ID3 ", Bytes(tail + extra, 0))});
    SCOPED_TRACE(extra);
    if (extra == 0) {
      const Bytes out = edit_ok(file, json(R"({"title":"U"})"));
      EXPECT_EQ(dff_chunk_extent(layout_of(out).id3_chunk->chunk_size), MAX_DFF_METADATA_BYTES);
    } else {
      EXPECT_EQ(edit_error(file, json(R"({"title":"U"})")), MSG_DFF_SPAN_BUDGET);
    }
  }
}

TEST(DffEditWrite, RelocationRule) {
  // An edit gives a start, an old length and a new length. It shifts offsets from its old end
  // onward: 119 is inside the first span and stays, while 120 moves by 5. The second edit is a
  // pure insertion, so its end equals its start and 300 moves by 5 + 10 to 315.
  const std::vector<DffEdit> edits = {{100, 20, 25}, {300, 0, 10}};
  const struct {
    std::uint64_t offset, expected;
  } cases[] = {{99, 99}, {100, 100}, {119, 119}, {120, 125}, {299, 304}, {300, 315}, {301, 316}};
  for (const auto& c : cases) EXPECT_EQ(*relocate_dff_offset(edits, c.offset), c.expected);
  // Growth by 10 may land exactly on the maximum file size; one byte further is an error, not a
  // wrapped or cut value.
  const std::vector<DffEdit> grow = {{0, 0, 10}};
  EXPECT_EQ(*relocate_dff_offset(grow, MAX_DFF_FILE_BYTES - 10), MAX_DFF_FILE_BYTES);
  EXPECT_EQ(relocate_dff_offset(grow, MAX_DFF_FILE_BYTES - 9).error(), MSG_DFF_RELOCATED_BOUNDS);
  DffChunk sound;
  // At 200 the sound lies behind the first edit and moves by 5. At 50 it lies in front of both
  // edits and stays.
  sound.chunk_offset = 200;
  EXPECT_TRUE(sound_payload_moves(std::vector<DffChunk>{sound}, edits));
  EXPECT_TRUE(sound_payload_moves(std::vector<DffChunk>{sound}, grow));
  sound.chunk_offset = 50;
  EXPECT_FALSE(sound_payload_moves(std::vector<DffChunk>{sound}, edits));
}

TEST(DffEditWrite, CorruptReadbackFails) {
  const Bytes file = dsd_file({diin({diti("T")})});
  MemoryStream host(file, true);
  host.inject(corrupt_at(0).on(CallerStreamOp::Write));
  const Result<media::MediaReport> report = edit_dff(host.stream(), json(R"({"title":"ABC"})"));
  ASSERT_FALSE(report.ok());
  // The chunk was written, the form size not yet: the host must not keep it.
  EXPECT_EQ(report.error(), "Exact staged span readback failed; the stream is damaged");
}

// Every call of a writing edit, faulted in every way: a success must leave
// exactly the bytes of the clean run.
TEST(DffEditFaults, NoFaultIsReportedAsSuccess) {
  // The title concerns native text and the album needs a new tag, so the plan involves DIIN and an
  // added ID3 chunk in one run.
  const Bytes file = dsd_file({diin({diti("T"), diar("A")})});
  const Json plan = json(R"({"title":"New title","album":"Al"})");
  MemoryStream clean(file, true);
  ASSERT_TRUE(edit_dff(clean.stream(), plan).ok());
  const Bytes expected = clean.bytes();
  // The clean run sets how many calls there are to fault, so the loop follows the editor if its
  // sequence of calls changes.
  const std::size_t calls = clean.calls().size();
  for (std::size_t at = 0; at < calls; ++at) {
    for (const Fault& fault : {fail_at(at), cancel_at(at), short_at(at, 1), over_count_at(at),
                               refuse_at(at), corrupt_at(at)}) {
      // Each fault needs a fresh stream, as a failed edit may leave the previous one half written.
      MemoryStream host(file, true);
      host.inject(fault);
      const Result<media::MediaReport> report = edit_dff(host.stream(), plan);
      // Success is allowed, but then the bytes must be complete. After a failure just a message is
      // required, whatever the stream holds by then.
      if (report.ok()) {
        EXPECT_TRUE(host.holds(expected)) << at << " kind " << static_cast<int>(fault.kind);
      } else {
        EXPECT_FALSE(report.error().empty());
      }
    }
  }
}

}  // namespace
}  // namespace kesu::containers
