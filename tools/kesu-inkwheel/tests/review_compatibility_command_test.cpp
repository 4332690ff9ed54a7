// The compatibility command on an MP3 file: a version-2.4 tag with a recording
// date, credits and a chapter, taken to version 2.3 first with an open plan,
// then with the plan that settles its choices. The file is only read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "review/compatibility_command.hpp"
#include "review/compatibility_plan.hpp"
#include "scratch_dir.hpp"
#include "tag_builder.hpp"
#include "whole_file.hpp"

namespace kesu::review {
namespace {

namespace fs = std::filesystem;
using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;
using tags::testing::bytes_of;
using tags::testing::cat;
using tags::testing::ScratchDir;
using tags::testing::TagBuilder;

// A parse error fails the test but does not stop it; the caller goes on with a default value.
Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

std::string compact(const Json& value) { return platform::to_compact_json(value); }

// A version-2.4 tag: title, a date with seconds, credits and one chapter; then
// two MPEG-1 Layer III frame headers with silence, standing in for the audio.
Bytes mp3_file() {
  // The chapter runs from 0 to 0x3E8 = 1000 ms, with both byte offsets set to 0xFF as unused. Its
  // body is 4 + 8 + 8 bytes plus a 16-byte title subframe, 36 in all, which the PRIV size checked
  // below depends on.
  const Bytes chapter = cat({bytes_of("ch1\0"), Bytes{0, 0, 0, 0, 0, 0, 0x03, 0xE8}, Bytes(8, 0xFF),
                             tags::testing::frame("TIT2", bytes_of("\3Intro"), 4)});
  const Bytes tag = TagBuilder(4)
                        .text("TIT2", 3, bytes_of("Song"))
                        .text("TDRC", 3, bytes_of("2004-07-15T21:05:33"))
                        .text("TIPL", 3, bytes_of("producer\0X\0mix\0Y"))
                        .add("CHAP", chapter)
                        .build();
  Bytes audio;
  for (int i = 0; i < 2; ++i) {
    // The header says 128 kbit/s at 44.1 kHz without padding, which gives a frame of 417 bytes:
    // four of header and 413 of silence.
    const Bytes frame = cat({Bytes{0xFF, 0xFB, 0x90, 0x64}, Bytes(413, 0)});
    audio.insert(audio.end(), frame.begin(), frame.end());
  }
  return cat({tag, audio});
}

// What the entry does before the plan: the leading tag of the file, parsed.
tags::Id3Tag leading_tag(const fs::path& path) {
  const Bytes bytes = read_whole_file(path);
  // The tag size is read first so that the parser gets the tag alone and not the audio after it.
  auto size = tags::read_id3v2_tag_size(bytes);
  EXPECT_TRUE(size.ok());
  auto tag = tags::parse_id3v2_tag(ByteSpan(bytes).first(*size));
  EXPECT_TRUE(tag.ok()) << tag.error();
  return *tag;
}

TEST(ReviewCompatibilityCommand, ChoicesThenSettledPlanOnAnMp3) {
  ScratchDir dir("kesu_compat");
  ASSERT_FALSE(dir.path().empty());
  const fs::path file = dir.path() / "song.mp3";
  const Bytes original = mp3_file();
  write_whole_file(file, original);
  // Taken after the file is written and before the first run, so a later write by the command
  // would show in the comparison at the end.
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  auto open = run_compatibility_command(leading_tag(file), json(R"({"version": 3})"));
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(*open->get("ready"), Json(false));
  // Title and credits convert without a question, which leaves the date at frame 1 and the chapter
  // at frame 3.
  EXPECT_EQ(open->get("issueCount")->as_unsigned(), 2u);
  const auto& issues = open->get("issues")->as_array();
  EXPECT_EQ(issues[0].get("frame")->as_string(), "TDRC");
  EXPECT_EQ(issues[0].get("reason")->as_string(),
            "ID3v2.3 cannot retain this timestamp's complete precision");
  EXPECT_EQ(compact(*issues[0].get("choices")), R"(["archive","drop","reduce"])");
  EXPECT_EQ(issues[1].get("frame")->as_string(), "CHAP");
  EXPECT_EQ(issues[1].get("reason")->as_string(),
            "Frame has no supported representation in the target version");
  EXPECT_EQ(compact(*issues[1].get("choices")), R"(["archive","drop"])");
  // While an issue is open there is no converted tag to describe.
  EXPECT_TRUE(open->get("target")->is_null());

  // Resolutions are keyed by the frame's index in the source tag, not by its place in the issue
  // list: the chapter is the second issue but has key 3.
  const Json settled_plan =
      json(R"({"version": 3, "resolutions": {"1": "reduce", "3": "archive"}})");
  auto settled = run_compatibility_command(leading_tag(file), settled_plan);
  ASSERT_TRUE(settled.ok()) << settled.error();
  EXPECT_EQ(*settled->get("ready"), Json(true));
  const Json& target = *settled->get("target");
  // Sizes are body bytes. UTF-16 text takes an encoding byte, a two-byte mark and two bytes per
  // character, so "Song" is 1 + 2 + 8 = 11. The credits have 13 characters and three separators, 1
  // + 2 + 32 = 35. The archive is 37 prefix bytes, one version byte and the 46-byte chapter frame,
  // 84.
  EXPECT_EQ(compact(*target.get("raw")),
            R"([{"key":"TIT2","bytes":11,"flags":[0,0]},{"key":"TYER","bytes":11,"flags":[0,0]},)"
            R"({"key":"TDAT","bytes":11,"flags":[0,0]},{"key":"TIME","bytes":11,"flags":[0,0]},)"
            R"({"key":"IPLS","bytes":35,"flags":[0,0]},{"key":"PRIV","bytes":84,"flags":[0,0]}])");
  EXPECT_EQ(target.get("fields")->get("title")->as_string(), "Song");
  EXPECT_EQ(target.get("fields")->get("year")->as_string(), "2004");
  // The chapter now sits inside the PRIV frame, where the inspection does not list it as a
  // chapter.
  EXPECT_EQ(compact(*target.get("chapters")), "[]");
  EXPECT_EQ(target.get("chaptersVersion")->as_unsigned(), 3u);
  EXPECT_EQ(settled->get("archives")->as_unsigned(), 1u);

  // Back to version 2.4 the archived chapter asks for review instead of returning.
  auto converted = apply_compatibility_plan(leading_tag(file), settled_plan.as_object());
  ASSERT_TRUE(converted.ok());
  auto parsed = tags::parse_id3v2_tag(converted->tag_bytes);
  ASSERT_TRUE(parsed.ok());
  // The archive's version byte matches the target here, so only the kind of frame inside holds it
  // back. The date frames and credits raise no issue on the way back.
  auto back = run_compatibility_command(*parsed, json(R"({"version": 4})"));
  ASSERT_TRUE(back.ok());
  const auto& back_issues = back->get("issues")->as_array();
  ASSERT_EQ(back_issues.size(), 1u);
  EXPECT_EQ(back_issues[0].get("reason")->as_string(),
            "Chapter archive restoration requires explicit timing, offset and TOC review");

  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(read_whole_file(file), original);
  // Equal content alone would not reveal a rewrite with the same bytes, so the modification time
  // is compared down to the nanosecond.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(ReviewCompatibilityCommand, PlanMustBeAnObject) {
  // Each text is valid JSON, so the refusal comes from the command and not from the parser. An
  // empty tag is enough because the plan is what gets refused.
  for (const char* plan : {"[]", "3", "\"version\"", "null"}) {
    auto result = run_compatibility_command(tags::Id3Tag{}, json(plan));
    ASSERT_FALSE(result.ok()) << plan;
    EXPECT_EQ(result.error(), "Plan must be a JSON object");
  }
  // An object with a bad value gets the message of the plan check, passed on unchanged.
  auto plan_error = run_compatibility_command(tags::Id3Tag{}, json(R"({"version": 2})"));
  ASSERT_FALSE(plan_error.ok());
  EXPECT_EQ(plan_error.error(), "Choose ID3v2.3 or ID3v2.4");
}

}  // namespace
}  // namespace kesu::review
