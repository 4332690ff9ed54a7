// Rewritten tags put in front of a few MPEG audio frames and read back by two
// independent readers, mutagen (fixtures/read_rewritten_tag.py) and ffprobe:
// both must see the planned fields, multiple values, custom items, pictures,
// lyrics and chapters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base64.hpp"
#include "edit_fixtures.hpp"
#include "fixture_files.hpp"
#include "json_writer.hpp"
#include "tags/rich.hpp"
#include "tags/rich_rewrite.hpp"
#include "tags/rich_values.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::JsonObject;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::chap;
using testing::ctoc;
using testing::json;
using testing::TagBuilder;

// Real PNGs of 1 x 1 and 2 x 2 grey pixels, so that ffprobe decodes them.
const Bytes PNG_1 = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                     0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                     0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
                     0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x68, 0x68, 0x00,
                     0x00, 0x03, 0x04, 0x01, 0x81, 0x4B, 0xD3, 0xD2, 0x10, 0x00, 0x00, 0x00,
                     0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
const Bytes PNG_2 = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                     0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                     0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00,
                     0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x68, 0x00, 0x03, 0x06,
                     0x08, 0x05, 0x00, 0x2A, 0x0E, 0x06, 0x01, 0x15, 0x9E, 0x42, 0xD7, 0x00,
                     0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A silent MPEG-1 Layer III frame: 128 kbit/s, 44.1 kHz, 417 bytes.
Bytes mpeg_frames() {
  // A frame of this kind takes 144 * 128000 / 44100 = 417.9 bytes, cut to 417. With exactly that
  // length each following header starts where a reader looks for it.
  Bytes frame = {0xFF, 0xFB, 0x90, 0x00};
  frame.resize(417, 0);
  return cat({frame, frame, frame});
}

// The leading zero is the encoding byte for Latin-1, so the result is a complete text frame body.
Bytes latin1(std::string_view text) { return cat({Bytes{0}, bytes_of(text)}); }

// Frames: TIT2, TALB, TXXX KEEP, APIC front cover, USLT, CHAP ch1 with a
// title, CTOC toc of ch1, PRIV.
Id3Tag source_tag(std::uint8_t version) {
  TagBuilder builder(version);
  builder.add("TIT2", latin1("Old"))
      .add("TALB", latin1("Album"))
      .add("TXXX", cat({Bytes{0}, bytes_of("KEEP"), Bytes{0}, bytes_of("k")}))
      .add("APIC", cat({latin1("image/png"), Bytes{0, 3}, bytes_of("Cover"), Bytes{0}, PNG_2}))
      .add("USLT", cat({Bytes{0}, bytes_of("eng"), Bytes{0}, bytes_of("old words")}))
      .add("CHAP", chap("ch1", 0, 1000, testing::NO_OFFSET, testing::NO_OFFSET,
                        testing::frame("TIT2", latin1("First"), version)))
      .add("CTOC", ctoc("toc", 3, {"ch1"}))
      .add("PRIV", cat({bytes_of("owner"), Bytes{0, 1, 2, 3}}));
  return testing::parse(builder);
}

// Changes every kind of content; version 3 takes single values only.
Json plan_for(const Id3Tag& tag) {
  // Existing pictures, lyrics and chapters are taken from the inspection and then altered, so that
  // the records which stay unchanged are recognised as the frames they came from.
  const TagInspection inspection = inspect_id3_tag(tag);
  const bool v4 = tag.version == 4;
  JsonObject plan;
  plan.set("title", Json("New title"));
  plan.set("year", Json("2024"));
  plan.set("comment", Json("Note"));
  plan.set("catalog", Json("CAT-1"));
  if (v4) {
    // Lists of two values go into the version 4 plan alone. Version 3 gets a plain "artist" string
    // and a custom list of one value.
    plan.set("__values", json(R"({"artist":["A","B"]})"));
    plan.set("__custom", json(R"({"MOOD":["calm","warm"]})"));
  } else {
    plan.set("artist", Json("A"));
    plan.set("__custom", json(R"({"MOOD":["calm"]})"));
  }
  // A picture record with its own base64 data and no reference to a source frame describes a new
  // picture.
  JsonObject back;
  back.set("mime", Json("image/png"));
  back.set("type", Json(4));
  back.set("description", Json("Back"));
  back.set("data", Json(platform::encode_base64(PNG_1)));
  // The first entry is the inspection's record of the front cover, unchanged, so that picture is
  // kept. The back cover is added after it.
  plan.set("__artwork",
           Json(Json::Array{inspection.get("artwork")->as_array()[0], Json(std::move(back))}));
  Json lyrics = *inspection.get("lyrics");
  // Just the text changes; language and description stay as they were inspected, and
  // planned_frames() expects them again as "eng" and "".
  lyrics.as_array()[0].as_object().set("text", Json("new words"));
  plan.set("__lyrics", std::move(lyrics));
  Json chapters = *inspection.get("chapters");
  // Record 0 is ch1 and record 1 is the table of contents, in the order of the source frames. The
  // new ch2 must be listed here as well as added below.
  chapters.as_array()[1].as_object().set("children", json(R"(["ch1","ch2"])"));
  chapters.as_array().push_back(
      json(R"({"kind":"chapter","elementId":"ch2","startTime":1000,"endTime":2000,)"
           R"("startOffset":null,"endOffset":null,"title":"Second","titlePresent":true,)"
           R"("extraFrames":""})"));
  plan.set("__chapters", std::move(chapters));
  return Json(std::move(plan));
}

