// Edits of WMA files written by ffmpeg, checked by outside readers: mutagen
// and ffprobe must read the planned values, ffmpeg must still decode the file,
// and everything from the Data Object on must be the bytes it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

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

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using testing::ASF_MUTAGEN_SCRIPT;
using testing::FFMPEG;
using testing::FFPROBE;
using testing::PYTHON;

void write_whole_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t header_size(const Bytes& bytes) {
  return asf_little_endian(ByteSpan(bytes).subspan(16, 8));
}

TEST(AsfEditorFixtures, OutsideReadersSeeThePlannedValues) {
  const auto dir = kesu::testing::fresh_test_folder("asf_editor_fixtures");
  const auto source = dir / "source.wma";
  const auto made =
      testing::run_program(FFMPEG, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=1", "-c:a", "wmav2", "-metadata",
                                    "title=Hello", "-metadata", "genre=Pop", source.string()});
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

    const auto dump = testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, "dump", out.string()});
    ASSERT_EQ(dump.exit_code, 0) << "python3-mutagen must be installed: " << dump.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(dump.out.find(line + "\n"), std::string::npos) << line << "\n" << dump.out;
    if (c.lines.empty()) {
      EXPECT_EQ(dump.out.find("Title\t"), std::string::npos) << dump.out;
      EXPECT_EQ(dump.out.find("WM/Genre\t"), std::string::npos) << dump.out;
    }
    const auto probe =
        testing::run_program(FFPROBE, {"-v", "error", "-show_entries", "format_tags=title", "-of",
                                       "default=noprint_wrappers=1:nokey=1", out.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, c.ffprobe_title.empty() ? "" : c.ffprobe_title + "\n");
    const auto decode =
        testing::run_program(FFMPEG, {"-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    EXPECT_EQ(decode.err, "");

    const std::uint64_t old_header = header_size(original);
    const std::uint64_t new_header = header_size(edited);
    // A smaller header keeps its size with a Padding object.
    if (c.lines.empty())
      EXPECT_EQ(old_header, new_header);
    else
      EXPECT_NE(old_header, new_header);
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(old_header),
                           original.end(), edited.begin() + static_cast<std::ptrdiff_t>(new_header),
                           edited.end()));
  }
  std::filesystem::remove_all(dir);
}

// The whole top-level Padding object, header and all; 0 without one.
std::uint64_t padding_bytes(const Bytes& file) {
  media::testing::MemoryStream host(file, false);
  const auto layout = parse_asf(host.stream());
  EXPECT_TRUE(layout.ok()) << layout.error();
  if (!layout.ok()) return 0;
  for (const AsfObject& object : layout->objects)
    if (object.guid == ASF_PADDING_GUID)
      return std::get<AsfObject::Raw>(object.body).payload.size() + ASF_OBJECT_HEADER_BYTES;
  return 0;
}

// A shorter value: bytes a Padding object can take (one mutagen wrote, of
// 1,024 + 0.1% of the data, or a new one behind an ffmpeg header, which has
// none) stay in the header and the audio stays where it is; fewer than a
// Padding object's 24-byte header move the audio.
TEST(AsfEditorFixtures, ShorterValueLeavesTheAudioWherePaddingTakesTheBytes) {
  const auto dir = kesu::testing::fresh_test_folder("asf_editor_padding");
  // ffmpeg stores a title twice (Content Description and "title"), an album once.
  const std::string plain_album(30, 'p');
  const auto plain = dir / "plain.wma";
  const auto made =
      testing::run_program(FFMPEG, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                    "lavfi", "-i", "sine=frequency=440:duration=30", "-c:a",
                                    "wmav2", "-metadata", "album=" + plain_album, plain.string()});
  ASSERT_EQ(made.exit_code, 0) << "ffmpeg must be installed: " << made.err;
  const std::string padded_title = "Sixteen chars ok";
  const auto padded = dir / "padded.wma";
  const auto tagged = testing::run_program(
      PYTHON, {ASF_MUTAGEN_SCRIPT, "title", plain.string(), padded.string(), padded_title});
  ASSERT_EQ(tagged.exit_code, 0) << "python3-mutagen must be installed: " << tagged.err;
  ASSERT_EQ(padding_bytes(read_whole_file(padded)), 1566u) << "mutagen's padding for this file";

  struct Case {
    std::filesystem::path source;
    std::string field;
    std::string old_value;
    std::size_t shorter;  // characters, two bytes each
    bool in_place;
  };
  const Case cases[] = {
      {padded, "title", padded_title, 8, true}, {padded, "title", padded_title, 1, true},
      {plain, "album", plain_album, 1, false},  {plain, "album", plain_album, 11, false},
      {plain, "album", plain_album, 12, true},  {plain, "album", plain_album, 13, true},
  };
  for (const Case& c : cases) {
    const std::string value = c.old_value.substr(0, c.old_value.size() - c.shorter);
    SCOPED_TRACE(c.source.filename().string() + " " + c.field + " " + value);
    const Bytes original = read_whole_file(c.source);
    const std::uint64_t freed = 2 * c.shorter;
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
    const std::uint64_t old_padding = padding_bytes(original);
    if (c.in_place) {
      EXPECT_EQ(edited.size(), original.size());
      EXPECT_EQ(new_header, old_header);
      EXPECT_EQ(padding_bytes(edited), old_padding + freed);
    } else {
      EXPECT_EQ(edited.size(), original.size() - freed);
      EXPECT_EQ(new_header, old_header - freed);
      EXPECT_EQ(padding_bytes(edited), old_padding);
    }
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(old_header),
                           original.end(), edited.begin() + static_cast<std::ptrdiff_t>(new_header),
                           edited.end()));

    const auto out = dir / "edited.wma";
    write_whole_file(out, edited);
    const auto dump = testing::run_program(PYTHON, {ASF_MUTAGEN_SCRIPT, "dump", out.string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    const std::string attribute = c.field == "title" ? "Title" : "WM/AlbumTitle";
    EXPECT_NE(dump.out.find(attribute + "\t0\t0\t0\t" + value + "\n"), std::string::npos)
        << dump.out;
    const auto probe =
        testing::run_program(FFPROBE, {"-v", "error", "-show_entries", "format_tags=" + c.field,
                                       "-of", "default=noprint_wrappers=1:nokey=1", out.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    EXPECT_EQ(probe.out, value + "\n");
    const auto decode =
        testing::run_program(FFMPEG, {"-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesu::containers
