// MP3 files whose leading ID3v2 tag only the legacy review reads and that
// hold a frame of size zero (legacy_id3_files.py): whole-tag
// unsynchronisation in ID3v2.2 and ID3v2.3, an ID3v2.4 footer, and an
// ID3v2.2 tag flagged unsynchronised whose bytes never were. Read through
// run_media_adapter and compared with mutagen's reading; plans refused
// before any write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_writer.hpp"
#include "media_files.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;

using media::testing::MemoryStream;
using media::testing::parsed_json;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/legacy_id3_files.py";
const char PREFIX[] = "kesu_legacy_id3_";
const char READ_ONLY[] = "ID3v2 tag is read-only until it is converted: ";
const char LEGACY_READ[] = "ID3v2 tag is read through the legacy review: ";
const char HEADER_FLAGS[] = "ID3 header flags are unsupported; original file was preserved";
const char WHOLE_UNSYNC[] = "Whole-tag unsynchronization is decoded before frame parsing";
const char V22_LAYOUT[] = "ID3v2.2 frame identifiers/layout are converted to the target version";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

const Json& mutagen_of(const std::string& name) {
  return kesu::testing::expected_member(files().expected, name);
}

Json request(const Bytes& bytes, const std::optional<std::string>& plan, Bytes* after = nullptr) {
  return media::testing::adapter_report(bytes, plan, after);
}

struct Case {
  const char* file;
  // The report's warnings, in order: the empty frame first, then the
  // ordinary parser's refusal, then the review's notes.
  std::vector<std::string> warnings;
  // Why a plan is refused, after READ_ONLY.
  std::string reason;
};

const Case CASES[] = {
    {"unsync_v23.mp3",
     {"Frame TALB of size zero is skipped", std::string(LEGACY_READ) + HEADER_FLAGS, WHOLE_UNSYNC},
     WHOLE_UNSYNC},
    {"unsync_v22.mp3",
     {"Frame TAL of size zero is skipped", std::string(LEGACY_READ) + "Unsupported ID3 version",
      V22_LAYOUT, WHOLE_UNSYNC},
     V22_LAYOUT},
    {"footer_v24.mp3",
     {"Frame TALB of size zero is skipped", std::string(LEGACY_READ) + HEADER_FLAGS,
      "Matching v2.4 footer is removed from the ordinary target"},
     "Matching v2.4 footer is removed from the ordinary target"},
};

TEST(LegacyId3Files, EmptyFramesAreDroppedAndTheTagIsReadThroughTheLegacyReview) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.file);
    const Json& want = mutagen_of(c.file);
    const Json report = request(read_whole_file(files().folder / c.file), std::nullopt);
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    for (const char* field : {"title", "artist", "album"})
      EXPECT_EQ(*report.get("fields")->get(field), *want.get(field)) << field;
    Json::Array warnings;
    for (const std::string& text : c.warnings) warnings.emplace_back(text);
    EXPECT_EQ(*report.get("warnings"), Json(warnings));
    EXPECT_EQ(*report.get("writableFields"), Json::array());
    EXPECT_EQ(*report.get("artworkWritable"), Json(false));
  }
}

TEST(LegacyId3Files, PlansAreRefusedBeforeAnyWrite) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.file);
    const Bytes before = read_whole_file(files().folder / c.file);
    for (const char* plan : {R"({"title":"Edited"})", "{}"}) {
      SCOPED_TRACE(plan);
      Bytes after;
      const Json report = request(before, std::string(plan), &after);
      EXPECT_EQ(*report.get("ok"), Json(false));
      EXPECT_EQ(*report.get("error"), Json(READ_ONLY + c.reason));
      EXPECT_EQ(after, before);
    }
  }
}

// mutagen reads past an unsynchronisation flag the bytes do not honour; the
// review's reason is what the request says, for an inspection and a plan.
TEST(LegacyId3Files, AFlagTheBytesBreakFailsWithTheReviewsReason) {
  const Json& want = mutagen_of("bad_unsync_v22.mp3");
  EXPECT_EQ(*want.get("title"), Json("Bad Title"));
  const Bytes before = read_whole_file(files().folder / "bad_unsync_v22.mp3");
  for (const std::optional<std::string>& plan :
       {std::optional<std::string>(), std::optional<std::string>(R"({"title":"Edited"})")}) {
    Bytes after;
    const Json report = request(before, plan, &after);
    EXPECT_EQ(*report.get("ok"), Json(false));
    EXPECT_EQ(*report.get("error"), Json("Unescaped synchronization in flagged ID3 data"));
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace kesu::media
