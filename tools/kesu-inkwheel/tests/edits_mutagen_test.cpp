// Frames written by the lyrics edits, the chapter edits and the chapter
// repair, put into a tag the way the rewrite assembles it (kept frames byte
// for byte, then chapter frames, then lyrics frames) and read back by mutagen
// (fixtures/read_lyrics_chapters.py): it must see the planned records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tags/chapter_edits.hpp"
#include "tags/chapter_repair.hpp"
#include "tags/chapters.hpp"
#include "edit_fixtures.hpp"
#include "fixture_files.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tags/lyrics.hpp"
#include "tags/lyrics_edits.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::to_compact_json;
using testing::json;

// The tag a rewrite makes of `tag`: frames no rewrite drops, then the new
// frames of each rewrite in turn.
Bytes assemble(const Id3Tag& tag, const std::vector<const FrameRewrite*>& rewrites) {
  // The header is filled in once the frame area's length is known.
  Bytes out(ID3_HEADER_BYTES, 0);
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    bool dropped = false;
    for (const FrameRewrite* rewrite : rewrites) dropped |= rewrite->dropped.contains(i);
    if (!dropped) out.insert(out.end(), tag.frames[i].raw().begin(), tag.frames[i].raw().end());
  }
  for (const FrameRewrite* rewrite : rewrites)
    for (const RewriteFrame& frame : rewrite->frames) {
      const Bytes bytes = build_id3_frame(frame.id, frame.body, 0, tag.version);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  const auto n = static_cast<std::uint32_t>(out.size() - ID3_HEADER_BYTES);
  const std::uint8_t header[ID3_HEADER_BYTES] = {'I',
                                                 'D',
                                                 '3',
                                                 tag.version,
                                                 0,
                                                 0,
                                                 std::uint8_t((n >> 21) & 0x7F),
                                                 std::uint8_t((n >> 14) & 0x7F),
                                                 std::uint8_t((n >> 7) & 0x7F),
                                                 std::uint8_t(n & 0x7F)};
  std::copy(std::begin(header), std::end(header), out.begin());
  return out;
}

// What mutagen reads from `tag_bytes`: its lyrics and chapter records.
Json mutagen_records(const Bytes& tag_bytes) {
  const auto folder = kesu::testing::fresh_test_folder("kesu_edits_mutagen");
  const std::string path = (folder / "edited.id3").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(tag_bytes.data()),
             static_cast<std::streamsize>(tag_bytes.size()));
  const auto run = kesu::testing::run_program("/usr/bin/python3",
                                              {"-B", FIXTURES + "read_lyrics_chapters.py", path});
  std::filesystem::remove_all(folder);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return json(run.out.empty() ? "null" : run.out);
}

// A record without the members that depend on the frame's place or that the
// plan may leave out.
Json comparable(Json record) {
  if (auto* object = record.if_object()) {
    object->erase("sourceIndex");
    object->erase("readOnly");
    object->erase("subframes");
  }
  return record;
}

// The records of the new tag, in its frame order: kept ones as planned, then
// the new chapter records, then the new lyrics records.
std::vector<Json> expected_records(const Id3Tag& tag,
                                   const std::vector<const FrameRewrite*>& rewrites,
                                   const std::vector<Json>& kept, const std::vector<Json>& added) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    bool dropped = false;
    for (const FrameRewrite* rewrite : rewrites) dropped |= rewrite->dropped.contains(i);
    if (dropped) continue;
    for (const Json& record : kept)
      if (*record.get("sourceIndex") == Json(i)) out.push_back(record);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

void expect_mutagen_sees(const Bytes& bytes, const std::vector<Json>& expected,
                         const std::string& label) {
  const Json seen = mutagen_records(bytes);
  ASSERT_TRUE(seen.is_array()) << label;
  ASSERT_EQ(seen.as_array().size(), expected.size()) << label << ": " << to_compact_json(seen);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& record = seen.as_array()[i];
    // Member order is not compared: new records are planned in any order.
    EXPECT_TRUE(comparable(record) == comparable(expected[i]))
        << label << " record " << i << ": " << to_compact_json(record) << " planned "
        << to_compact_json(expected[i]);
    // A written title always comes first among the subframes.
    if (const Json* subframes = record.get("subframes");
        subframes != nullptr && *record.get("titlePresent") == Json(true)) {
      EXPECT_EQ(subframes->as_array().front(), Json("TIT2")) << label << " record " << i;
    }
  }
}

Json find_record(const Json& records, std::string_view key, std::string_view value) {
  for (const Json& record : records.as_array())
    if (const Json* member = record.get(key); member != nullptr && *member == Json(value))
      return record;
  ADD_FAILURE() << "no record with " << key << " " << value;
  return Json();
}

Id3Tag fixture_tag(const std::string& name) {
  auto tag = parse_id3v2_tag(platform::as_bytes(read_fixture(name)));
  EXPECT_TRUE(tag.ok()) << name << ": " << tag.error();
  return tag.ok() ? std::move(*tag) : Id3Tag{};
}

