// Tags beside or instead of a plain leading ID3v2 tag, in files that
// independent tools wrote (ID3v1 trailers by ffmpeg, eyeD3 and mutagen,
// APEv2 tags, ID3v2.2 and flagged tags by mutagen, Vorbis numbers by
// vorbiscomment, Ogg FLAC by flac, QuickTime keys by exiftool): read through
// run_media_adapter and compared field by field with what mutagen (or
// ffprobe) reads; edits read back by mutagen and ffprobe with the old tags and
// the audio unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter/media_adapter.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/tail_tags_files.py";
const char READ_ONLY_PREFIX[] = "ID3v2 tag is read-only until it is converted: ";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made =
      kesu::testing::make_script_files(SCRIPT, "kesu_tail_tags_");
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup("kesu_tail_tags_"));

Json run_adapter(const MemoryStream& host, const std::string* plan) {
  return media::testing::parsed_json(media::testing::run_adapter_request(
      host, plan != nullptr ? std::optional<std::string>(*plan) : std::nullopt));
}

Json inspect(const std::string& name) {
  MemoryStream host(read_whole_file(files().folder / name), false);
  return run_adapter(host, nullptr);
}

TEST(TailTagsFiles, ReportMatchesMutagenFieldByField) {
  ASSERT_TRUE(files().expected.is_object());
  ASSERT_GE(files().expected.as_object().size(), 23u);
  for (const auto& [name, want] : files().expected.as_object()) {
    SCOPED_TRACE(name);
    const Json report = inspect(name);
    if (const Json* error = want.get("error")) {
      EXPECT_EQ(*report.get("ok"), Json(false));
      EXPECT_EQ(*report.get("error"), *error);
      continue;
    }
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    for (const auto& [field, value] : want.get("fields")->as_object()) {
      EXPECT_EQ(*report.get("fields")->get(field), value) << field;
    }
    if (const Json* multiple = want.get("multiple")) {
      for (const auto& [field, values] : multiple->as_object()) {
        EXPECT_EQ(*report.get("multiple")->get(field), values) << field;
      }
    }
    const bool read_only = want.get("readOnly") != nullptr;
    EXPECT_EQ(report.get("writableFields")->as_array().empty(), read_only);
    EXPECT_EQ(*report.get("artworkWritable"), Json(!read_only));
    if (read_only) {
      EXPECT_FALSE(report.get("warnings")->as_array().empty());
    }
  }
}

// The decoded audio of each file, one MD5 line a file, from one ffmpeg run.
std::vector<std::string> audio_digests(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> args = {"-v", "error"};
  for (const auto& path : paths) args.insert(args.end(), {"-i", path.string()});
  for (std::size_t i = 0; i < paths.size(); ++i)
    args.insert(args.end(),
                {"-map", std::to_string(i) + ":a", "-f", "md5", paths[i].string() + ".md5"});
  const auto run = kesu::testing::run_program("/usr/bin/ffmpeg", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> out;
  for (const auto& path : paths) {
    const Bytes digest = read_whole_file(path.string() + ".md5");
    out.emplace_back(digest.begin(), digest.end());
  }
  return out;
}

TEST(TailTagsFiles, EditsGoToANewLeadingTagAndKeepTheRest) {
  const std::vector<std::string> names = {"v1_ffmpeg.mp3", "ape_only.mp3", "ape_v1.mp3", "v1.aac"};
  std::vector<std::filesystem::path> originals;
  std::vector<std::filesystem::path> edited;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes before = read_whole_file(files().folder / name);
    MemoryStream host(before, true);
    const std::string plan = R"({"title":"Edited Title"})";
    const Json report = run_adapter(host, &plan);
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    EXPECT_EQ(*report.get("fields")->get("title"), Json("Edited Title"));
    const Bytes after = host.bytes();
    // The old file, trailer and APEv2 tag included, follows the new tag byte
    // for byte.
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.end() - before.size()));
    originals.push_back(files().folder / name);
    edited.push_back(files().folder / ("edited_" + name));
    write_whole_file(edited.back(), after);
  }
  std::vector<std::string> args = {
      "-c",
      "import sys; from mutagen.id3 import ID3\nfor p in sys.argv[1:]: print(ID3(p)['TIT2'])"};
  for (const auto& path : edited) args.push_back(path.string());
  const auto mutagen = kesu::testing::run_program("/usr/bin/python3", args);
  EXPECT_EQ(mutagen.out, "Edited Title\nEdited Title\nEdited Title\nEdited Title\n") << mutagen.err;
  for (const auto& path : edited) {
    // ffprobe's ADTS reader shows the ID3v1 trailer's title over the leading
    // tag's; the trailer stays as it was, so only MPEG files are asked.
    if (path.extension() != ".mp3") continue;
    const auto probe = kesu::testing::run_program(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format_tags=title", "-of",
                             "default=nw=1:nk=1", path.string()});
    EXPECT_EQ(probe.out, "Edited Title\n") << path;
  }
  std::vector<std::filesystem::path> all = originals;
  all.insert(all.end(), edited.begin(), edited.end());
  const std::vector<std::string> digests = audio_digests(all);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(digests[i].starts_with("MD5=")) << names[i];
    EXPECT_EQ(digests[i], digests[i + names.size()]) << names[i];
  }

  // A plan on a tag read only after normalising it is refused, nothing written.
  const Bytes v22 = read_whole_file(files().folder / "v22.mp3");
  MemoryStream host(v22, true);
  const std::string plan = R"({"title":"Never Written"})";
  const Json report = run_adapter(host, &plan);
  EXPECT_EQ(*report.get("ok"), Json(false));
  EXPECT_TRUE(report.get("error")->as_string().starts_with(READ_ONLY_PREFIX))
      << platform::to_compact_json(report);
  EXPECT_EQ(host.bytes(), v22);
}

}  // namespace
}  // namespace kesu::media
