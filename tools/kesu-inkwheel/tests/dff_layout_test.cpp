/*
 * Checks the DFF parser by building files byte by byte, serving them from an in-memory stream and
 * comparing what parse_dff returns. Helpers produce single chunks, form wraps them in the outer
 * FRM8 container, and the parse gives either a layout or a fixed error message. Problems that the
 * parser tolerates show up as warnings, and a layout with warnings is read only. A table covers
 * malformed and unusual files, while further tests cover exact offsets, size and count limits, and
 * stream calls that fail part way. The last groups call the warning, chunk building, sound id and
 * native text helpers directly. Each test builds its own bytes and streams, so tests do not depend
 * on one another's order.
 */
#include "containers/dff/dff_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_report.hpp"
#include "dff_builder.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::CallerStreamOp;
using media::testing::MemoryStream;
using platform::Json;
using tags::testing::TagBuilder;
using namespace testing;

using Texts = std::vector<std::string>;

// Gives a version 4 tag with a single title frame in encoding 3, which is UTF-8 in ID3v2.
// Different titles give different bytes, so a test with two tags can tell which one the parser
// kept.
Bytes small_tag(std::string_view title = "Song") {
  return TagBuilder(4).text("TIT2", 3, tags::testing::bytes_of(title)).build();
}

// The bytes of a file whose DST chunk holds `sub` after a 3-frame FRTE.
Bytes dst_file(const std::vector<Bytes>& sub, const std::vector<Bytes>& after = {}) {
  // Nothing is put in front of `sub`: callers supply the FRTE themselves, and that lets rows omit
  // it, repeat it or give it a bad length. Chunks in `after` become top-level chunks that follow
  // the sound.
  std::vector<Bytes> chunks = {fver(), standard_prop("DST "), dst(sub)};
  chunks.insert(chunks.end(), after.begin(), after.end());
  return form(chunks);
}

// One row of the parse table: a complete file and the outcome expected for it. A row with an error
// text must fail with exactly that text, in parse_dff and in edit_dff alike.
struct LayoutCase {
  const char* name;
  Bytes bytes;
  std::string error;  // empty: parses
  // Compared as a whole list, so the order counts, but only when `error` is empty. A row that
  // lists warnings and no error also expects the layout to be read only.
  Texts warnings;
};

