// Nothing lost: version-2.4 tags written by mutagen with every frame kind go
// to version 2.3 with archives for what it cannot hold, and back to version
// 2.4; the result holds the original frames in their order, archived ones byte
// for byte, and mutagen reads the same values from both
// (fixtures/conversion_roundtrip.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "review/compatibility_plan.hpp"
#include "review/compatibility_report.hpp"
#include "review/frame_conversion.hpp"
#include "scratch_dir.hpp"
#include "whole_file.hpp"

namespace kesu::review {
namespace {

namespace fs = std::filesystem;
using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;
using tags::testing::ScratchDir;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/conversion_roundtrip.py";

// Runs `version` with every issue of a first run settled: by `choice` when it
// is offered, else the test fails. Returns the converted tag and its bytes.
struct Settled {
  tags::Id3Tag tag;
  Bytes bytes;
};
Settled settle(const tags::Id3Tag& tag, unsigned version, const std::string& choice,
               std::set<std::size_t>& settled, const std::string& label) {
  JsonObject plan;
  plan.set("version", Json(version));
  auto first = apply_compatibility_plan(tag, plan);
  EXPECT_TRUE(first.ok()) << label << ": " << first.error();
  if (!first.ok()) return {};
  JsonObject resolutions;
  for (const Json& issue : first->report.get("issues")->as_array()) {
    const Json::Array& choices = issue.get("choices")->as_array();
    EXPECT_NE(std::find(choices.begin(), choices.end(), Json(choice)), choices.end())
        << label << ": " << issue.get("frame")->as_string() << " "
        << issue.get("reason")->as_string();
    const std::size_t index = issue.get("index")->as_unsigned();
    settled.insert(index);
    resolutions.set(std::to_string(index), Json(choice));
  }
  plan.set("resolutions", Json(std::move(resolutions)));
  auto second = apply_compatibility_plan(tag, plan);
  EXPECT_TRUE(second.ok()) << label;
  if (!second.ok()) return {};
  EXPECT_TRUE(second->report.get("ready")->as_bool()) << label;
  auto converted = tags::parse_id3v2_tag(second->tag_bytes);
  EXPECT_TRUE(converted.ok()) << label;
  if (!converted.ok()) return {};
  return {*converted, second->tag_bytes};
}

Bytes bytes(ByteSpan span) { return Bytes(span.begin(), span.end()); }

TEST(ReviewCompatibilityMutagen, ArchivesRestoreEveryFrame) {
  ScratchDir dir("kesu_compat_mutagen");
  ASSERT_FALSE(dir.path().empty());
  const std::string python = "/usr/bin/python3 '" + SCRIPT + "' ";
  ASSERT_EQ(std::system((python + "write '" + dir.path().string() + "'").c_str()), 0)
      << "python3-mutagen is required";

  std::string triples;
  for (const char* name : {"v24.id3", "v24_wide.id3"}) {
    const fs::path source_path = dir.path() / name;
    auto source = tags::parse_id3v2_tag(read_whole_file(source_path));
    ASSERT_TRUE(source.ok()) << name << ": " << source.error();
    ASSERT_EQ(source->version, 4);

    std::set<std::size_t> archived;
    const tags::Id3Tag v23 =
        settle(*source, 3, "archive", archived, std::string(name) + " to 2.3").tag;
    ASSERT_EQ(v23.version, 3);
    // Exactly the frames of version 2.4 alone went into archives.
    std::set<std::string> archived_ids;
    for (std::size_t i : archived) archived_ids.insert(std::string(source->frames[i].id()));
    EXPECT_EQ(archived_ids, (std::set<std::string>{"TMCL", "TSOP", "TSOA", "TSOT", "TSST", "TMOO",
                                                   "TPRO", "TDRL", "TDEN", "TDTG"}))
        << name;

    // Person lists come back as separate values.
    std::set<std::size_t> split;
    const Settled settled = settle(v23, 4, "split", split, std::string(name) + " to 2.4");
    const tags::Id3Tag& back = settled.tag;
    std::set<std::string> split_ids;
    for (std::size_t i : split) split_ids.insert(std::string(v23.frames[i].id()));
    EXPECT_EQ(split_ids, std::set<std::string>{"TPE1"}) << name;  // the one list of two people
    ASSERT_EQ(back.frames.size(), source->frames.size()) << name;
    for (std::size_t i = 0; i < back.frames.size(); ++i) {
      const tags::Id3Frame& want = source->frames[i];
      const tags::Id3Frame& got = back.frames[i];
      ASSERT_EQ(got.id(), want.id()) << name << " frame " << i;
      if (archived.contains(i)) {
        EXPECT_EQ(bytes(got.raw()), bytes(want.raw())) << name << " " << want.id();
      } else if (is_id_in_list(BINARY_FRAME_IDS, want.id()) ||
                 is_id_in_list(URL_FRAME_IDS, want.id())) {
        EXPECT_EQ(bytes(got.body()), bytes(want.body())) << name << " " << want.id();
      } else if (want.id()[0] == 'T' || want.id() == "COMM" || want.id() == "USLT") {
        // The shown text is the decoded values.
        EXPECT_EQ(build_review_text(got).text, build_review_text(want).text)
            << name << " " << want.id();
      }
    }

    const fs::path back_path = dir.path() / (std::string("back_") + name);
    write_whole_file(back_path, settled.bytes);
    triples += " '" + source_path.string() + "' '" + back_path.string() + "' 4";
  }
  const fs::path report = dir.path() / "report.txt";
  const int status =
      std::system((python + "compare" + triples + " > '" + report.string() + "'").c_str());
  EXPECT_EQ(status, 0) << platform::as_text(read_whole_file(report));
}

}  // namespace
}  // namespace kesu::review
