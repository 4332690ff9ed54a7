// Older and unusual tags written by mutagen (fixtures/make_legacy_fixtures.py),
// normalised and reviewed, checked against what mutagen read back from them:
// the committed fixtures, and a fresh set the script writes at test time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixture_files.hpp"
#include "json_reader.hpp"
#include "mutagen_frames.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"
#include "tags/legacy.hpp"
#include "whole_file.hpp"

namespace kesu::tags {
namespace {

// The rows of the v2.2 frame table that mutagen knows too: all but EQU
// (equalisation), which mutagen does not read. mutagen knows a few more (sort
// orders, iTunes frames), which the table leaves to "Z" + ID.
constexpr std::size_t V22_ROWS_MUTAGEN_KNOWS = 61;

void check_fixtures(const std::string& folder) {
  auto expected = platform::parse_json(
      platform::as_text(kesu::testing::read_whole_file(folder + "legacy_expected.json")));
  ASSERT_TRUE(expected.ok()) << expected.error();

  std::size_t agreeing = 0;
  for (const auto& [v22, v23] : expected->get("v22FrameIds")->as_object()) {
    const auto mapped = map_v22_frame_id(v22);
    if (!mapped) continue;
    EXPECT_EQ(*mapped, v23.as_string()) << v22;
    ++agreeing;
  }
  EXPECT_EQ(agreeing, V22_ROWS_MUTAGEN_KNOWS);

  const auto& fixtures = expected->get("fixtures")->as_array();
  ASSERT_EQ(fixtures.size(), 6u);
  for (const Json& fixture : fixtures) {
    const std::string name = fixture.get("file")->as_string();
    const platform::Bytes bytes = kesu::testing::read_whole_file(folder + name);
    auto parsed = parse_legacy_id3_tag(bytes);
    ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error();
    EXPECT_EQ(parsed->source_version, fixture.get("sourceVersion")->as_unsigned()) << name;
    EXPECT_EQ(parsed->source_flags, fixture.get("sourceFlags")->as_unsigned()) << name;
    EXPECT_EQ(parsed->target.size, fixture.get("size")->as_unsigned()) << name;
    EXPECT_EQ(parsed->source_bytes.size(), parsed->target.size) << name;

    const auto& frames = fixture.get("frames")->as_array();
    ASSERT_EQ(parsed->target.frames.size(), frames.size()) << name;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string label = name + " frame " + std::to_string(i);
      const Json& record = frames[i];
      const Id3Frame& frame = parsed->target.frames[i];
      EXPECT_EQ(parsed->source_frame_ids[i], record.get("sourceId")->as_string()) << label;
      if (record.get("values") != nullptr || record.get("mime") != nullptr) {
        check_frame(frame, record, label);
        continue;
      }
      // Frames mutagen keeps opaque: only where they stand and what they hold.
      EXPECT_EQ(frame.id(), record.get("id")->as_string()) << label;
      const auto& flags = record.get("flags")->as_array();
      EXPECT_EQ(frame.flags()[0], flags[0].as_unsigned()) << label;
      EXPECT_EQ(frame.flags()[1], flags[1].as_unsigned()) << label;
      EXPECT_EQ(hex(frame.body()), record.get("body")->as_string()) << label;
    }

    auto review = review_legacy_id3_tag(bytes);
    ASSERT_TRUE(review.ok()) << name << ": " << review.error();
    for (const auto& [field, value] : fixture.get("fields")->as_object())
      EXPECT_EQ(*review->get("fields")->get(field), value) << name << " " << field;
    const auto& artwork = review->get("artwork")->as_array();
    for (const Json& picture : artwork) EXPECT_EQ(*picture.get("readOnly"), Json(true)) << name;
  }
}

TEST(LegacyFixtures, CommittedFixtures) { check_fixtures(FIXTURES); }

TEST(LegacyFixtures, FreshlyWrittenByMutagen) {
  const std::string folder = kesu::testing::fresh_test_folder("kesu_legacy").string() + "/";
  const auto run = kesu::testing::run_program(
      "/usr/bin/python3", {FIXTURES + "make_legacy_fixtures.py", "--out", folder});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  check_fixtures(folder);
}

}  // namespace
}  // namespace kesu::tags