// Builds the rows that the first test runs. Variants of a valid file are made first, by patching
// or appending bytes, for damage that the chunk helpers cannot express; the remaining rows are
// composed inline. A new row needs its warnings in the order the parser raises them, for example
// the duplicate DSTI warning before the mismatch warning.
std::vector<LayoutCase> layout_cases() {
  const Bytes good = dsd_file();
  Bytes bad_form_type = good;
  // The FRM8 id takes bytes 0 to 3, the size bytes 4 to 11 and the form type bytes 12 to 15, so
  // this turns "DSD " into "DSDX" and leaves the rest valid.
  bad_form_type[15] = 'X';
  Bytes garbage_tail = good;
  // Thirteen bytes: the id JUNK, an 8-byte size of 9 and one payload byte. The header can be read
  // in full, but 8 of the bytes it claims lie past the end of the file.
  garbage_tail.insert(garbage_tail.end(), {'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 9, 1});
  Bytes short_tail = good;
  // Five bytes cannot hold a 12-byte chunk header, so this tail gets a different error from the
  // JUNK tail, whose header is complete.
  short_tail.insert(short_tail.end(), {0, 0, 0, 0, 0});
  // An odd chunk at the very end whose pad byte would lie past the file.
  Bytes missing_pad = dsd_file({chunk("COMT", Bytes{1, 2, 3})});
  // COMT has 3 payload bytes and so needs a pad byte. Dropping the last byte of the file removes
  // only that pad, while the sizes in the headers stay as they were.
  missing_pad.pop_back();
  // Two of the three frames have a DSTC after them. CRC chunks are optional as a group, so a file
  // with none parses without a warning, but a partial set such as this one gives
  // WARN_DST_CRC_INCOMPLETE.
  const Bytes three_frames_no_final_crc =
      dst_file({frte(3), dstf(), dstc(), dstf(), dstc(), dstf()});
  const Bytes tag = small_tag();
  Bytes oversized_tag = tag;
  // An ID3v2 header keeps its size in bytes 6 to 9, seven bits in each, so byte 9 is the lowest
  // part. Adding 1 there raises the size by exactly one as long as the byte stays below 0x80.
  oversized_tag[9] += 1;  // declares one byte more than the chunk holds

  // Most numbers sit just past a rule. The 65-channel row has 65 * 2 = 130 sound bytes, an even
  // split, so the length cannot be what fails; 1,001 bytes do not divide by 2 channels but do by
  // 1. A DSTI entry takes 12 bytes, so 12 zero bytes are one wrong entry for one frame and 13 fit
  // no whole number of entries. Literals are split after escapes such as \x03 because a hex escape
  // would otherwise swallow following letters like "abc" as digits.
  return {
      {"15 bytes", Bytes(good.begin(), good.begin() + 15), MSG_DFF_FILE_SIZE, {}},
      {"form alone", form({}), "DFF requires one FVER chunk", {}},
      {"form type", bad_form_type, MSG_DFF_FORM, {}},
      {"plain DSD", good, "", {}},
      {"form size mismatch", form({fver(), standard_prop(), dsd()}, 10), "", {WARN_DFF_FORM_SIZE}},
      {"trailing 5 bytes", short_tail, MSG_DFF_CHUNK_EXTENT, {WARN_DFF_FORM_SIZE}},
      {"trailing non-chunk", garbage_tail, MSG_DFF_CHUNK_HEADER, {WARN_DFF_FORM_SIZE}},
      {"nonzero pad", dsd_file({chunk("COMT", Bytes{1, 2, 3}, 0x01)}), "", {WARN_DFF_PADDING}},
      {"pad beyond file", missing_pad, MSG_DFF_CHUNK_HEADER, {WARN_DFF_FORM_SIZE}},
      {"id starts with space", dsd_file({chunk(" ABC", Bytes{})}), MSG_DFF_CHUNK_HEADER, {}},
      {"id holds 0x7F",
       dsd_file({chunk("AB\x7F"
                       "C",
                       Bytes{})}),
       MSG_DFF_CHUNK_HEADER,
       {}},
      {"no FVER", form({standard_prop(), dsd()}), "DFF requires one FVER chunk", {}},
      {"two FVER",
       form({fver(), fver(), standard_prop(), dsd()}),
       "DFF requires one FVER chunk",
       {}},
      {"FVER second", form({standard_prop(), fver(), dsd()}), "", {WARN_DFF_VERSION_PLACEMENT}},
      {"FVER 1.5.0.0", form({fver(1, 5), standard_prop(), dsd()}), "", {}},
      {"FVER 1.0.0.0", form({fver(1, 0), standard_prop(), dsd()}), "", {}},
      {"FVER 1.6.0.0", form({fver(1, 6), standard_prop(), dsd()}), "", {WARN_DFF_VERSION}},
      {"FVER 2.0.0.0", form({fver(2, 0), standard_prop(), dsd()}), "", {WARN_DFF_VERSION}},
      {"FVER of 5 bytes",
       form({chunk("FVER", Bytes{1, 5, 0, 0, 0}), standard_prop(), dsd()}),
       MSG_DFF_FORMAT_VERSION,
       {}},
      {"no PROP", form({fver(), dsd()}), "DFF requires one PROP chunk", {}},
      {"PROP of type ABC ",
       form({fver(), chunk("PROP", dff_text("ABC ")), dsd()}),
       MSG_DFF_SOUND_PROPERTY,
       {}},
      {"PROP of 2 bytes",
       form({fver(), chunk("PROP", Bytes{'S', 'N'}), dsd()}),
       MSG_DFF_SOUND_PROPERTY,
       {}},
      {"no FS", form({fver(), prop({chnl(), cmpr()}), dsd()}), "DFF requires one FS   chunk", {}},
      {"no CHNL and no CMPR",
       form({fver(), prop({fs()}), dsd()}),
       "DFF requires one CHNL chunk",
       {}},
      {"no CMPR", form({fver(), prop({fs(), chnl()}), dsd()}), "DFF requires one CMPR chunk", {}},
      {"FS of 3 bytes",
       form({fver(), prop({chunk("FS  ", Bytes{0, 1, 2}), chnl(), cmpr()}), dsd()}),
       MSG_DFF_TRUNCATED_AUDIO,
       {}},
      {"sample rate 0",
       form({fver(), prop({fs(0), chnl(), cmpr()}), dsd()}),
       MSG_DFF_INVALID_AUDIO,
       {}},
      {"sample rate 50,000,001",
       form({fver(), prop({fs(50000001), chnl(), cmpr()}), dsd()}),
       MSG_DFF_INVALID_AUDIO,
       {}},
      {"65 channels",
       form({fver(), prop({fs(), chnl(65), cmpr()}), dsd(65 * 2)}),
       MSG_DFF_INVALID_AUDIO,
       {}},
      // Real files pad the 14-character name; the unpadded form reads too.
      {"CMPR name unpadded",
       form({fver(),
             prop({fs(), chnl(),
                   chunk("CMPR", dff_text("DSD \x0e"
                                          "not compressed"))}),
             dsd()}),
       "",
       {}},
      {"CMPR odd name with a pad byte",
       form({fver(),
             prop({fs(), chnl(),
                   chunk("CMPR", join({dff_text("DSD \x03"
                                                "abc"),
                                       Bytes{0}}))}),
             dsd()}),
       MSG_DFF_INVALID_AUDIO,
       {}},
      {"CMPR name count off",
       form({fver(),
             prop({fs(), chnl(),
                   chunk("CMPR", dff_text("DSD \x05"
                                          "ab"))}),
             dsd()}),
       MSG_DFF_INVALID_AUDIO,
       {}},
      {"CMPR DSD with DST data",
       form({fver(), standard_prop("DSD "), dst_sound(1)}),
       MSG_DFF_SOUND_IDENTITY,
       {}},
      {"sound of size 0",
       form({fver(), standard_prop(), chunk("DSD ", Bytes{})}),
       MSG_DFF_SOUND_IDENTITY,
       {}},
      {"two DSD chunks", dsd_file({dsd()}), MSG_DFF_SOUND_IDENTITY, {}},
      {"no sound", form({fver(), standard_prop()}), MSG_DFF_SOUND_IDENTITY, {}},
      {"PROP after sound",
       form({fver(), dsd(), standard_prop()}),
       "",
       {WARN_DFF_PROPERTY_PLACEMENT}},
      {"1,001 DSD bytes, 2 channels",
       form({fver(), standard_prop(), dsd(1001)}),
       MSG_DFF_DSD_LENGTH,
       {}},
      {"1,001 DSD bytes, 1 channel", form({fver(), standard_prop("DSD ", 1), dsd(1001)}), "", {}},
      {"DST with CRCs", form({fver(), standard_prop("DST "), dst_sound(3)}), "", {}},
      {"DST without CRCs", dst_file({frte(2), dstf(), dstf()}), "", {}},
      {"DST DSTF DSTC DSTF DSTC DSTF", three_frames_no_final_crc, "", {WARN_DST_CRC_INCOMPLETE}},
      {"DST fourth DSTF",
       dst_file({frte(3), dstf(), dstc(), dstf(), dstc(), dstf(), dstf()}),
       MSG_DST_FRAME_BOUNDS,
       {}},
      {"DST DSTC first",
       dst_file({frte(1), dstc(), dstf()}),
       "",
       {WARN_DST_CRC_ORDER, WARN_DST_CRC_INCOMPLETE}},
      {"DST DSTC of 3 bytes",
       dst_file({frte(1), dstf(), chunk("DSTC", Bytes{1, 2, 3})}),
       "",
       {WARN_DST_CRC_ORDER}},
      {"DST empty DSTF", dst_file({frte(1), chunk("DSTF", Bytes{})}), MSG_DST_FRAME_BOUNDS, {}},
      {"DST frame count short", dst_file({frte(3), dstf(), dstf()}), MSG_DST_FRAME_COUNT, {}},
      {"DST second FRTE", dst_file({frte(1), dstf(), frte(1)}), MSG_DST_DUPLICATE_INFO, {}},
      {"DST unknown local chunks",
       dst_file({frte(1), chunk("ABCD", Bytes{}), dstf(), chunk("EFGH", Bytes{})}),
       "",
       {WARN_DST_UNKNOWN_CHUNK}},
      {"DST without FRTE", dst_file({dstf()}), MSG_DST_FRAME_INFO, {}},
      {"DST FRTE of 8 bytes",
       dst_file({chunk("FRTE", Bytes(8, 0)), dstf()}),
       MSG_DST_FRAME_INFO,
       {}},
      {"DST 0 frames", dst_file({frte(0)}), MSG_DST_COUNT_RATE, {}},
      {"DST 1,000,001 frames", dst_file({frte(1000001), dstf()}), MSG_DST_COUNT_RATE, {}},
      {"DST rate 50", dst_file({frte(1, 50), dstf()}), MSG_DST_COUNT_RATE, {}},
      {"DSTI in a DSD file",
       dsd_file({chunk("DSTI", Bytes(12, 0))}),
       "",
       {WARN_DST_INDEX_UNMODELED}},
      {"DSTI of another length",
       form({fver(), standard_prop("DST "), dst_sound(1), chunk("DSTI", Bytes(13, 0))}),
       "",
       {WARN_DST_INDEX_UNMODELED}},
      {"DSTI with a wrong entry",
       form({fver(), standard_prop("DST "), dst_sound(1), chunk("DSTI", Bytes(12, 0))}),
       "",
       {WARN_DST_INDEX_MISMATCH}},
      {"two DSTI",
       form({fver(), standard_prop("DST "), dst_sound(1), chunk("DSTI", Bytes(12, 0)),
             chunk("DSTI", Bytes{})}),
       "",
       {WARN_DST_DUPLICATE_INDEX, WARN_DST_INDEX_MISMATCH}},
      {"two DIIN", dsd_file({diin({diti("A")}), diin({})}), "", {WARN_DFF_DUPLICATE_NATIVE}},
      {"two DITI",
       dsd_file({diin({diti("First"), diti("Second")})}),
       "",
       {"Duplicate native title retained read only"}},
      {"two DIAR",
       dsd_file({diin({diar("A"), diar("B")})}),
       "",
       {"Duplicate native artist retained read only"}},
      {"DITI count one short",
       dsd_file({diin({chunk("DITI", join({be_bytes(3, 4), dff_text("Song")}))})}),
       "",
       {WARN_DFF_NATIVE_TEXT}},
      {"DITI and DIAR both not ASCII",
       dsd_file(
           {diin({chunk("DITI", native_payload("\x7F")), chunk("DIAR", native_payload("\x01"))})}),
       "",
       {WARN_DFF_NATIVE_TEXT}},
      {"DITI of 3 bytes",
       dsd_file({diin({chunk("DITI", Bytes{0, 0, 0})})}),
       "",
       {MSG_DFF_NATIVE_TRUNCATED}},
      {"DITI not ASCII",
       dsd_file({diin({chunk("DITI", native_payload("Caf\xC3\xA9"))})}),
       "",
       {WARN_DFF_NATIVE_TEXT}},
      {"id3 top and ID3 in PROP",
       form({fver(), standard_prop("DSD ", 2, {id3_chunk(tag)}), dsd(), id3_chunk(tag, "id3 ")}),
       "",
       {WARN_DFF_MULTIPLE_ID3}},
      {"ID3 with zero tail", dsd_file({id3_chunk(tag, "ID3 ", Bytes(7, 0))}), "", {}},
      {"ID3 with nonzero tail",
       dsd_file({id3_chunk(tag, "ID3 ", Bytes{0, 0, 1})}),
       "",
       {WARN_DFF_ID3_TRAILING}},
      {"ID3 declared past its chunk",
       dsd_file({id3_chunk(oversized_tag)}),
       MSG_DFF_ID3_TRUNCATED,
       {}},
      {"ID3 chunk without a tag",
       dsd_file({chunk("ID3 ", dff_text("TAG1"))}),
       MSG_DFF_ID3_HEADER,
       {}},
      {"ID3 chunk of 2 bytes", dsd_file({chunk("ID3 ", dff_text("ID"))}), MSG_DFF_ID3_HEADER, {}},
      {"ID3 version 5",
       dsd_file({chunk("ID3 ", Bytes{'I', 'D', '3', 5, 0, 0, 0, 0, 0, 0})}),
       "Unsupported ID3 version/revision",
       {}},
  };
}

// Runs each row through both entry points on the same stream. edit_dff gets no edit, so it has to
// report the same error as the plain parse, or succeed without changing the file.
TEST(DffLayoutParse, EdgeCasesThroughTheEntry) {
  for (const LayoutCase& c : layout_cases()) {
    // Adds the row name to failure output. An ASSERT that fails leaves the whole test, so the rows
    // after it are not run.
    SCOPED_TRACE(c.name);
    MemoryStream host(c.bytes, false);
    const Result<DffLayout> layout = parse_dff(host.stream());
    // The stream was already moved by parse_dff, so this call also shows that the result does not
    // depend on where an earlier pass left the position.
    const Result<media::MediaReport> report = edit_dff(host.stream(), std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(layout.ok());
      EXPECT_EQ(layout.error(), c.error);
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error(), c.error);
      // Error rows stop here, and their warnings are never compared: a failed result carries a
      // message, not a layout.
      continue;
    }
    ASSERT_TRUE(layout.ok()) << layout.error();
    EXPECT_EQ(layout->warnings, c.warnings);
    EXPECT_EQ(layout->read_only, !c.warnings.empty());
    EXPECT_EQ(layout->file_length, c.bytes.size());
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("sourceReadOnly"), Json(!c.warnings.empty()));
    // Counts over both calls, so neither the parse nor the edit without changes may write to the
    // host, even for a file with warnings.
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
  }
}

