// Edits of WMA files written by ffmpeg (and tagged by mutagen, which writes a
// Padding object), checked by outside readers: mutagen and ffprobe must read
// the planned values, ffmpeg must still decode the file, and everything from
// the Data Object on must be the bytes it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "asf_builder.hpp"
#include "asf_tools.hpp"
#include "caller_stream_harness.hpp"
#include "containers/asf/asf_editor.hpp"
#include "containers/asf/asf_layout.hpp"
#include "json_reader.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using testing::padding_payloads;

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using kesu::testing::ASF_MUTAGEN_SCRIPT;
using kesu::testing::FFMPEG;
using kesu::testing::FFPROBE;
using kesu::testing::PYTHON;

// Generates real WMA files with ffmpeg and mutagen in a fresh folder, edits them in memory with
// edit_asf and writes the outcome back to disk for outside programs to judge. Each case loads the
// source into its own MemoryStream, so no edit builds on another. The edited bytes are first
// compared with the original on both sides of the header's end, found through the header's own
// size field, and the saved copy is then dumped, probed and decoded. One test checks which values
// arrive; the other checks that the header and file sizes change by exactly the bytes of text
// added or removed.
void write_whole_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The Header Object starts with a 16-byte GUID and then its size in 8 little-endian bytes. That
// size counts the whole object, GUID included, so the result is also the offset at which the Data
// Object begins. The input must hold at least 24 bytes.
std::uint64_t header_size(const Bytes& bytes) {
  return asf_little_endian(ByteSpan(bytes).subspan(16, 8));
}

TEST(AsfEditorFixtures, OutsideReadersSeeThePlannedValues) {
  // The folder is removed on the last line of the test, so a failed ASSERT, which returns at once,
  // leaves the files there to be looked at.
  const auto dir = kesu::testing::fresh_test_folder("asf_editor_fixtures");
  const auto source = dir / "source.wma";
  const auto made = kesu::testing::run_program(
      FFMPEG, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=1", "-c:a", "wmav2", "-metadata", "title=Hello",
               "-metadata", "genre=Pop", source.string()});
  ASSERT_EQ(made.exit_code, 0) << "ffmpeg must be installed: " << made.err;
  const Bytes original = read_whole_file(source);

  // A complete 2 by 2 PNG, so that ffmpeg can decode the attached picture too.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5E"
      "rkJggg==";
  struct Case {
    const char* name;
    std::string plan;
    std::vector<std::string> lines;  // in mutagen's dump
    std::string ffprobe_title;
  };
  // The first case makes the header larger and the second makes it smaller, so the audio has to
  // move both ways. The plan writes the accented letter as a JSON escape, while the expected text
  // holds its two UTF-8 bytes C3 A9. Two genres must come back as two separate lines.
  const Case cases[] = {
      {"grow",
       R"({"title":"Neuer Titel \u00e9","album":"Alb","__values":{"genre":["Pop","Rock"]},)"
       R"("__custom":{"Mood":["calm"]},"__artwork":[{"mime":"image/png","type":3,)"
       R"("description":"Cover","data":")" +
           png + R"("}]})",
       {"Title\t0\t0\t0\tNeuer Titel \xC3\xA9", "WM/AlbumTitle\t0\t0\t0\tAlb",
        "WM/Genre\t0\t0\t0\tPop", "WM/Genre\t0\t0\t0\tRock", "Mood\t0\t0\t0\tcalm"},
       "Neuer Titel \xC3\xA9"},
      {"shrink", R"({"title":"","genre":""})", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::testing::MemoryStream host(original);
    const auto plan = platform::parse_json(c.plan);
    ASSERT_TRUE(plan.ok()) << plan.error();
    const auto result = edit_asf(host.stream(), &*plan);
    ASSERT_TRUE(result.ok()) << result.error();
    const Bytes edited = host.bytes();
    const auto out = dir / (std::string(c.name) + ".wma");
    write_whole_file(out, edited);

    const auto dump =
        kesu::testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, "dump", out.string()});
    ASSERT_EQ(dump.exit_code, 0) << "python3-mutagen must be installed: " << dump.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(dump.out.find(line + "\n"), std::string::npos) << line << "\n" << dump.out;
    // An empty list of lines marks the removal case, where the title and genre that ffmpeg stored
    // must be gone altogether and not left as empty attributes. The tab closes the name in the
    // dump, so a value containing the word Title cannot match.
    if (c.lines.empty()) {
      EXPECT_EQ(dump.out.find("Title\t"), std::string::npos) << dump.out;
      EXPECT_EQ(dump.out.find("WM/Genre\t"), std::string::npos) << dump.out;
    }
    const auto probe = kesu::testing::run_program(
        FFPROBE, {"-v", "error", "-show_entries", "format_tags=title", "-of",
                  "default=noprint_wrappers=1:nokey=1", out.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    // ffprobe ends a value with a newline and prints nothing at all when the tag is absent, so the
    // removed title is compared with an empty string and not with a lone newline.
    EXPECT_EQ(probe.out, c.ffprobe_title.empty() ? "" : c.ffprobe_title + "\n");
    const auto decode =
        kesu::testing::run_program(FFMPEG, {"-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    // At this log level ffmpeg prints only errors, and it can report a damaged packet and still
    // exit with 0. The silent error output is therefore checked as well as the exit code.
    EXPECT_EQ(decode.err, "");

    const std::uint64_t old_header = header_size(original);
    const std::uint64_t new_header = header_size(edited);
    // If both headers had the same size, the comparison below would not show that the audio was
    // moved. Passing both end iterators makes std::equal compare the lengths too, so a cut or
    // extended tail fails.
    EXPECT_NE(old_header, new_header);
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(old_header),
                           original.end(), edited.begin() + static_cast<std::ptrdiff_t>(new_header),
                           edited.end()));
  }
  std::filesystem::remove_all(dir);
}

