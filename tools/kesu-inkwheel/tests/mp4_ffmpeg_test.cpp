// m4a files written by ffmpeg at test time (moov before mdat with stco, moov
// after mdat, and moov before an mdat near the 4 GiB offset boundary in a
// sparse file) are edited in place through a file host; ffmpeg still decodes
// the same audio without a complaint, mutagen reads the planned values and
// the audio bytes are unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base64.hpp"
#include "file_caller_stream.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/mp4_report.hpp"
#include "media/staged_span.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using platform::Bytes;
using platform::Json;
using testing::FileCallerStream;

const std::string FFMPEG = "/usr/bin/ffmpeg";
const std::string FFPROBE = "/usr/bin/ffprobe";
const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/mp4_edit_mutagen.py";

Json run_mutagen(const std::string& mode, const Json& request) {
  const auto run =
      kesu::testing::run_program(PYTHON, {SCRIPT, mode}, platform::to_compact_json(request));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  return answer.ok() ? *answer : Json();
}

Json path_request(const std::string& path) {
  platform::JsonObject request;
  request.set("path", Json(path));
  return Json(std::move(request));
}

void make_m4a(const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:duration=1",
                                   "-c:a",
                                   "aac",
                                   "-metadata",
                                   "title=Old",
                                   "-metadata",
                                   "artist=Someone"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  const auto run = kesu::testing::run_program(FFMPEG, args, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// The MD5 of the decoded audio; a decoder complaint fails the test.
std::string decoded_md5(const std::string& path) {
  const auto run = kesu::testing::run_program(
      FFMPEG, {"-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"}, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

// The payload of the top-level mdat box, read with plain file reads.
Bytes mdat_payload(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  Bytes out;
  std::uint8_t header[8];
  for (std::int64_t at = 0;
       file && fseeko(file, at, SEEK_SET) == 0 && std::fread(header, 1, 8, file) == 8;) {
    const std::uint64_t size =
        (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    if (std::string(header + 4, header + 8) == "mdat") {
      out.resize(size - 8);
      EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
      break;
    }
    at += static_cast<std::int64_t>(size);
  }
  if (file) std::fclose(file);
  return out;
}

std::uint64_t file_size(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.st_size);
}

Result<MediaReport> edit_file(const std::string& path, const std::string& plan_text) {
  FileCallerStream host(path, true);
  EXPECT_TRUE(host.is_open());
  const Json plan = platform::parse_json(plan_text).value();
  return edit_mp4(host.stream(), &plan);
}

std::string shown(const Json& tags, const std::string& key) {
  const Json* value = tags.is_object() ? tags.as_object().find(key) : nullptr;
  return value != nullptr ? platform::to_compact_json(*value) : "missing";
}

TEST(Mp4RealFiles, EditedFilesDecodeAndReadBackInMutagen) {
  // A complete 1x1 PNG: ffmpeg opens the cover as a stream of its own.
  const std::string png_text =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const Bytes png = platform::decode_base64(png_text).value();
  const std::string plan =
      R"({"title":"A new title, longer than the old one","artist":"","track":"3/12",
          "disc":"1/2","bpm":"120","__values":{"genre":["Pop","Rock"]},
          "__custom":{"KARAOKE_PROVIDER":["SF"]},
          "__artwork":[{"mime":"image/png","type":0,"description":"","data":")" +
      png_text + "\"}]}";
  struct Layout {
    const char* name;
    std::vector<std::string> args;
  };
  const Layout layouts[] = {{"moov before mdat", {"-movflags", "+faststart"}},
                            {"moov after mdat", {}}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    tags::testing::ScratchDir dir("kesu_mp4_edit");
    const std::string path = (dir.path() / "tone.m4a").string();
    make_m4a(path, layout.args);
    const std::string md5 = decoded_md5(path);
    const Bytes audio = mdat_payload(path);
    ASSERT_FALSE(audio.empty());

    const auto report = edit_file(path, plan);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(decoded_md5(path), md5);
    EXPECT_EQ(mdat_payload(path), audio);
    const Json tags = run_mutagen("read", path_request(path));
    EXPECT_EQ(shown(tags, "\xC2\xA9nam"), R"(["A new title, longer than the old one"])");
    EXPECT_EQ(shown(tags,
                    "\xC2\xA9"
                    "ART"),
              "missing");
    EXPECT_EQ(shown(tags, "trkn"), R"(["3/12"])");
    EXPECT_EQ(shown(tags, "disk"), R"(["1/2"])");
    EXPECT_EQ(shown(tags, "tmpo"), "[120]");
    EXPECT_EQ(shown(tags, "\xC2\xA9gen"), R"(["Pop","Rock"])");
    EXPECT_EQ(shown(tags, "----:com.apple.iTunes:KARAOKE_PROVIDER"), R"(["SF"])");
    EXPECT_EQ(shown(tags, "covr"), "[\"picture:14:" + std::to_string(png.size()) + "\"]");

    // A shorter title: in front of the audio, moov keeps its size with a free
    // box, so nothing moves; behind it, the file gets shorter. Still decodes
    // the same.
    const std::uint64_t grown = file_size(path);
    ASSERT_TRUE(edit_file(path, R"({"title":"S"})").ok());
    if (layout.args.empty())
      EXPECT_EQ(file_size(path), grown - 35);
    else
      EXPECT_EQ(file_size(path), grown);
    EXPECT_EQ(decoded_md5(path), md5);
    EXPECT_EQ(mdat_payload(path), audio);
    EXPECT_EQ(shown(run_mutagen("read", path_request(path)), "\xC2\xA9nam"), R"(["S"])");
    const auto probe =
        kesu::testing::run_program(FFPROBE,
                                   {"-v", "error", "-show_entries", "format_tags=title", "-of",
                                    "default=noprint_wrappers=1:nokey=1", path},
                                   "");
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, "S\n");
  }
}

// A picture of about 1.1 MB added to a file that mutagen padded, and removed
// again, three times: the free
// box the removal would leave is given back beyond what the padding rule
// keeps (moov after the audio: the file is cut; before it: the audio moves),
// so the file ends within 10 KiB + 1% of its first size and decodes the same.
TEST(Mp4RealFiles, FreeSpaceOfARemovedPictureIsGivenBack) {
  tags::testing::ScratchDir dir("kesu_mp4_padding");
  const std::string raw = (dir.path() / "noise.rgb").string();
  const std::string png_path = (dir.path() / "noise.png").string();
  {
    std::string noise(640 * 600 * 3, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    std::FILE* file = std::fopen(raw.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(noise.data(), 1, noise.size(), file), noise.size());
    std::fclose(file);
  }
  const auto made =
      kesu::testing::run_program(FFMPEG,
                                 {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                  "640x600", "-i", raw, "-frames:v", "1", png_path},
                                 "");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Bytes png = kesu::testing::read_whole_file(png_path);
  ASSERT_GT(png.size(), 1'000'000u);
  const std::string add =
      R"({"__artwork":[{"mime":"image/png","type":0,"description":"","data":")" +
      platform::encode_base64(png) + "\"}]}";
  const std::string remove = R"({"__artwork":[]})";
  for (const auto& [name, args] : {std::pair<const char*, std::vector<std::string>>{
                                       "moov before mdat", {"-movflags", "+faststart"}},
                                   {"moov after mdat", {}}}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / "tone.m4a").string();
    make_m4a(path, args);
    // mutagen's save leaves padding behind the item list, which the edits
    // then find.
    platform::JsonObject padded;
    padded.set("path", Json(path));
    padded.set("key", Json("\xC2\xA9"
                           "alb"));
    padded.set("value", Json("Album"));
    run_mutagen("pad", Json(std::move(padded)));
    const std::string md5 = decoded_md5(path);
    const Bytes audio = mdat_payload(path);
    const std::uint64_t original = file_size(path);
    for (int round = 0; round < 3; ++round) {
      const auto added = edit_file(path, add);
      ASSERT_TRUE(added.ok()) << added.error();
      ASSERT_GT(file_size(path), original + png.size());
      const auto removed = edit_file(path, remove);
      ASSERT_TRUE(removed.ok()) << removed.error();
      EXPECT_LE(file_size(path), original + 10240 + original / 100) << "round " << round;
      std::cout << name << " round " << round << ": " << original << " bytes, " << file_size(path)
                << " after the picture came and went\n";
    }
    EXPECT_EQ(decoded_md5(path), md5);
    EXPECT_EQ(mdat_payload(path), audio);
    EXPECT_EQ(shown(run_mutagen("read", path_request(path)), "covr"), "missing");
  }
}

TEST(Mp4RealFiles, MoovBeforeMdatNearTheFourGibBoundary) {
  tags::testing::ScratchDir dir("kesu_mp4_4gib");
  const std::string small = (dir.path() / "small.m4a").string();
  const std::string big = (dir.path() / "big.m4a").string();
  make_m4a(small, {"-movflags", "+faststart"});
  const std::string md5 = decoded_md5(small);
  const Bytes audio = mdat_payload(small);
  // mdat ends 8 KiB short of 4 GiB, so its chunk offsets sit just under 2^32.
  platform::JsonObject request;
  request.set("path", Json(small));
  request.set("out", Json(big));
  request.set("length", Json(MAX_STAGED_STREAM_BYTES - 8192));
  run_mutagen("sparse", Json(std::move(request)));
  ASSERT_EQ(file_size(big), MAX_STAGED_STREAM_BYTES - 8192);
  ASSERT_EQ(decoded_md5(big), md5);

  const std::string title(2000, 't');
  const auto edited = edit_file(big, "{\"title\":\"" + title + "\"}");
  ASSERT_TRUE(edited.ok()) << edited.error();
  const std::uint64_t grown = file_size(big);
  EXPECT_GT(grown, MAX_STAGED_STREAM_BYTES - 8192 + 1990);
  EXPECT_EQ(decoded_md5(big), md5);
  EXPECT_EQ(mdat_payload(big), audio);
  EXPECT_EQ(shown(run_mutagen("read", path_request(big)), "\xC2\xA9nam"), "[\"" + title + "\"]");

  // Growing past 4 GiB is refused before anything is written: three fields of
  // the longest value add more than the room left.
  ASSERT_LT(MAX_STAGED_STREAM_BYTES - grown, 3 * 4096 - title.size());
  const std::string longest(4096, 'u');
  const auto refused = edit_file(big, "{\"title\":\"" + longest + "\",\"artist\":\"" + longest +
                                          "\",\"album\":\"" + longest + "\"}");
  ASSERT_FALSE(refused.ok()) << file_size(big);
  EXPECT_EQ(refused.error(), MSG_EDITED_STREAM_TOO_LARGE);
  EXPECT_EQ(file_size(big), grown);
  EXPECT_EQ(decoded_md5(big), md5);
}

}  // namespace
}  // namespace kesu::media