// Works out each offset by hand from the sizes of the built chunks and compares it with the
// layout. The index agrees with the frames and the zero tail of the ID3 chunk is allowed, so no
// warning may appear.
TEST(DffLayoutParse, ChunkPositionsFramesAndNativeText) {
  const Bytes tag = small_tag();
  const Bytes prop_chunk = standard_prop("DST ", 2, {id3_chunk(tag, "ID3 ", {0, 0})});
  const Bytes sound = dst_sound(2);
  // The form header takes 16 bytes: 4 for the id, 8 for the size and 4 for the form type. FVER and
  // PROP follow it, and their built sizes already include any pad bytes.
  const std::uint64_t sound_offset = 16 + fver().size() + prop_chunk.size();
  // The frame data starts 12 bytes after each DSTF header: after FRTE (18
  // bytes), then after the first frame (5 bytes, pad byte) and its DSTC.
  const std::uint64_t frame0 = sound_offset + 12 + 18 + 12;
  // Frame 0 has 5 data bytes and 1 pad byte, its DSTC takes 12 + 4 = 16 bytes and the next DSTF
  // header 12, so frame 1 starts at frame0 + 34.
  const std::uint64_t frame1 = frame0 + 5 + 1 + 16 + 12;
  // Each entry is an 8-byte offset and a 4-byte length. Offsets point at the frame data, not at
  // the DSTF header, and lengths leave out the pad byte, hence 5 and not 6 for the first frame.
  const Bytes index = chunk(
      "DSTI", join({be_bytes(frame0, 8), be_bytes(5, 4), be_bytes(frame1, 8), be_bytes(6, 4)}));
  const std::vector<Bytes> chunks = {fver(),
                                     prop_chunk,
                                     sound,
                                     index,
                                     diin({diar("Art"), chunk("MARK", Bytes{9}), diti("Tit")}),
                                     chunk("COMT", Bytes{})};

  MemoryStream host(form(chunks), false);
  const Result<DffLayout> layout = parse_dff(host.stream());
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(layout->warnings.empty()) << layout->warnings.front();
  ASSERT_EQ(layout->top_chunks.size(), chunks.size());
  std::uint64_t position = 16;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(layout->top_chunks[i].chunk_offset, position);
    // A stored chunk size covers the payload alone. The extent adds the 12-byte header and the pad
    // byte of an odd payload, and so has to equal the length of the built chunk.
    EXPECT_EQ(dff_chunk_extent(layout->top_chunks[i].chunk_size), chunks[i].size());
    position += chunks[i].size();
  }
  EXPECT_EQ(layout->top_chunks[5].id(), "COMT");
  EXPECT_EQ(layout->prop_chunk, layout->top_chunks[1]);
  EXPECT_EQ(layout->dst_index, layout->top_chunks[3]);
  EXPECT_EQ(layout->native_container, layout->top_chunks[4]);
  EXPECT_EQ(layout->dst_frames, (std::vector<DstFrame>{{frame0, 5}, {frame1, 6}}));
  // DIAR comes before DITI in the file with a MARK chunk between them. Both texts must still be
  // found, and the MARK chunk must not cause a warning.
  EXPECT_EQ(layout->native_text, (DffNativeText{{"title", "Tit"}, {"artist", "Art"}}));
  ASSERT_TRUE(layout->id3_chunk.has_value());
  EXPECT_TRUE(layout->id3_in_prop);
  // Inside PROP the first 16 bytes are its 12-byte header and the 4-byte property type. FS, CHNL
  // and CMPR come next, and the ID3 chunk starts right after them.
  EXPECT_EQ(layout->id3_chunk->chunk_offset, 16 + fver().size() + 16 + fs().size() + chnl().size() +
                                                 cmpr("DST ", "DST Encoded").size());
  // The kept bytes are the chunk's whole payload, including the two zero bytes behind the tag.
  EXPECT_EQ(layout->id3_bytes, join({tag, Bytes{0, 0}}));
}

