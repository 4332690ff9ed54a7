// Edited DSDIFF files read back by mutagen: the tag holds the planned values
// and the chunk list is the one our reader sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_report.hpp"
#include "dff_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "run_program.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using platform::Json;
using namespace testing;

const std::string PYTHON = "/usr/bin/python3";
// The script is run from the source tree, so KESU_SOURCE_DIR must still name it when the test
// runs.
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/dff_mutagen.py";

// Puts the bytes in a temporary file, because the script is given a path, and returns its parsed
// JSON answer. If the answer does not parse, a default Json comes back, so the caller checks "tag"
// before using it.
Json mutagen_read(const Bytes& file) {
  char name[] = "/tmp/kesu_dff_edit_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // Just the unique name is needed; the stream below opens the file again.
  close(fd);
  // The stream is a temporary that ends with this statement, which flushes and closes the file
  // before the script reads it.
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  platform::JsonObject request;
  request.set("path", Json(std::string(name)));
  const auto run = kesu::testing::run_program(PYTHON, {SCRIPT, "read"},
                                              platform::to_compact_json(Json(std::move(request))));
  // Must come after the run, and before the checks.
  std::remove(name);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  return answer.ok() ? *answer : Json();
}

Bytes text_tag(std::string_view title) {
  return tags::testing::TagBuilder(4).text("TIT2", 3, tags::testing::bytes_of(title)).build();
}

TEST(DffEditMutagen, EditedFilesReadAsPlanned) {
  // In the second case the DITI payload grows from 4 + 2 to 4 + 4 bytes, so the sound and the tag
  // behind it move by 2. In the third the file has no tag at first, and the frames come from the
  // native text.
  const struct {
    const char* name;
    Bytes file;
    const char* plan;
    const char* frames;  // what mutagen must read
  } cases[] = {
      {"new ID3 chunk appended", dsd_file(), R"({"title":"A","artist":"B","album":"C"})",
       R"({"TIT2":["A"],"TPE1":["B"],"TALB":["C"]})"},
      {"DIIN before the sound grows, tag after it",
       form({fver(), standard_prop(), diin({diti("AB")}), dsd(), id3_chunk(text_tag("AB"))}),
       R"({"title":"ABCD","genre":"Pop"})", R"({"TIT2":["ABCD"],"TCON":["Pop"]})"},
      {"native text moved into a new tag", dsd_file({diin({diti("T"), diar("Ar")})}),
       R"({"__dff":{"native":"remove"}})", R"({"TIT2":["T"],"TPE1":["Ar"]})"},
      {"two artists with native text preserved",
       dsd_file({diin({diti("T")}), id3_chunk(text_tag("T"))}),
       R"({"__dff":{"native":"preserve"},"__values":{"artist":["X","Y"]}})",
       R"({"TIT2":["T"],"TPE1":["X","Y"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream host(c.file, true);
    const auto report = edit_dff(host.stream(), *platform::parse_json(c.plan));
    ASSERT_TRUE(report.ok()) << report.error();
    const Bytes out = host.bytes();
    const Json read = mutagen_read(out);
    ASSERT_TRUE(read.get("tag") != nullptr && read.get("tag")->is_object());
    // The whole object is compared, so a frame that was not planned fails as well.
    EXPECT_EQ(*read.get("tag")->get("frames"), *platform::parse_json(c.frames));
    MemoryStream again(out, false);
    const auto layout = parse_dff(again.stream());
    ASSERT_TRUE(layout.ok());
    // mutagen gives chunk ids without their trailing spaces.
    Json::Array chunks;
    // Pairs each ID with its payload size, in file order, in the shape of the script's own list.
    for (const DffChunk& chunk : layout->top_chunks) {
      std::string id(chunk.id());
      while (!id.empty() && id.back() == ' ') id.pop_back();
      chunks.emplace_back(Json::Array{Json(id), Json(chunk.chunk_size)});
    }
    EXPECT_EQ(platform::to_compact_json(*read.get("chunks")),
              platform::to_compact_json(Json(std::move(chunks))));
  }
}

}  // namespace
}  // namespace kesu::containers