// The Padding objects of a file's header, at any depth, in file order.
std::vector<Bytes> padding_objects(const Bytes& file) {
  // The bytes go through the project's own parser, and a parse failure is recorded with EXPECT
  // because ASSERT cannot be used in a function that returns a value. The caller then receives an
  // empty list, the same as for a file without padding.
  media::testing::MemoryStream host(file, false);
  const auto layout = parse_asf(host.stream());
  EXPECT_TRUE(layout.ok()) << layout.error();
  return layout.ok() ? padding_payloads(layout->objects) : std::vector<Bytes>{};
}

// A title grown and shrunk on a WMA whose Padding object mutagen wrote, by
// fewer bytes than the object, by its payload, by the whole object and by
// more, and an album shortened on ffmpeg's WMA, which has none, by fewer and
// more bytes than an object header: the Padding object is written back as it
// was, none is made, and the audio moves by exactly the change.
TEST(AsfEditorFixtures, PaddingStaysAsItWasAndTheAudioMoves) {
  const auto dir = kesu::testing::fresh_test_folder("asf_editor_padding");
  // Thirty characters leave 17 after the largest cut below, 13, so the album is shortened in each
  // case and never removed.
  const std::string plain_album(30, 'p');
  const auto plain = dir / "plain.wma";
  const auto made = kesu::testing::run_program(
      FFMPEG, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=30", "-c:a", "wmav2", "-metadata",
               "album=" + plain_album, plain.string()});
  ASSERT_EQ(made.exit_code, 0) << "ffmpeg must be installed: " << made.err;
  const std::string padded_title = "Sixteen chars ok";
  const auto padded = dir / "padded.wma";
  const auto tagged = kesu::testing::run_program(
      PYTHON, {ASF_MUTAGEN_SCRIPT, "title", plain.string(), padded.string(), padded_title});
  ASSERT_EQ(tagged.exit_code, 0) << "python3-mutagen must be installed: " << tagged.err;
  const std::vector<Bytes> mutagen_padding = padding_objects(read_whole_file(padded));
  // The table below is laid out around this exact size, 1,542 bytes of payload and 24 of object
  // header. Should mutagen pad differently, the test stops here, since the changes would no longer
  // fall on the borders they are meant to hit.
  ASSERT_EQ(mutagen_padding.size(), 1u);
  ASSERT_EQ(mutagen_padding[0].size() + ASF_OBJECT_HEADER_BYTES, 1566u)
      << "mutagen's padding for this file";
  EXPECT_TRUE(padding_objects(read_whole_file(plain)).empty());

  struct Case {
    std::filesystem::path source;
    std::string field;
    std::string old_value;
    std::ptrdiff_t change;  // characters, two bytes each
  };
  // The object holds 1,566 bytes: 783 characters, 771 of them its payload.
  const Case cases[] = {
      {padded, "title", padded_title, -15},  {padded, "title", padded_title, -8},
      {padded, "title", padded_title, -1},   {padded, "title", padded_title, 1},
      {padded, "title", padded_title, 770},  {padded, "title", padded_title, 771},
      {padded, "title", padded_title, 772},  {padded, "title", padded_title, 782},
      {padded, "title", padded_title, 783},  {padded, "title", padded_title, 784},
      {padded, "title", padded_title, 2000}, {plain, "album", plain_album, -1},
      {plain, "album", plain_album, -11},    {plain, "album", plain_album, -12},
      {plain, "album", plain_album, -13},
  };
  for (const Case& c : cases) {
    // A negative change cuts characters off the end and a positive one appends the letter g. With
    // -15, the 16-character title becomes "S". All values are plain ASCII without quotes, so they
    // can be pasted into the JSON plan unescaped and take two bytes per character in the file.
    const std::string value =
        c.change < 0
            ? c.old_value.substr(0, c.old_value.size() - static_cast<std::size_t>(-c.change))
            : c.old_value + std::string(static_cast<std::size_t>(c.change), 'g');
    SCOPED_TRACE(c.source.filename().string() + " " + c.field + " " + std::to_string(c.change));
    const Bytes original = read_whole_file(c.source);
    const std::ptrdiff_t bytes = 2 * c.change;
    media::testing::MemoryStream host(original);
    const auto plan = platform::parse_json("{\"" + c.field + "\":\"" + value + "\"}");
    ASSERT_TRUE(plan.ok()) << plan.error();
    const auto result = edit_asf(host.stream(), &*plan);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->get("fields")->get(c.field)->as_string(), value);
    EXPECT_TRUE(result->get("warnings")->as_array().empty());
    const Bytes edited = host.bytes();

    const std::uint64_t old_header = header_size(original);
    const std::uint64_t new_header = header_size(edited);
    // Signed differences are needed because the change may be negative. File and header must
    // change by the same amount, so nothing is absorbed by padding and nothing is added behind the
    // header.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(edited.size()),
              static_cast<std::ptrdiff_t>(original.size()) + bytes);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(new_header),
              static_cast<std::ptrdiff_t>(old_header) + bytes);
    // For the file without padding both lists are empty, which shows that a shrinking edit does
    // not fill the gap with a new Padding object.
    EXPECT_EQ(padding_objects(edited), padding_objects(original));
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(old_header),
                           original.end(), edited.begin() + static_cast<std::ptrdiff_t>(new_header),
                           edited.end()));

    // One output path serves all the cases, and each case overwrites the file before the outside
    // programs read it.
    const auto out = dir / "edited.wma";
    write_whole_file(out, edited);
    const auto dump =
        kesu::testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, "dump", out.string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    const std::string attribute = c.field == "title" ? "Title" : "WM/AlbumTitle";
    EXPECT_NE(dump.out.find(attribute + "\t0\t0\t0\t" + value + "\n"), std::string::npos)
        << dump.out;
    const auto probe = kesu::testing::run_program(
        FFPROBE, {"-v", "error", "-show_entries", "format_tags=" + c.field, "-of",
                  "default=noprint_wrappers=1:nokey=1", out.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, value + "\n");
    const auto decode =
        kesu::testing::run_program(FFMPEG, {"-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesu::containers