// The ID3 chunk in PROP comes first in the file, yet the top-level one must win. The different
// titles prove which bytes were kept, and having both still gives a warning.
TEST(DffLayoutParse, TopLevelId3ComesBeforeTheOneInProp) {
  const Bytes top = small_tag("Top");
  const Bytes inner = small_tag("Inner");
  MemoryStream host(
      form({fver(), standard_prop("DSD ", 2, {id3_chunk(inner)}), dsd(), id3_chunk(top, "id3 ")}),
      false);
  const Result<DffLayout> layout = parse_dff(host.stream());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_FALSE(layout->id3_in_prop);
  EXPECT_EQ(layout->id3_chunk->id(), "id3 ");
  EXPECT_EQ(layout->id3_bytes, top);
  EXPECT_EQ(layout->warnings, Texts{WARN_DFF_MULTIPLE_ID3});
}

TEST(DffLayoutParse, StreamOfExactly4GiBPassesTheSizeCheck) {
  constexpr std::uint64_t FOUR_GIB = std::uint64_t{1} << 32;
  const Bytes head = join({fver(), standard_prop()});
  // What remains of 4 GiB after the 16-byte form header, the chunks in `head` and the 12-byte DSD
  // header. Padded chunks have even lengths, so this size is even too: it needs no pad byte and
  // splits evenly over 2 channels.
  const std::uint64_t sound = FOUR_GIB - 16 - head.size() - 12;
  // The FRM8 size does not count its own id and size field, so it is the file length less 12.
  const Bytes start = join({dff_text("FRM8"), be_bytes(FOUR_GIB - 12, 8), dff_text("DSD "), head,
                            chunk_header("DSD ", sound)});
  MemoryStream host(start, false);
  host.resize(FOUR_GIB);
  const Result<DffLayout> layout = parse_dff(host.stream());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->file_length, FOUR_GIB);
  EXPECT_TRUE(layout->warnings.empty());

  // One more byte must fail with the file size message, even though the form size no longer
  // matches either.
  host.resize(FOUR_GIB + 1);
  EXPECT_EQ(parse_dff(host.stream()).error(), MSG_DFF_FILE_SIZE);
}

