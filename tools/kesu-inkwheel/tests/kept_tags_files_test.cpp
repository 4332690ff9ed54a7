// Files whose only tag is one the package reads but keeps byte for byte (an
// ID3v1 trailer by eyeD3, an APEv2 tag by mutagen, RIFF INFO and AIFF text
// chunks by ffmpeg): an edit makes the ID3v2 tag from what the report showed,
// so every old value stays in the file's view and in mutagen's, the kept tag
// stays as it was, and the edit's report says that it may now disagree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/package_edits.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "scratch_dir.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using platform::Json;
using testing::ffprobe_tag;
using testing::kept_warnings;
using testing::MemoryStream;
using testing::parsed_json;
using testing::script_reading;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/kept_tags_files.py";

// The members of an object, as texts in name order.
std::map<std::string, std::string> members(const Json& value) {
  std::map<std::string, std::string> out;
  if (value.is_object())
    for (const auto& [name, member] : value.as_object())
      out[name] = platform::to_compact_json(member);
  return out;
}

Json request(MemoryStream& host, const std::optional<std::string>& plan) {
  return parsed_json(testing::run_adapter_request(host, plan));
}

// mutagen's reading of the file's ID3v2 tag: {field: [texts]}.
Json mutagen_id3(const std::filesystem::path& path) { return script_reading(SCRIPT, path); }

bool is_ok(const Json& report) {
  const Json* ok = report.get("ok");
  return ok != nullptr && *ok == Json(true);
}

// Whether the edited file still holds the original's bytes where the kept
// tag lies: an MPEG stream ends with all of the original (the new tag stands
// before it); a WAV or AIFF file begins with it but for the container size.
bool keeps_original(const Bytes& original, const Bytes& edited, bool chunked) {
  if (edited.size() < original.size()) return false;
  if (!chunked)
    return std::equal(original.begin(), original.end(),
                      edited.end() - static_cast<std::ptrdiff_t>(original.size()));
  return std::equal(original.begin(), original.begin() + 4, edited.begin()) &&
         std::equal(original.begin() + 8, original.end(), edited.begin() + 8);
}

struct Case {
  const char* file;
  const char* kept;  // the name the warning gives the kept tag
  // Fields the report shows before the edit (the rest are empty).
  std::vector<std::pair<std::string, std::string>> fields;
  // What mutagen reads from the new ID3v2 tag besides the new title.
  std::vector<std::pair<std::string, std::vector<std::string>>> mutagen;
  bool chunked;
  // ffmpeg's WAV reader lets RIFF INFO win over the ID3 chunk.
  bool ffprobe_reads_id3 = true;
};