// What mutagen must read: the kept frames, then fields, custom items,
// pictures, chapter frames and lyrics, as the plan gives them.
Json planned_frames(std::uint8_t version) {
  const bool v4 = version == 4;
  // The unchanged ch1 stays among the kept frames in its old place, ahead of PRIV. TIT2 was
  // edited, so it moves behind them although it came first in the source.
  std::string frames =
      R"([{"id":"TALB","values":["Album"]},{"id":"TXXX","description":"KEEP","values":["k"]},)"
      R"({"id":"CHAP","elementId":"ch1","startTime":0,"endTime":1000,"title":"First"},)"
      R"({"id":"PRIV"},{"id":"TIT2","values":["New title"]},)";
  // The same year is written as TDRC in version 4 and as TYER in version 3.
  frames += v4 ? R"({"id":"TDRC","values":["2024"]},)" : R"({"id":"TYER","values":["2024"]},)";
  frames += R"({"id":"COMM","language":"eng","description":"","values":["Note"]},)"
            R"({"id":"TXXX","description":"CATALOGNUMBER","values":["CAT-1"]},)";
  // The artist follows CATALOGNUMBER here because the plan sets it after "catalog", in both
  // versions. MOOD comes from the custom items and so stands after the fields.
  frames += v4 ? R"({"id":"TPE1","values":["A","B"]},)"
                 R"({"id":"TXXX","description":"MOOD","values":["calm","warm"]},)"
               : R"({"id":"TPE1","values":["A"]},)"
                 R"({"id":"TXXX","description":"MOOD","values":["calm"]},)";
  frames += R"({"id":"APIC","mime":"image/png","type":3,"description":"Cover","data":")" +
            platform::encode_base64(PNG_2) +
            R"("},{"id":"APIC","mime":"image/png","type":4,"description":"Back","data":")" +
            platform::encode_base64(PNG_1) + R"("},)";
  // The table of contents gained a child, so its frame is written anew, together with the new ch2
  // and in the order of the chapter records. The lyrics come last.
  frames += R"({"id":"CTOC","elementId":"toc","children":["ch1","ch2"]},)"
            R"({"id":"CHAP","elementId":"ch2","startTime":1000,"endTime":2000,"title":"Second"},)"
            R"({"id":"USLT","language":"eng","description":"","text":"new words"}])";
  return json(frames);
}

// The parsed output of both programs for one file. A member is JSON null when its program printed
// nothing.
struct Readings {
  Json mutagen;
  Json ffprobe;
};

// Writes the file to a scratch folder, runs both readers on it and parses what they print. A
// failing program is reported through EXPECT, so the other one's result is still returned.
Readings read_back(const Bytes& file) {
  const auto folder = kesu::testing::fresh_test_folder("kesu_rich_rewrite_readers");
  const std::string path = (folder / "song.mp3").string();
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the programs open the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const auto mutagen = kesu::testing::run_program("/usr/bin/python3",
                                                  {"-B", FIXTURES + "read_rewritten_tag.py", path});
  const auto ffprobe = kesu::testing::run_program(
      "/usr/bin/ffprobe",
      {"-v", "error", "-of", "json", "-show_format", "-show_chapters", "-show_streams", path});
  // The folder can go before the checks, since the programs have finished and their output is
  // already in memory.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(mutagen.exit_code, 0) << mutagen.err;
  EXPECT_EQ(ffprobe.exit_code, 0) << ffprobe.err;
  // Empty output is replaced by "null", which parses; the is_object() assertions of the test then
  // stop with the version in their label.
  return {json(mutagen.out.empty() ? "null" : mutagen.out),
          json(ffprobe.out.empty() ? "null" : ffprobe.out)};
}

