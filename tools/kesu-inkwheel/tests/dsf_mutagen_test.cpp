/*
 * Checks that edit_dsf and mutagen agree about the ID3 tag in a DSF file. For each of two tag
 * versions a file makes a round trip: build_dsf creates it, mutagen tags it on disk, edit_dsf
 * reports on it and then edits it in memory, and the result is written back for mutagen and
 * ffprobe to read. The steps share one scratch file, so their order matters. The programs are run
 * from fixed paths under /usr/bin.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "caller_stream_harness.hpp"
#include "containers/dsf/dsf_report.hpp"
#include "dsf_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "run_program.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/dsf_mutagen.py";

// Failures are recorded without stopping the test; output that is not JSON comes back as an empty
// Json.
Json run_mutagen(const std::string& mode, const std::string& request) {
  const auto run = kesu::testing::run_program(PYTHON, {SCRIPT, mode}, request);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  return answer.ok() ? *answer : Json();
}

// mkstemp fills in the X's in place, so the name must be a writable array. Only the unique name is
// kept: the placeholder is removed, and the caller creates the file with the .dsf ending.
std::string scratch_path() {
  char name[] = "/tmp/kesu_dsf_XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  unlink(name);
  return std::string(name) + ".dsf";
}

std::string ffprobe_tag(const std::string& path, const std::string& key) {
  // These options drop the section wrapper and the key, which leaves the bare value and a line end
  // to strip.
  const auto run = kesu::testing::run_program("/usr/bin/ffprobe",
                                              {"-v", "error", "-show_entries", "format_tags=" + key,
                                               "-of", "default=noprint_wrappers=1:nokey=1", path},
                                              "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(DsfMutagen, TaggedByMutagenEditedByUs) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    testing::DsfSpec spec;
    // (70,000 + 32,767) / 32,768 gives 3 blocks per channel, so the audio spans more than one
    // block.
    spec.samples = 70'000;
    const std::string path = scratch_path();
    write_whole_file(path, build_dsf(spec));
    // ffmpeg decodes the file we built.
    const auto decode = kesu::testing::run_program(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, "");
    EXPECT_EQ(decode.exit_code, 0) << decode.err;

    // The path goes into the JSON unescaped, which works because scratch_path yields no quotes or
    // backslashes.
    run_mutagen("tag", R"({"path":")" + path + R"(","version":)" + std::to_string(version) +
                           R"(,"frames":{"TIT2":["Song"],"TPE1":["Singer"],"TALB":["Disc"]}})");
    const Bytes tagged = read_whole_file(path);
    const Json theirs = run_mutagen("read", R"({"path":")" + path + "\"}");
    MemoryStream host(tagged);
    const platform::Result<Json> report = edit_dsf(host.stream(), std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("sourceReadOnly"), Json(false));
    const Json& fields = *report->get("fields");
    // mutagen's answer lists the values of a frame while the report holds one string, so the
    // string is wrapped in a one-element array.
    EXPECT_EQ(Json(Json::Array{*fields.get("title")}), *theirs.get("frames")->get("TIT2"));
    EXPECT_EQ(Json(Json::Array{*fields.get("artist")}), *theirs.get("frames")->get("TPE1"));
    EXPECT_EQ(Json(Json::Array{*fields.get("album")}), *theirs.get("frames")->get("TALB"));
    EXPECT_EQ(*theirs.get("channels"), Json(std::uint64_t{2}));

    const platform::Result<Json> edited =
        edit_dsf(host.stream(), *platform::parse_json(R"({"title":"New song","artist":"Other"})"));
    ASSERT_TRUE(edited.ok()) << edited.error();
    const Bytes after = host.bytes();
    write_whole_file(path, after);
    const Json again = run_mutagen("read", R"({"path":")" + path + "\"}");
    EXPECT_EQ(*again.get("frames")->get("TIT2"), Json(Json::Array{Json("New song")}));
    EXPECT_EQ(*again.get("frames")->get("TPE1"), Json(Json::Array{Json("Other")}));
    // The plan does not name the album, so it must survive the edit.
    EXPECT_EQ(*again.get("frames")->get("TALB"), Json(Json::Array{Json("Disc")}));
    EXPECT_EQ(ffprobe_tag(path, "title"), "New song");
    EXPECT_EQ(ffprobe_tag(path, "artist"), "Other");
    // Header apart from the size fields, and the audio, are untouched.
    const std::size_t data_end = 80 + testing::dsf_data_size(spec);
    // The range starts at 28, past the total size and the pointer, and stops at the data end
    // because the tag behind it is rewritten.
    EXPECT_TRUE(std::equal(tagged.begin() + 28, tagged.begin() + data_end, after.begin() + 28));
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace kesu::containers