TEST(DffLayoutParse, PayloadsOver16MiBAreRefusedBeforeReading) {
  // A DIIN whose DITI claims 16 MiB + 1 bytes; the bytes exist (sparse zeros).
  constexpr std::uint64_t SIZE = MAX_DFF_METADATA_BYTES + 1;
  const Bytes head =
      join({dff_text("FRM8"), be_bytes(0, 8), dff_text("DSD "), fver(), standard_prop(), dsd(),
            chunk_header("DIIN", 12 + SIZE + 1), chunk_header("DITI", SIZE)});
  MemoryStream host(head, false);
  host.resize(head.size() + SIZE + 1);
  // The form size was written as 0 above because the final length was not known yet. It is filled
  // in now, and the trace is cleared so that the check below sees only the parser's own calls.
  host.put(0, join({dff_text("FRM8"), be_bytes(host.size() - 12, 8)}));
  host.clear_trace();
  EXPECT_EQ(parse_dff(host.stream()).error(), MSG_DFF_METADATA_SIZE);
  for (const auto& call : host.calls())
    if (call.op == CallerStreamOp::Read) {
      // A parser that loaded the payload before checking its size would show up as a much longer
      // read.
      EXPECT_LE(call.length_or_whence, 64u);
    }
}

TEST(DffLayoutParse, ListsHoldAtMost65536Chunks) {
  // Three real chunks plus 65,533 fillers make exactly 65,536, and plus 65,534 make one too many.
  // The literals have to move together with MAX_DFF_LIST_CHUNKS.
  for (std::size_t extra : {65536 - 3 - 0, 65536 - 3 + 1}) {
    std::vector<Bytes> chunks = {fver(), standard_prop(), dsd()};
    for (std::size_t i = 0; i < extra; ++i) chunks.push_back(chunk("FILL", Bytes{}));
    MemoryStream host(form(chunks), false);
    // Only the result matters here, so the calls made for tens of thousands of chunks need no
    // record.
    host.set_recording(false);
    const Result<DffLayout> layout = parse_dff(host.stream());
    if (chunks.size() == MAX_DFF_LIST_CHUNKS) {
      ASSERT_TRUE(layout.ok()) << layout.error();
      EXPECT_EQ(layout->top_chunks.size(), MAX_DFF_LIST_CHUNKS);
    } else {
      EXPECT_EQ(layout.error(), MSG_DFF_CHUNK_COUNT);
    }
  }
}