TEST(EditsMutagen, LyricsAndChapterEdits) {
  for (const char* name : {"lyrics_chapters_v24.id3", "lyrics_chapters_v23.id3"}) {
    const Id3Tag tag = fixture_tag(name);
    const Json lyrics = *inspect_lyrics(tag).get("records");
    const Json chapters = *inspect_chapters(tag).get("records");

    // Lyrics: the MPEG-timed record and "eng"/"" kept, "deu" removed,
    // "Karaoke" given another cue, two records added.
    const Json mpeg = find_record(lyrics, "description", "Accords");
    const Json plain = find_record(lyrics, "language", "eng");
    Json karaoke = find_record(lyrics, "description", "Karaoke");
    karaoke.as_object().find("cues")->as_array().push_back(
        json(R"({"time":1300,"text":"\u266b"})"));
    const Json new_plain = json(
        R"({"kind":"plain","language":"spa","description":"Letra \u00f1","text":"Hola\nmundo \ud83c\udfa4"})");
    const Json new_synced = json(
        R"({"kind":"synchronized","language":"XXX","description":"","readOnly":false,)"
        R"("timestampFormat":2,"contentType":8,"cues":[{"time":0,"text":""},{"time":0,"text":"a"},)"
        R"({"time":4294967295,"text":"\u00e9nd"}]})");
    Json lyric_edits = Json::array();
    for (const Json& record : {mpeg, karaoke, plain, new_plain, new_synced})
      lyric_edits.as_array().push_back(record);
    // Content type 8 is out of reach of a version-3 tag.
    if (tag.version == 3) lyric_edits.as_array().back().as_object().set("contentType", Json(6));
    auto lyrics_rewrite = apply_lyrics_edits(tag, lyric_edits);
    ASSERT_TRUE(lyrics_rewrite.ok()) << name << ": " << lyrics_rewrite.error();

    // Chapters: the long title of the chapter with opaque subframes changed,
    // the "part" TOC removed, a chapter added to the top-level TOC.
    Json verse = find_record(chapters, "elementId", "ch\u00e92");
    verse.as_object().set("title", Json("Verse \u00e9 two"));
    Json toc = find_record(chapters, "elementId", "toc");
    toc.as_object().find("children")->as_array().push_back(Json("ch4"));
    toc.as_object().set("ordered", Json(false));
    const Json outro = json(
        R"({"kind":"chapter","elementId":"ch4","startTime":12000,"endTime":15000,)"
        R"("startOffset":null,"endOffset":null,"title":"Outro","titlePresent":true,"extraFrames":""})");
    const Json intro = find_record(chapters, "elementId", "ch1");
    const Json ch3 = find_record(chapters, "elementId", "ch3");
    Json chapter_edits = Json::array();
    for (const Json& record : {intro, outro, verse, ch3, toc})
      chapter_edits.as_array().push_back(record);
    auto chapters_rewrite = apply_chapter_edits(tag, chapter_edits);
    ASSERT_TRUE(chapters_rewrite.ok()) << name << ": " << chapters_rewrite.error();
    EXPECT_EQ(chapters_rewrite->frames.size(), 3u) << name;

    const std::vector<const FrameRewrite*> rewrites = {&*chapters_rewrite, &*lyrics_rewrite};
    const std::vector<Json> expected =
        expected_records(tag, rewrites, {mpeg, plain, intro, ch3},
                         {outro, verse, toc, karaoke, new_plain, lyric_edits.as_array().back()});
    expect_mutagen_sees(assemble(tag, rewrites), expected, name);
  }
}

TEST(EditsMutagen, ContentsRebuild) {
  for (const char* name : {"lyrics_chapters_v24.id3", "lyrics_chapters_v23.id3"}) {
    const Id3Tag tag = fixture_tag(name);
    const Json lyrics = *inspect_lyrics(tag).get("records");
    const Json chapters = *inspect_chapters(tag).get("records");
    auto target = compute_chapter_repair(chapters.as_array(), json("[]"), true);
    ASSERT_TRUE(target.ok()) << name << ": " << target.error();
    const Json& approved = *target->get("records");

    platform::JsonObject plan;
    plan.set("source", chapters);
    plan.set("remove", Json::array());
    plan.set("rebuildContents", Json(true));
    plan.set("reviewed", Json(true));
    auto rewrite = apply_chapter_repair(Json(std::move(plan)), tag, approved);
    ASSERT_TRUE(rewrite.ok()) << name << ": " << rewrite.error();

    std::vector<Json> kept(lyrics.as_array().begin(), lyrics.as_array().end());
    std::vector<Json> added;
    for (const Json& record : approved.as_array()) {
      if (record.get("sourceIndex") != nullptr)
        kept.push_back(record);
      else
        added.push_back(record);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(*added[0].get("children"), json(R"(["ch1","ch\u00e92","ch3"])"));
    expect_mutagen_sees(assemble(tag, {&*rewrite}), expected_records(tag, {&*rewrite}, kept, added),
                        name);
  }
}

}  // namespace
}  // namespace kesu::tags
