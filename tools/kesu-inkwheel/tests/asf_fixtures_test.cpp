// WMA files written by ffmpeg, then tagged and cleared by mutagen
// (fixtures/asf_mutagen.py), all made here at test time: the reader must model
// every header, the writer must give it back byte for byte, and the attributes
// must be the ones mutagen reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "asf_tools.hpp"
#include "caller_stream_harness.hpp"
#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_writer.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using kesu::testing::read_whole_file;

using testing::ASF_MUTAGEN_SCRIPT;
using testing::FFMPEG;
using testing::PYTHON;

// Gives two lower-case digits per byte, high half first, so 0xC3 becomes "c3". The dump is
// compared as plain text, so it must spell binary values the same way.
std::string hex(ByteSpan bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Our attributes in the line form of asf_mutagen.py's dump, sorted.
std::vector<std::string> our_lines(const std::vector<AsfObject>& objects) {
  std::vector<std::string> lines;
  for (const AsfAttribute& attribute : collect_asf_attributes(objects)) {
    // Byte arrays and GUIDs have no text form to compare, so they go in as hex; other types go
    // through asf_value_text.
    std::string value;
    if (attribute.data_type == ASF_BYTE_ARRAY || attribute.data_type == ASF_GUID) {
      value = hex(attribute.value);
    } else {
      const auto text = asf_value_text(attribute);
      // A value that can't be turned into text stays in the list as "!" and its message, so the
      // comparison shows which attribute failed.
      value = text.ok() ? *text : "!" + text.error();
    }
    lines.push_back(attribute.name + "\t" + std::to_string(attribute.data_type) + "\t" +
                    std::to_string(attribute.language_index) + "\t" +
                    std::to_string(attribute.stream_number) + "\t" + value);
  }
  // Sorting both lists takes storage order out of the comparison. Duplicates stay, so an attribute
  // read twice or missed once still shows.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs the script's dump command and splits its output at line breaks, so a value holding a line
// break would become two entries and match nothing in our_lines.
std::vector<std::string> mutagen_lines(const std::filesystem::path& file) {
  const auto run = testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, "dump", file.string()});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
  // returns a value. The test goes on with whatever output there was.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Fixture {
  // Stem of the file names. The test adds "_tagged" and "_cleared" to it, so two fixtures with one
  // name would overwrite each other's files.
  std::string name;
  std::vector<std::string> ffmpeg_args;  // between the input and the output file
};

class AsfFixtures : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kesu::testing::fresh_test_folder("asf_fixtures"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path make(const Fixture& fixture) {
    const std::filesystem::path out = dir_ / (fixture.name + ".wma");
    // The source is a generated one-second sine tone, so no audio file has to be stored with the
    // tests.
    std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-y",
        "-f",           "lavfi",     "-i",    "sine=frequency=440:duration=1"};
    // ffmpeg applies options to the next file named, so the fixture's arguments must stand after
    // the input and before the output path.
    args.insert(args.end(), fixture.ffmpeg_args.begin(), fixture.ffmpeg_args.end());
    args.push_back(out.string());
    const auto run = testing::run_program(FFMPEG, args);
    EXPECT_EQ(run.exit_code, 0) << "ffmpeg must be installed: " << run.err;
    return out;
  }

  std::filesystem::path mutagen(const std::string& command, const std::filesystem::path& source,
                                const std::string& name) {
    // The result gets a path of its own, since the test parses the source file again after this
    // step.
    const std::filesystem::path out = dir_ / (name + ".wma");
    const auto run =
        testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, command, source.string(), out.string()});
    EXPECT_EQ(run.exit_code, 0) << "python3-mutagen must be installed: " << run.err;
    return out;
  }

  std::filesystem::path dir_;
};