TEST(DffLayoutParse, DstWalkStopsAfter2000001SubChunks) {
  for (std::uint64_t count : {MAX_DST_SUB_CHUNKS, MAX_DST_SUB_CHUNKS + 1}) {
    std::vector<Bytes> sub = {frte(1), dstf(4)};
    const Bytes filler = chunk("SKIP", Bytes{});
    Bytes body = join(sub);
    body.reserve(body.size() + count * filler.size());
    // Starting at 1 adds count - 1 fillers of 12 bytes, header only. With the one DSTF that makes
    // `count` sub-chunks after the FRTE, so the limit itself passes and one more is refused.
    for (std::uint64_t i = 1; i < count; ++i) body.insert(body.end(), filler.begin(), filler.end());
    MemoryStream host(form({fver(), standard_prop("DST "), chunk("DST ", body)}), false);
    host.set_recording(false);
    const Result<DffLayout> layout = parse_dff(host.stream());
    if (count == MAX_DST_SUB_CHUNKS) {
      ASSERT_TRUE(layout.ok()) << layout.error();
      // The very many SKIP chunks leave a single entry, since a warning is added only once.
      EXPECT_EQ(layout->warnings, Texts{WARN_DST_UNKNOWN_CHUNK});
    } else {
      EXPECT_EQ(layout.error(), MSG_DST_CHUNK_COUNT);
    }
  }
}

