// CAF files written by ffmpeg at test time (PCM, ALAC with a packet table,
// PCM piped with an open-ended audio size, PCM without Information), and one
// libsndfile wrote with a free chunk, are edited on the in-memory host; ffmpeg still decodes them
// to the same samples, their audio bytes are unchanged, and ffprobe reads the planned values.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/caf/caf_editor.hpp"
#include "json_reader.hpp"
#include "run_program.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using namespace containers::testing;

const std::string FFMPEG = "/usr/bin/ffmpeg";
const std::string FFPROBE = "/usr/bin/ffprobe";
const std::string PYTHON = "/usr/bin/python3";
const std::string CAF_SNDFILE_SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/caf_sndfile.py";

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kesu_caf_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    for (const std::string& file : files_) std::remove(file.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

const std::vector<std::string> SOURCE = {"-v",    "error", "-f",
                                         "lavfi", "-i",    "sine=frequency=440:duration=0.5"};

// ffmpeg's output for `args` after the test tone source; `out` is the output
// file, or empty to keep what ffmpeg writes to a pipe.
Bytes make_with_ffmpeg(std::vector<std::string> args, const std::string& out) {
  std::vector<std::string> all = SOURCE;
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("-f");
  all.push_back("caf");
  all.push_back(out.empty() ? "pipe:1" : out);
  if (!out.empty()) all.insert(all.begin(), "-y");
  const auto run = kesu::testing::run_program(FFMPEG, all);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (out.empty()) return Bytes(run.out.begin(), run.out.end());
  return read_whole_file(out);
}

std::string decoded_samples(const std::string& path) {
  const auto run =
      kesu::testing::run_program(FFMPEG, {"-v", "error", "-i", path, "-f", "s16le", "pipe:1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(run.out.empty());
  return run.out;
}

Json probed_tags(const std::string& path) {
  const auto run = kesu::testing::run_program(
      FFPROBE, {"-v", "error", "-show_entries", "format_tags", "-of", "json", path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto parsed = platform::parse_json(run.out);
  EXPECT_TRUE(parsed.ok()) << run.out;
  if (!parsed.ok()) return Json::object();
  const Json* tags =
      parsed->get("format") != nullptr ? parsed->get("format")->get("tags") : nullptr;
  return tags != nullptr ? *tags : Json::object();
}

Bytes audio_payload(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  auto layout = parse_caf(host.stream());
  EXPECT_TRUE(layout.ok()) << layout.error();
  if (!layout.ok()) return {};
  for (const CafChunk& c : layout->chunks)
    if (c.type == CAF_DATA) return host.read_at(c.offset + 12, c.size);
  return {};
}

TEST(CafFfmpeg, EditedFilesStillDecode) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool piped;
  } kinds[] = {
      {"pcm",
       {"-metadata", "title=Original", "-metadata", "artist=Old", "-c:a", "pcm_s16le"},
       false},
      {"alac", {"-metadata", "title=Original", "-c:a", "alac"}, false},
      {"piped", {"-metadata", "title=Original", "-c:a", "pcm_s16le"}, true},
      {"bare", {"-map_metadata", "-1", "-fflags", "+bitexact", "-c:a", "pcm_s16le"}, false},
  };
  const Json plan =
      json_of(R"({"title":"New Title","artist":"Sing Along","__values":{"genre":["Rock","Pop"]},)"
              R"("comment":"Hello, world","__custom":{"KARAOKE_PROVIDER":["SF"]}})");
  for (const auto& kind : kinds) {
    const std::string source = dir.file(std::string(kind.name) + ".caf");
    const Bytes before = make_with_ffmpeg(kind.args, kind.piped ? "" : source);
    ASSERT_GT(before.size(), 68u) << kind.name;
    if (kind.piped) write_whole_file(source, before);

    MemoryStream host(before);
    auto report = edit_caf(host.stream(), plan);
    ASSERT_TRUE(report.ok()) << kind.name << ": " << report.error();
    EXPECT_EQ(*report->get("fields")->get("title"), Json("New Title")) << kind.name;
    const Bytes after = host.bytes();
    const std::string edited = dir.file(std::string(kind.name) + "_edited.caf");
    write_whole_file(edited, after);

    EXPECT_EQ(audio_payload(after), audio_payload(before)) << kind.name;
    EXPECT_EQ(decoded_samples(edited), decoded_samples(source)) << kind.name;
    const Json tags = probed_tags(edited);
    EXPECT_EQ(*tags.get("title"), Json("New Title")) << kind.name;
    EXPECT_EQ(*tags.get("artist"), Json("Sing Along")) << kind.name;
    EXPECT_EQ(*tags.get("genre"), Json("Rock,Pop")) << kind.name;
    EXPECT_EQ(*tags.get("comments"), Json("Hello, world")) << kind.name;
    EXPECT_EQ(*tags.get("KARAOKE_PROVIDER"), Json("SF")) << kind.name;

    // Inspecting the edited file gives the same report again.
    MemoryStream again(after, false);
    EXPECT_EQ(*edit_caf(again.stream(), std::nullopt), *report) << kind.name;

    // A smaller chunk moves the audio forward by the bytes it frees. Checked
    // on a packet table and on an open-ended Audio Data chunk.
    if (!kind.piped && std::string_view(kind.name) != "alac") continue;
    ASSERT_TRUE(edit_caf(host.stream(), json_of(R"({"title":"T","comment":""})")).ok())
        << kind.name;
    const Bytes shrunk = host.bytes();
    // "New Title" becomes "T"; "comments", "Hello, world" and their two
    // terminators go.
    EXPECT_EQ(shrunk.size(), after.size() - 8 - 22) << kind.name;
    const std::string small = dir.file(std::string(kind.name) + "_shrunk.caf");
    write_whole_file(small, shrunk);
    EXPECT_EQ(audio_payload(shrunk), audio_payload(before)) << kind.name;
    EXPECT_EQ(decoded_samples(small), decoded_samples(source)) << kind.name;
    const Json shrunk_tags = probed_tags(small);
    EXPECT_EQ(*shrunk_tags.get("title"), Json("T")) << kind.name;
    EXPECT_EQ(shrunk_tags.get("comments"), nullptr) << kind.name;
  }
}

Result<CafLayout> layout_of(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  return parse_caf(host.stream());
}

// libsndfile puts a free chunk right behind the Information chunk, so that
// the audio starts at 4,096 bytes. A title grown or shrunk by fewer bytes
// than that chunk, by what its payload and the whole chunk hold, and by more,
// and shrunk by fewer and more bytes than a chunk header, leaves the free
// chunk and every other chunk as they were and moves the audio by exactly the
// change; ffmpeg decodes the same samples, and ffprobe reads the new title
// (its first 1,023 bytes, all that ffmpeg keeps of a CAF value).
TEST(CafFfmpeg, FreeChunkLibsndfileWroteStaysAsItWas) {
  TempDir dir;
  const std::string source = dir.file("sndfile.caf");
  const std::string old_title = "Sixteen chars ok";
  const auto made = kesu::testing::run_program(PYTHON, {CAF_SNDFILE_SCRIPT, source, old_title});
  ASSERT_EQ(made.exit_code, 0) << "libsndfile (installed with sox) is needed: " << made.err;
  const Bytes before = read_whole_file(source);
  auto layout = layout_of(before);
  ASSERT_TRUE(layout.ok()) << layout.error();
  ASSERT_TRUE(layout->info_index);
  const std::size_t info = *layout->info_index;
  ASSERT_EQ(info + 3, layout->chunks.size());
  ASSERT_EQ(layout->chunks[info + 1].type, CAF_FREE) << "libsndfile writes info, free, data";
  const CafChunk data = layout->chunks[info + 2];
  ASSERT_EQ(data.type, CAF_DATA);
  const std::ptrdiff_t free = static_cast<std::ptrdiff_t>(12 + layout->chunks[info + 1].size);
  ASSERT_LE(static_cast<std::ptrdiff_t>(old_title.size()) + free + 100, 4096) << "one value";
  const auto others = chunks_besides_info(before, *layout);
  const std::string samples = decoded_samples(source);
  const std::string edited = dir.file("sndfile_edited.caf");

  const std::ptrdiff_t changes[] = {-15,       -8,       -1,   1,        free - 13, free - 12,
                                    free - 11, free - 1, free, free + 1, free + 100};
  for (const std::ptrdiff_t change : changes) {
    SCOPED_TRACE(::testing::Message() << "change " << change << " of a free chunk of " << free);
    const std::string title =
        change < 0 ? old_title.substr(0, old_title.size() - static_cast<std::size_t>(-change))
                   : old_title + std::string(static_cast<std::size_t>(change), 'g');
    MemoryStream host(before);
    platform::JsonObject plan;
    plan.set("title", Json(title));
    auto report = edit_caf(host.stream(), Json(std::move(plan)));
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("fields")->get("title"), Json(title));
    const Bytes after = host.bytes();
    EXPECT_EQ(static_cast<std::ptrdiff_t>(after.size()),
              static_cast<std::ptrdiff_t>(before.size()) + change);
    auto edited_layout = layout_of(after);
    ASSERT_TRUE(edited_layout.ok()) << edited_layout.error();
    EXPECT_EQ(chunks_besides_info(after, *edited_layout), others);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(edited_layout->chunks[info + 2].offset),
              static_cast<std::ptrdiff_t>(data.offset) + change);

    write_whole_file(edited, after);
    EXPECT_EQ(decoded_samples(edited), samples);
    const Json tags = probed_tags(edited);
    EXPECT_EQ(*tags.get("title"), Json(title.substr(0, 1023)));
    EXPECT_EQ(*tags.get("artist"), Json("Someone"));
  }
}

TEST(CafFfmpeg, ReportOfAnFfmpegFile) {
  TempDir dir;
  const std::string path = dir.file("alac.caf");
  const Bytes bytes = make_with_ffmpeg(
      {"-metadata", "title=Original", "-metadata", "album=Best", "-c:a", "alac"}, path);
  MemoryStream host(bytes, false);
  auto report = edit_caf(host.stream(), std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(*report->get("fields")->get("title"), Json("Original"));
  EXPECT_EQ(*report->get("fields")->get("album"), Json("Best"));
  EXPECT_EQ(*report->get("sourceReadOnly"), Json(false));
  // ffmpeg's "encoder" entry has no uppercase character: listed, not writable.
  const auto& custom = report->get("custom")->as_array();
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(*custom[0].get("key"), Json("encoder"));
  EXPECT_EQ(*custom[0].get("readOnly"), Json(true));
  EXPECT_TRUE(host.holds(bytes));
}

}  // namespace
}  // namespace kesu::containers