TEST_F(AsfFixtures, HeadersRoundTripAndMatchMutagen) {
  const Fixture fixtures[] = {
      {"wmav2_tags",
       {"-c:a",         "wmav2",     "-metadata",       "title=Hello", "-metadata",
        "artist=Art",   "-metadata", "album=Alb",       "-metadata",   "genre=Pop",
        "-metadata",    "track=3",   "-metadata",       "date=2001",   "-metadata",
        "comment=Note", "-metadata", "copyright=(c) K", "-metadata",   "composer=Comp \xC3\xA9"}},
      {"wmav1_plain", {"-c:a", "wmav1", "-ac", "1", "-ar", "22050", "-map_metadata", "-1"}},
      {"wmav2_long", {"-t", "1", "-c:a", "wmav2", "-b:a", "32k", "-ar", "8000"}},
  };
  // The three files form a chain: the tagged one is made from ffmpeg's file and the cleared one
  // from the tagged one. A failure in an early step therefore shows up in the later files too.
  for (const Fixture& fixture : fixtures) {
    const std::filesystem::path written = make(fixture);
    const std::filesystem::path tagged = mutagen("tag", written, fixture.name + "_tagged");
    const std::filesystem::path cleared = mutagen("clear", tagged, fixture.name + "_cleared");
    for (const auto& file : {written, tagged, cleared}) {
      SCOPED_TRACE(file.filename().string());
      const Bytes bytes = read_whole_file(file);
      media::testing::MemoryStream host(bytes, false);
      const auto layout = parse_asf(host.stream());
      ASSERT_TRUE(layout.ok()) << layout.error();
      EXPECT_TRUE(
          std::equal(layout->header_bytes.begin(), layout->header_bytes.end(), bytes.begin()));
      // Built from the object model and the reserved word, not from header_bytes, so equality
      // shows that the model lost nothing.
      const auto serialised = serialize_asf_header(layout->objects, layout->reserved);
      ASSERT_TRUE(serialised.ok()) << serialised.error();
      EXPECT_EQ(*serialised, layout->header_bytes);
      EXPECT_EQ(our_lines(layout->objects), mutagen_lines(file));
      // ffmpeg keeps the File Properties size right; mutagen never updates it.
      if (file == written) {
        EXPECT_TRUE(layout->warnings.empty());
      } else if (!layout->warnings.empty()) {
        // A mutagen file may have no warning or exactly this one; a second or different warning
        // fails the test.
        EXPECT_EQ(layout->warnings, std::vector<std::string>{ASF_WARN_FILE_SIZE});
      }
      EXPECT_EQ(layout->read_only, !layout->warnings.empty());
    }

    // Values of one name across storages, ffmpeg's lower-case "title" included.
    const Bytes bytes = read_whole_file(tagged);
    media::testing::MemoryStream host(bytes, false);
    const auto layout = parse_asf(host.stream());
    ASSERT_TRUE(layout.ok());
    // UTF-8 for an accented letter and a character outside the 16-bit range, which UTF-16 stores
    // as a surrogate pair.
    std::vector<std::string> titles = {"T\xC3\xAFtle \xF0\x9F\x8E\xA4"};
    // ffmpeg's own title comes second, after the one added by the tag step, so the order of the
    // list is tested as well.
    if (fixture.name == "wmav2_tags") titles.push_back("Hello");
    const auto title = read_asf_value_list(layout->objects, "Title", false);
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(*title, titles);
    // The key is lower case on purpose: names match without regard to case.
    const auto genre = read_asf_value_list(layout->objects, "wm/genre", false);
    ASSERT_TRUE(genre.ok());
    EXPECT_EQ(*genre, (std::vector<std::string>{"Pop", "Rock", "Karaoke"}));
    const auto year = read_asf_value_list(layout->objects, "WM/Year", true);
    ASSERT_TRUE(year.ok());
    EXPECT_EQ(*year, std::vector<std::string>{"2001"});
    // The same name that was just read with true is refused with false, so the last argument
    // decides whether such values are returned or reported as MSG_ASF_SCOPED.
    EXPECT_EQ(read_asf_value_list(layout->objects, "WM/Year", false).error(), MSG_ASF_SCOPED);
    EXPECT_EQ(read_asf_value_list(layout->objects, "WM/Composer", false).error(), MSG_ASF_SCOPED);
    EXPECT_EQ(read_asf_value_list(layout->objects, "WM/Language", false).error(), MSG_ASF_SCOPED);
    EXPECT_EQ(find_asf_attributes(layout->objects, "WM/Picture").size(), 2u);
  }
}

}  // namespace
}  // namespace kesu::containers
