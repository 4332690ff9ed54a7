// Tags written by mutagen, converted frame by frame to the other version (and
// to their own) in every target encoding, and read back by mutagen with the
// same field values (fixtures/conversion_roundtrip.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "review/frame_conversion.hpp"
#include "scratch_dir.hpp"
#include "tag_builder.hpp"
#include "tags/id3v2.hpp"
#include "whole_file.hpp"

namespace kesu::review {
namespace {

namespace fs = std::filesystem;
using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;
using tags::testing::ScratchDir;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/conversion_roundtrip.py";

// Compared for equality with the converter's error text. A change of wording there turns an
// expected refusal into a test failure.
const char* const NO_REPRESENTATION = "Frame has no supported representation in the target version";
const char* const MUSICIANS = "Musician credits have no distinct ID3v2.3 frame";

// A tag of `version` holding `frames` with headers and flags zero.
Bytes assemble(std::uint8_t version, const std::vector<ConvertedFrame>& frames) {
  Bytes area;
  for (const ConvertedFrame& frame : frames) {
    const Bytes bytes = tags::build_id3_frame(frame.id, frame.body, 0, version);
    area.insert(area.end(), bytes.begin(), bytes.end());
  }
  using namespace tags::testing;
  // The size field counts the frame area alone, without the 10-byte header. The two zeros after
  // the version are the revision and the header flags.
  return cat({bytes_of("ID3"), Bytes{version, 0, 0},
              size_bytes(static_cast<std::uint32_t>(area.size()), 4), area});
}

// Works in three stages: the script writes four source tags, the loops convert each one to its
// targets and save the results, and a single call of the script at the end compares all pairs.
TEST(ReviewFrameConversionMutagen, BothDirectionsEveryEncoding) {
  ScratchDir dir("kesu_conversion");
  ASSERT_FALSE(dir.path().empty());
  // The paths are quoted because a shell reads this line. The space at the end separates the
  // script from the word added later, "write" or "compare".
  const std::string python = "/usr/bin/python3 '" + SCRIPT + "' ";
  ASSERT_EQ(std::system((python + "write '" + dir.path().string() + "'").c_str()), 0)
      << "python3-mutagen is required";

  struct Source {
    const char* name;
    std::uint8_t version;
    bool wide;  // texts beyond Latin-1
  };
  const Source sources[] = {{"v23.id3", 3, false},
                            {"v24.id3", 4, false},
                            {"v23_wide.id3", 3, true},
                            {"v24_wide.id3", 4, true}};
  std::string triples;
  std::size_t runs = 0;
  for (const Source& source : sources) {
    const fs::path source_path = dir.path() / source.name;
    auto tag = tags::parse_id3v2_tag(read_whole_file(source_path));
    ASSERT_TRUE(tag.ok()) << source.name << ": " << tag.error();
    ASSERT_EQ(tag->version, source.version);
    // Guards against a nearly empty source, with which the conversions below would pass while
    // testing very little.
    ASSERT_GT(tag->frames.size(), 60u);
    // Each target is a version and an encoding number. Encoding 3, UTF-8, came with ID3v2.4, so it
    // is paired with version 4 alone.
    for (const ConversionTarget& target :
         {ConversionTarget{3, 0}, ConversionTarget{3, 1}, ConversionTarget{4, 0},
          ConversionTarget{4, 1}, ConversionTarget{4, 3}}) {
      // Latin-1 cannot hold the wide texts, so these combinations are left out.
      if (source.wide && target.encoding == ENCODING_LATIN1) continue;
      const std::string label = std::string(source.name) + " to v2." +
                                std::to_string(target.version) + " encoding " +
                                std::to_string(target.encoding);
      std::vector<ConvertedFrame> converted;
      // A set, so several refused frames with the same name count once.
      std::set<std::string> refused;
      for (const tags::Id3Frame& frame : tag->frames) {
        // The one slash-separated credit of the version-2.3 tag stays one text.
        const std::string_view resolution = frame.id() == "TOPE" ? "literal" : "auto";
        auto frames = convert_frame_version(frame, source.version, target, resolution);
        // Just these two messages count as a refusal. Another error falls through to the ASSERT
        // below and ends the test.
        if (!frames.ok() && (frames.error() == NO_REPRESENTATION || frames.error() == MUSICIANS)) {
          refused.insert(std::string(frame.id()));
          continue;
        }
        ASSERT_TRUE(frames.ok()) << label << ": " << frame.id() << ": " << frames.error();
        // One source frame may give several converted ones, so the whole result is appended, in
        // order.
        converted.insert(converted.end(), frames->begin(), frames->end());
      }
      // Only the frames of one version alone stay behind.
      if (source.version == target.version)
        EXPECT_TRUE(refused.empty()) << label;
      else if (source.version == 3)
        EXPECT_EQ(refused, (std::set<std::string>{"TRDA", "TSIZ"})) << label;
      else
        EXPECT_EQ(refused, (std::set<std::string>{"TMCL", "TSOP", "TSOA", "TSOT", "TSST", "TMOO",
                                                  "TPRO", "TDRL", "TDEN", "TDTG"}))
            << label;
      const Bytes bytes = assemble(target.version, converted);
      // Our own parser reads the tag first. An equal frame count shows that no frame was lost or
      // split when the tag was put together.
      auto parsed = tags::parse_id3v2_tag(bytes);
      ASSERT_TRUE(parsed.ok()) << label << ": " << parsed.error();
      EXPECT_EQ(parsed->frames.size(), converted.size()) << label;

      const std::string name = "out" + std::to_string(runs++) + ".id3";
      write_whole_file(dir.path() / name, bytes);
      // Adds three arguments for the script: the source, the converted file and the target
      // version.
      triples += " '" + source_path.string() + "' '" + (dir.path() / name).string() + "' " +
                 std::to_string(target.version);
    }
  }
  // The two plain sources have five targets each and the two wide ones three: 10 + 6 = 16. This
  // catches a combination that was skipped by mistake.
  EXPECT_EQ(runs, 16u);

  const fs::path report = dir.path() / "report.txt";
  // system() returns just a status, so the script's output goes to a file, which is read for the
  // message if the comparison fails.
  const int status =
      std::system((python + "compare" + triples + " > '" + report.string() + "'").c_str());
  EXPECT_EQ(status, 0) << platform::as_text(read_whole_file(report));
}

}  // namespace
}  // namespace kesu::review