TEST(DffLayoutWarnings, AddedOnceAndAtMost128) {
  std::vector<std::string> warnings;
  add_dff_warning(warnings, "a");
  add_dff_warning(warnings, "a");
  EXPECT_EQ(warnings, Texts{"a"});
  // With "a" already in the list, 127 places are left and w0 to w126 fill them. The later ones are
  // dropped and do not replace older entries.
  for (int i = 0; i < 200; ++i) add_dff_warning(warnings, "w" + std::to_string(i));
  ASSERT_EQ(warnings.size(), MAX_DFF_WARNINGS);
  EXPECT_EQ(warnings.back(), "w126");
}

TEST(DffLayoutChunks, BuiltChunksAndSoundIds) {
  // The size field says 3, without the pad byte, although the zero pad is part of the returned
  // bytes. An even payload such as the one for FVER gets no pad.
  EXPECT_EQ(build_dff_chunk("DITI", dff_text("abc")),
            join({dff_text("DITI"), be_bytes(3, 8), dff_text("abc"), Bytes{0}}));
  EXPECT_EQ(build_dff_chunk("FVER", Bytes{1, 5, 0, 0}), fver());
  EXPECT_EQ(build_dff_chunk("ID3 ", Bytes{}), chunk_header("ID3 ", 0));
  const struct {
    const char* id;
    bool sound;
  } ids[] = {{"DSD ", true},  {"DST ", true},  {"DSd ", false},
             {"dsd ", false}, {"DSL ", false}, {"DSD!", false}};
  // All four id bytes have to match, including letter case and the closing space.
  for (const auto& c : ids) {
    DffChunkId id;
    std::copy_n(c.id, 4, id.begin());
    EXPECT_EQ(is_dff_sound_id(id), c.sound) << c.id;
  }
}

