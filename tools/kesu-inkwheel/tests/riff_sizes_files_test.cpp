// WAV and AIFF files whose RIFF or FORM size disagrees with the chunks in
// the stream (riff_sizes_files.py) through run_media_adapter: chunks behind
// the size are read as ffprobe and exiftool read them, and make the tags read
// only with a warning that names the size, so an edit never leaves a second
// tag behind the size; a sweep of the size of an ffmpeg WAV and AIFF, read
// and edited, against one table of answers; edits read back by mutagen and
// exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using media::testing::parsed_json;
using media::testing::text_of;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/riff_sizes_files.py";
const char PREFIX[] = "kesu_riff_sizes_";
const char PLAN[] = R"({"title":"New"})";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

std::uint64_t number_of(const Json& value, const char* key) {
  const Json* member = value.get(key);
  return member != nullptr && member->is_unsigned() ? member->as_unsigned() : 0;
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

// The warning of a file whose chunks run past its container size.
std::string past_size_warning(const std::string& name, const Json& info) {
  return std::string("Chunks run past the ") + (name.ends_with(".wav") ? "RIFF" : "FORM") +
         " size of " + std::to_string(number_of(info, "size")) + " bytes; the tags are read only";
}

// What the script reads of the files at `paths`, by path.
Json readings_of(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {SCRIPT, "read"};
  args.insert(args.end(), paths.begin(), paths.end());
  const auto run = kesu::testing::run_program("/usr/bin/python3", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return parsed_json(run.out);
}

// A chunk appended behind the size, or a format chunk behind a size of 8:
// read, with the values ffprobe (WAV) and exiftool read, read only with the
// size named, and a plan refused before any write.
TEST(RiffSizesFiles, ChunksPastTheSizeAreReadAndTheTagsReadOnly) {
  const std::map<std::string, std::string> titles = {{"list_past_size.wav", "Old Title"},
                                                     {"id3_past_size.wav", "Old Title"},
                                                     {"id3_past_size.aiff", "Old Title"},
                                                     {"format_past_size.wav", ""}};
  for (const auto& [name, title] : titles) {
    SCOPED_TRACE(name);
    const Json& info = kesu::testing::expected_member(files().expected, name);
    const Bytes before = kesu::testing::read_whole_file(files().folder / name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    ASSERT_TRUE(report.get("ok")->as_bool()) << text_of(report, "error");
    EXPECT_EQ(text_of(report, "format"), name.ends_with(".wav") ? "Wav" : "Aiff");
    const Json& fields = *report.get("fields");
    EXPECT_EQ(text_of(fields, "title"), title);
    EXPECT_EQ(text_of(fields, "title"), text_of(info, "exiftool_title"));
    EXPECT_EQ(text_of(fields, "artist"), text_of(info, "exiftool_artist"));
    if (name.ends_with(".wav")) {
      EXPECT_EQ(text_of(fields, "title"), text_of(info, "ffprobe_title"));
      EXPECT_EQ(text_of(fields, "artist"), text_of(info, "ffprobe_artist"));
    }
    // The file is not cut: the independent readers read its format.
    EXPECT_EQ(number_of(info, "mutagen_rate"), 8000u);
    EXPECT_EQ(number_of(info, "ffprobe_rate"), 8000u);
    const std::string warning = past_size_warning(name, info);
    EXPECT_EQ(warnings_of(report), std::vector<std::string>{warning});
    EXPECT_TRUE(report.get("writableFields")->as_array().empty());

    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    EXPECT_EQ(text_of(edited, "error"), warning);
    EXPECT_FALSE(wrote_any(host));
  }
}

// Where the container size of one ffmpeg WAV (fmt, LIST, data) and one
// ffmpeg AIFF (NAME, COMM, SSND, ID3) is set: read only where chunks stand
// behind it; otherwise an edit whose result mutagen and exiftool read.
TEST(RiffSizesFiles, SweepOfTheContainerSize) {
  enum class Answer { ReadOnly, TrueSizeAfterEdit, SizeKeptByEdit };
  struct Row {
    const char* source;
    const char* size;
    Answer answer;
  };
  const Row rows[] = {
      {"wav", "4", Answer::ReadOnly},
      {"wav", "8", Answer::ReadOnly},
      {"wav", "format end - 1", Answer::ReadOnly},
      {"wav", "format end", Answer::ReadOnly},
      {"wav", "inside the next chunk", Answer::ReadOnly},
      {"wav", "true", Answer::TrueSizeAfterEdit},
      // The data chunk reaches over the size to the stream's end.
      {"wav", "true - 100", Answer::TrueSizeAfterEdit},
      {"wav", "true + 100", Answer::TrueSizeAfterEdit},
      {"wav", "0", Answer::TrueSizeAfterEdit},
      {"wav", "0xFFFFFFFF", Answer::TrueSizeAfterEdit},
      {"aiff", "4", Answer::ReadOnly},
      {"aiff", "8", Answer::ReadOnly},
      {"aiff", "format end - 1", Answer::ReadOnly},
      {"aiff", "format end", Answer::ReadOnly},
      {"aiff", "inside the next chunk", Answer::ReadOnly},
      {"aiff", "true", Answer::TrueSizeAfterEdit},
      // The ID3 chunk stands behind a size inside SSND.
      {"aiff", "true - 100", Answer::ReadOnly},
      // The ID3 chunk is rewritten in place; the size stays as it was.
      {"aiff", "true + 100", Answer::SizeKeptByEdit},
      {"aiff", "0", Answer::SizeKeptByEdit},
      {"aiff", "0xFFFFFFFF", Answer::SizeKeptByEdit},
  };
  std::size_t seen = 0;
  std::vector<std::string> edited_paths;
  std::map<std::string, Answer> answers;
  for (const auto& [name, described] : files().expected.as_object()) {
    const Json& info = described;  // a lambda below takes it
    if (text_of(info, "kind") != "sweep") continue;
    ++seen;
    SCOPED_TRACE(name);
    const auto row = std::ranges::find_if(rows, [&](const Row& r) {
      return text_of(info, "source") == r.source && text_of(info, "case") == r.size;
    });
    ASSERT_NE(row, std::end(rows));
    const Bytes before = kesu::testing::read_whole_file(files().folder / name);
    MemoryStream inspected(before, false);
    const Json report = parsed_json(media::testing::run_adapter_request(inspected, std::nullopt));
    ASSERT_TRUE(report.get("ok")->as_bool()) << text_of(report, "error");
    const Json& fields = *report.get("fields");
    EXPECT_EQ(text_of(fields, "title"), "Sweep");
    EXPECT_EQ(text_of(fields, "artist"), "Sweeper");
    EXPECT_EQ(text_of(fields, "title"), text_of(info, "exiftool_title"));
    if (name.ends_with(".wav")) {
      EXPECT_EQ(text_of(fields, "title"), text_of(info, "ffprobe_title"));
    }
    const bool read_only = row->answer == Answer::ReadOnly;
    const std::string warning = past_size_warning(name, info);
    EXPECT_EQ(warnings_of(report),
              read_only ? std::vector<std::string>{warning} : std::vector<std::string>{});
    EXPECT_EQ(report.get("writableFields")->as_array().empty(), read_only);

    MemoryStream host(before);
    const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
    if (read_only) {
      EXPECT_EQ(text_of(edited, "error"), warning);
      EXPECT_FALSE(wrote_any(host));
      continue;
    }
    ASSERT_TRUE(edited.get("ok")->as_bool()) << text_of(edited, "error");
    EXPECT_EQ(text_of(*edited.get("fields"), "title"), "New");
    const auto path = files().folder / ("edited_" + name);
    kesu::testing::write_whole_file(path, host.bytes());
    edited_paths.push_back(path.string());
    answers[path.string()] = row->answer;
  }
  EXPECT_EQ(seen, std::size(rows));
  const Json readings = readings_of(edited_paths);
  for (const auto& [path, answer] : answers) {
    SCOPED_TRACE(path);
    const Json& reading = kesu::testing::expected_member(readings, path);
    EXPECT_EQ(text_of(reading, "exiftool_title"), "New");
    // mutagen refuses an AIFF whose FORM size is 0, before the edit too.
    if (number_of(reading, "mutagen_rate") != 0) {
      EXPECT_EQ(text_of(reading, "title"), "New");
    }
    const std::string name = std::filesystem::path(path).filename().string().substr(7);
    const std::uint64_t size = number_of(reading, "size");
    if (answer == Answer::TrueSizeAfterEdit) {
      EXPECT_EQ(size + 8, number_of(reading, "length"));
    } else {
      EXPECT_EQ(size, number_of(kesu::testing::expected_member(files().expected, name), "size"));
    }
  }
}

}  // namespace
}  // namespace kesu::media
