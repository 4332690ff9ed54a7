// WAV and AIFF files whose chunk sizes do not match the stream, written by
// ffmpeg and sox to a pipe, cut by `head -c` inside a chunk header, or ending
// in a stray fragment (streamed_wav_files.py), through run_media_adapter;
// edits read back by mutagen and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "media/riff_reader.hpp"
#include "media_files.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using media::testing::parsed_json;
using media::testing::text_of;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/streamed_wav_files.py";
const char PREFIX[] = "kesu_streamed_wav_";
const char PLAN[] = R"({"title":"New","artist":"New Artist"})";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

std::vector<std::string> names_of_kind(const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& [name, info] : files().expected.as_object())
    if (info.get("kind")->as_string() == kind) out.push_back(name);
  EXPECT_FALSE(out.empty()) << kind;
  return out;
}

std::vector<std::string> warnings_of(const Json& report) {
  std::vector<std::string> out;
  if (const Json* list = report.get("warnings"))
    for (const Json& w : list->as_array()) out.push_back(w.as_string());
  return out;
}

bool wrote_any(const MemoryStream& host) {
  return std::ranges::any_of(host.calls(), [](const media::testing::Call& call) {
    return call.op == CallerStreamOp::Write || call.op == CallerStreamOp::SetLength;
  });
}

double number(const Json* value) {
  if (value == nullptr) return -1;
  if (value->is_float()) return value->as_float();
  if (value->is_unsigned()) return static_cast<double>(value->as_unsigned());
  return value->is_negative() ? static_cast<double>(value->as_negative()) : -1;
}

// Piped WAVs read without a warning, and an edit writes the true RIFF and
// data sizes with the new chunk: mutagen reads the tag, and both readers the
// duration of the audio, which stays byte for byte.
TEST(StreamedWavFiles, PipedWavEditsWriteTheTrueSizes) {
  for (const std::string& name : names_of_kind("piped")) {
    SCOPED_TRACE(name);
    const Bytes before = read_whole_file(files().folder / name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    ASSERT_TRUE(report.get("ok")->as_bool());
    EXPECT_EQ(warnings_of(report), std::vector<std::string>{});
    EXPECT_FALSE(report.get("writableFields")->as_array().empty());
    if (name.starts_with("ffmpeg")) {
      EXPECT_EQ(text_of(*report.get("fields"), "title"), "Piped");
    }

    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    ASSERT_TRUE(edited.get("ok")->as_bool()) << text_of(edited, "error");
    const auto path = files().folder / ("edited_" + name);
    write_whole_file(path, host.bytes());
    const Json reading = media::testing::script_reading(SCRIPT, path);
    EXPECT_EQ(text_of(reading, "title"), "New");
    EXPECT_EQ(text_of(reading, "artist"), "New Artist");
    EXPECT_NEAR(number(reading.get("duration")), 1.0, 0.01);
    EXPECT_NEAR(number(reading.get("ffprobe_duration")), 1.0, 0.01);
    EXPECT_EQ(number(reading.get("riff")), number(reading.get("length")) - 8);
    // The audio is where it was: the edited file starts with the old one,
    // sizes aside.
    const std::size_t audio = static_cast<std::size_t>(number(reading.get("data")));
    const Bytes after = host.bytes();
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.end() - static_cast<std::ptrdiff_t>(audio), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(before.size() - audio)));
  }
}

// An AIFF from a pipe also leaves its frame count unset: read, no edit.
TEST(StreamedWavFiles, PipedAiffIsReadOnly) {
  for (const std::string& name : names_of_kind("piped aiff")) {
    SCOPED_TRACE(name);
    const Bytes before = read_whole_file(files().folder / name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    ASSERT_TRUE(report.get("ok")->as_bool());
    EXPECT_EQ(warnings_of(report), std::vector<std::string>{MSG_AIFF_SIZES_UNSET});
    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    EXPECT_EQ(text_of(edited, "error"), MSG_AIFF_SIZES_UNSET);
    EXPECT_FALSE(wrote_any(host));
  }
}

// A copy cut inside a chunk header is cut short, whatever the cut length:
// the warning, read-only, and a plan refused before any write.
TEST(StreamedWavFiles, CutInsideAChunkHeaderIsCutShort) {
  for (const std::string& name : names_of_kind("cut")) {
    SCOPED_TRACE(name);
    const Bytes before = read_whole_file(files().folder / name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    ASSERT_TRUE(report.get("ok")->as_bool());
    EXPECT_EQ(warnings_of(report), std::vector<std::string>{MSG_CHUNK_PAST_END});
    EXPECT_TRUE(report.get("writableFields")->as_array().empty());
    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    EXPECT_EQ(text_of(edited, "error"), MSG_CHUNK_PAST_END);
    EXPECT_FALSE(wrote_any(host));
  }
}

// A stray fragment inside a right RIFF size: the new chunk goes before it,
// where a chunk walk finds it; the fragment's bytes stay.
TEST(StreamedWavFiles, NewChunkGoesBeforeAStrayFragment) {
  for (const std::string& name : names_of_kind("fragment")) {
    SCOPED_TRACE(name);
    const Bytes before = read_whole_file(files().folder / name);
    const auto stray = static_cast<std::size_t>(number(files().expected.get(name)->get("stray")));
    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    ASSERT_TRUE(edited.get("ok")->as_bool()) << text_of(edited, "error");
    const Bytes after = host.bytes();
    EXPECT_TRUE(std::equal(before.end() - static_cast<std::ptrdiff_t>(stray), before.end(),
                           after.end() - static_cast<std::ptrdiff_t>(stray)));
    const auto path = files().folder / ("edited_" + name);
    write_whole_file(path, after);
    const Json reading = media::testing::script_reading(SCRIPT, path);
    EXPECT_EQ(text_of(reading, "title"), "New");
    EXPECT_EQ(text_of(reading, "artist"), "New Artist");
    EXPECT_EQ(number(reading.get("riff")), number(reading.get("length")) - 8);
  }
}

}  // namespace
}  // namespace kesu::media