// The payload is a 4-byte big-endian length and then the text. The rows test both ends of the
// printable range, space and tilde, and a text of 65,536 characters, which passes while one more
// is refused.
TEST(DffLayoutNativeText, DecodesPrintableAsciiOfTheStatedLength) {
  const struct {
    Bytes payload;
    std::string outcome;
  } cases[] = {
      {native_payload("Song"), "=Song"},
      {native_payload(""), "="},
      {native_payload(std::string(65536, 'x')), "=" + std::string(65536, 'x')},
      {native_payload(std::string(65537, 'x')), WARN_DFF_NATIVE_TEXT},
      {join({be_bytes(5, 4), dff_text("Song")}), WARN_DFF_NATIVE_TEXT},
      {native_payload("tab\t"), WARN_DFF_NATIVE_TEXT},
      {native_payload("~ "), "=~ "},
      {Bytes{0, 0, 0}, MSG_DFF_NATIVE_TRUNCATED},
  };
  for (const auto& c : cases) {
    const Result<std::string> text = decode_dff_native_text(c.payload);
    // The "=" in front of decoded text lets one string hold either outcome, so a valid empty text
    // ("=") cannot be mistaken for an error message.
    EXPECT_EQ(text.ok() ? "=" + *text : text.error(), c.outcome);
  }
}

// A clean run first records how many stream calls the parse makes. The parse is then repeated once
// per call and fault kind, with the fault placed at that call, so each call's error path is
// exercised.
TEST(DffLayoutStream, EveryFailingCallEndsTheParseWithItsMessage) {
  const Bytes bytes = form({fver(), standard_prop("DST ", 2, {id3_chunk(small_tag())}),
                            dst_sound(2), diin({diti("T")})});
  MemoryStream probe(bytes, false);
  ASSERT_TRUE(parse_dff(probe.stream()).ok());
  const std::size_t calls = probe.trace().size();
  const struct {
    media::testing::Fault (*make)(std::size_t);
    const char* message;
  } faults[] = {
      {media::testing::fail_at, media::MSG_STREAM_FAILED},
      {media::testing::refuse_at, media::MSG_FILL_BUFFER},
      {[](std::size_t at) { return media::testing::over_count_at(at); },
       media::MSG_INVALID_READ_COUNT},
  };
  for (const auto& fault : faults) {
    for (std::size_t at = 0; at < calls; ++at) {
      MemoryStream host(bytes, false);
      host.inject(fault.make(at));
      const Result<DffLayout> layout = parse_dff(host.stream());
      const bool read = probe.trace()[at].op == CallerStreamOp::Read;
      // Refusals and over-counts only touch reads; a spent fault elsewhere is harmless.
      if (fault.make != media::testing::fail_at && !read) {
        EXPECT_TRUE(layout.ok()) << at;
        continue;
      }
      ASSERT_FALSE(layout.ok()) << at;
      EXPECT_EQ(layout.error(), fault.message) << at;
      // Calls are numbered from 0, so a failure at index `at` leaves at + 1 calls in the trace. A
      // longer trace would mean that the parser went on using the stream after the error.
      EXPECT_EQ(host.trace().size(), at + 1) << "no call after the failing one";
    }
  }
  // A host that delivers one byte a read gives the same layout.
  MemoryStream trickle(bytes, false);
  // Short reads are legal, so the parser has to keep reading until it has all the bytes it asked
  // for.
  trickle.set_read_chunk(1);
  const Result<DffLayout> slow = parse_dff(trickle.stream());
  // Parsing the probe again adds to its trace, so this has to come after the loop that looks up
  // calls in it.
  const Result<DffLayout> fast = parse_dff(probe.stream());
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow->top_chunks, fast->top_chunks);
  EXPECT_EQ(slow->id3_bytes, fast->id3_bytes);
  EXPECT_EQ(slow->dst_frames, fast->dst_frames);
}

}  // namespace
}  // namespace kesu::containers