// Accepts a null object and a member that is absent or not a string. Each of these yields
// "(missing)", so a comparison fails with readable text instead of following a null pointer.
std::string member_text(const Json* object, std::string_view key) {
  const Json* value = object != nullptr ? object->get(key) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : "(missing)";
}

TEST(RichRewriteReaders, MutagenAndFfprobeSeeThePlan) {
  for (std::uint8_t version : {4, 3}) {
    const std::string label = "v2." + std::to_string(version);
    const Id3Tag tag = source_tag(version);
    auto rewritten = apply_id3_edits(tag, plan_for(tag).as_object());
    ASSERT_TRUE(rewritten.ok()) << label << ": " << rewritten.error();
    // The tag goes in front of the audio, where ID3v2 readers look for it, and the three MPEG
    // frames follow directly.
    const Readings seen = read_back(cat({*rewritten, mpeg_frames()}));

    ASSERT_TRUE(seen.mutagen.is_object()) << label;
    EXPECT_EQ(*seen.mutagen.get("mpeg"), Json(true)) << label;
    EXPECT_EQ(*seen.mutagen.get("version"), Json(version)) << label;
    const Json planned = planned_frames(version);
    const Json::Array& frames = seen.mutagen.get("frames")->as_array();
    // The sizes must match before the loop, which uses one index for both arrays.
    ASSERT_EQ(frames.size(), planned.as_array().size())
        << label << ": " << to_compact_json(*seen.mutagen.get("frames"));
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(frames[i], planned.as_array()[i])
          << label << " frame " << i << ": " << to_compact_json(frames[i]) << " planned "
          << to_compact_json(planned.as_array()[i]);

    // ffprobe shows the first of several values.
    ASSERT_TRUE(seen.ffprobe.is_object()) << label;
    // This may be null when the file shows no tags; member_text() takes that and reports each key
    // as missing.
    const Json* tags = seen.ffprobe.get("format")->get("tags");
    // User texts appear under their own descriptions, such as MOOD and KEEP, and the lyrics under
    // a key that includes their language. The same list serves both versions, because the artist's
    // first value is "A" in each.
    const std::pair<const char*, const char*> expected_tags[] = {
        {"title", "New title"}, {"album", "Album"},  {"artist", "A"},
        {"date", "2024"},       {"comment", "Note"}, {"CATALOGNUMBER", "CAT-1"},
        {"MOOD", "calm"},       {"KEEP", "k"},       {"lyrics-eng", "new words"},
    };
    for (const auto& [key, value] : expected_tags)
      EXPECT_EQ(member_text(tags, key), value) << label << " " << key;

    const Json::Array& chapters = seen.ffprobe.get("chapters")->as_array();
    ASSERT_EQ(chapters.size(), 2u) << label;
    EXPECT_EQ(member_text(chapters[0].get("tags"), "title"), "First") << label;
    // The plan counts milliseconds and ffprobe prints seconds: 1000 becomes "1.000000", which is
    // both the end of ch1 and the start of ch2.
    EXPECT_EQ(member_text(&chapters[0], "end_time"), "1.000000") << label;
    EXPECT_EQ(member_text(chapters[1].get("tags"), "title"), "Second") << label;
    EXPECT_EQ(member_text(&chapters[1], "start_time"), "1.000000") << label;

    // ffprobe lists attached pictures as video streams, with the picture's description as title.
    // The audio stream is skipped by its codec type.
    std::vector<std::string> pictures;
    for (const Json& stream : seen.ffprobe.get("streams")->as_array())
      if (member_text(&stream, "codec_type") == "video")
        pictures.push_back(member_text(stream.get("tags"), "title") + "/" +
                           member_text(&stream, "codec_name"));
    EXPECT_EQ(pictures, (std::vector<std::string>{"Cover/png", "Back/png"})) << label;
  }
}

}  // namespace
}  // namespace kesu::tags