TEST(KeptTagsFiles, ATitleEditKeepsEveryValueTheReportShowedAndWarnsOfTheKeptTag) {
  tags::testing::ScratchDir dir("kesu_kept_tags");
  ASSERT_FALSE(dir.path().empty());
  const auto made = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const Bytes cover = read_whole_file(dir.path() / "cover.png");
  const std::string cover_hex = [&] {
    std::string out;
    for (std::uint8_t b : cover) {
      out.push_back("0123456789abcdef"[b >> 4]);
      out.push_back("0123456789abcdef"[b & 15]);
    }
    return out;
  }();

  const std::vector<Case> cases = {
      {"v1.mp3",
       "ID3v1",
       {{"title", "Eye Title"},
        {"artist", "Eye Artist"},
        {"album", "Eye Album"},
        {"year", "2001"},
        {"track", "9"},
        {"genre", "Dance"},
        {"comment", "Eye comment"}},
       {{"artist", {"Eye Artist"}},
        {"album", {"Eye Album"}},
        {"year", {"2001"}},
        {"track", {"9"}},
        {"genre", {"Dance"}},
        {"comment", {"Eye comment"}}},
       false},
      {"ape.mp3",
       "APEv2",
       {{"title", "Ape Title"},
        {"artist", "Ape Artist"},
        {"album", "Ape Album"},
        {"year", "1995"},
        {"track", "3/12"},
        {"genre", "Karaoke"},
        {"comment", "Ape comment"}},
       {{"artist", {"Ape Artist", "Ape Guest"}},
        {"album", {"Ape Album"}},
        {"year", {"1995"}},
        {"track", {"3/12"}},
        {"genre", {"Karaoke"}},
        {"comment", {"Ape comment"}},
        {"pictures", {"image/png 3 " + cover_hex}}},
       false},
      {"info.wav",
       "RIFF INFO",
       {{"title", "Info Title"},
        {"artist", "Info Artist"},
        {"album", "Info Album"},
        {"year", "2003"},
        {"genre", "Rock"},
        {"comment", "Info comment"},
        {"copyright", "Info Copyright"}},
       {{"artist", {"Info Artist"}},
        {"album", {"Info Album"}},
        {"year", {"2003"}},
        {"genre", {"Rock"}},
        {"comment", {"Info comment"}},
        {"copyright", {"Info Copyright"}}},
       true,
       false},
      {"text.aiff",
       "AIFF text chunks",
       {{"title", "Aiff Title"},
        {"artist", "Aiff Author"},
        {"comment", "Aiff comment"},
        {"copyright", "Aiff Copyright"}},
       {{"artist", {"Aiff Author"}},
        {"comment", {"Aiff comment"}},
        {"copyright", {"Aiff Copyright"}}},
       true},
  };

  for (const Case& c : cases) {
    const Bytes original = read_whole_file(dir.path() / c.file);
    MemoryStream host(original);
    const Json before = request(host, std::nullopt);
    ASSERT_TRUE(is_ok(before)) << c.file << platform::to_compact_json(before);
    platform::JsonObject shown = before.get("fields")->as_object();
    for (const auto& [field, text] : c.fields)
      EXPECT_EQ(members(Json(shown))[field], platform::to_compact_json(Json(text)))
          << c.file << field;

    // First edit: the title alone.
    const Json edited = request(host, std::string(R"({"title":"New title"})"));
    ASSERT_TRUE(is_ok(edited)) << c.file << platform::to_compact_json(edited);
    platform::JsonObject expected = shown;
    expected.set("title", Json("New title"));
    EXPECT_EQ(members(*edited.get("fields")), members(Json(expected))) << c.file;
    EXPECT_EQ(platform::to_compact_json(*edited.get("artwork")),
              platform::to_compact_json(*before.get("artwork")))
        << c.file;
    EXPECT_EQ(kept_warnings(edited),
              std::vector<std::string>{std::string(WARN_SECONDARY_TAG_KEPT) + c.kept})
        << c.file;
    EXPECT_TRUE(keeps_original(original, host.bytes(), c.chunked)) << c.file;

    // A fresh inspection shows the same, without the warning.
    const Json again = request(host, std::nullopt);
    EXPECT_EQ(members(*again.get("fields")), members(Json(expected))) << c.file;
    EXPECT_TRUE(kept_warnings(again).empty()) << c.file;

    const auto path = dir.path() / (std::string("edited_") + c.file);
    write_whole_file(path, host.bytes());
    platform::JsonObject want;
    want.set("title", Json(Json::Array{Json("New title")}));
    for (const auto& [field, texts] : c.mutagen) {
      Json::Array list;
      for (const std::string& text : texts) list.emplace_back(text);
      want.set(field, Json(std::move(list)));
    }
    EXPECT_EQ(members(mutagen_id3(path)), members(Json(want))) << c.file;
    EXPECT_EQ(ffprobe_tag(path, "title"), c.ffprobe_reads_id3 ? "New title" : "Info Title")
        << c.file;

    // Second edit, now beside an ID3v2 tag: the kept tag is named once more.
    const Json second = request(host, std::string(R"({"album":"Second album"})"));
    ASSERT_TRUE(is_ok(second)) << c.file << platform::to_compact_json(second);
    expected.set("album", Json("Second album"));
    EXPECT_EQ(members(*second.get("fields")), members(Json(expected))) << c.file;
    EXPECT_EQ(kept_warnings(second),
              std::vector<std::string>{std::string(WARN_SECONDARY_TAG_KEPT) + c.kept})
        << c.file;
    EXPECT_TRUE(keeps_original(original, host.bytes(), c.chunked)) << c.file;

    // A plan that changes nothing writes nothing and warns of nothing.
    MemoryStream plain(original);
    const Json same =
        request(plain, std::string(R"({"title":")") + shown.find("title")->as_string() + "\"}");
    EXPECT_EQ(members(*same.get("fields")), members(Json(shown))) << c.file;
    EXPECT_TRUE(kept_warnings(same).empty()) << c.file;
    EXPECT_TRUE(plain.holds(original)) << c.file;
  }
}

// A genre code of the kept tag becomes the name an ID3v2 reader gives it, so
// that the new tag reads back as it was written.
TEST(KeptTagsFiles, AGenreCodeOfTheKeptTagMovesAsItsName) {
  tags::testing::ScratchDir dir("kesu_kept_tags_code");
  ASSERT_FALSE(dir.path().empty());
  const auto made = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "make", dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  MemoryStream host(read_whole_file(dir.path() / "ape_code.mp3"));
  const Json before = request(host, std::nullopt);
  ASSERT_EQ(members(*before.get("fields"))["genre"], R"("17")");
  const Json edited = request(host, std::string(R"({"title":"New title"})"));
  ASSERT_TRUE(is_ok(edited)) << platform::to_compact_json(edited);
  EXPECT_EQ(members(*edited.get("fields"))["genre"], R"("Rock")");
  const auto path = dir.path() / "edited_code.mp3";
  write_whole_file(path, host.bytes());
  EXPECT_EQ(members(mutagen_id3(path))["genre"], R"(["Rock"])");
}

}  // namespace
}  // namespace kesu::media
