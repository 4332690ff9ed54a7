// Files whose tags third-party writers lay out unusually (two ID3v2 tags one
// after the other, a UTF-16 COMM or USLT whose empty description has no
// byte-order mark, a year only TYER, TYE or an ID3v1 trailer carries, Vorbis
// names read under aliases), written by ffmpeg, flac, vorbiscomment and
// mutagen, read through run_media_adapter and compared with mutagen's
// reading; edits read back by mutagen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/key_maps.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "tags/id3v2.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using media::testing::parsed_json;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/package_quirks_files.py";
const char PREFIX[] = "kesu_package_quirks_";
const char SECOND_TAG_WARNING[] =
    "A second ID3v2 tag follows the leading one and is kept unedited; its frames are not shown";
const char SECOND_TAG_KEPT_WARNING[] = "Secondary tag kept unedited and may now disagree: ID3v2";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

Json inspect(const std::string& name) {
  MemoryStream host(read_whole_file(files().folder / name), false);
  return parsed_json(media::testing::run_adapter_request(host, std::nullopt));
}

const Json& expected(const std::string& name) {
  const Json* found = files().expected.get(name);
  EXPECT_NE(found, nullptr) << name;
  static const Json none = Json::object();
  return found != nullptr ? *found : none;
}

std::size_t count_of(const Json& list, const Json& value) {
  return static_cast<std::size_t>(
      std::ranges::count(list.as_array(), value));
}

// What mutagen reads from `paths`, one JSON line each: the frames the tests
// look at, and the same of a tag standing at `offset` (0: none).
std::vector<Json> mutagen_read(const std::vector<std::string>& paths, std::size_t offset = 0) {
  std::vector<std::string> args = {
      "-c",
      "import io, json, sys\n"
      "from mutagen.id3 import ID3\n"
      "offset = int(sys.argv[1])\n"
      "def read(t):\n"
      "    one = lambda k: str(t[k].text[0]) if k in t else ''\n"
      "    comm = [f for f in t.getall('COMM') if not f.desc]\n"
      "    uslt = [f for f in t.getall('USLT') if not f.desc]\n"
      "    return {'title': one('TIT2'), 'artist': one('TPE1'),\n"
      "            'comments': [str(f.text[0]) for f in comm],\n"
      "            'lyrics': [f.text for f in uslt]}\n"
      "for p in sys.argv[2:]:\n"
      "    out = read(ID3(p))\n"
      "    if offset:\n"
      "        data = open(p, 'rb').read()\n"
      "        out['second'] = read(ID3(io.BytesIO(data[offset:])))\n"
      "    print(json.dumps(out))\n",
      std::to_string(offset)};
  args.insert(args.end(), paths.begin(), paths.end());
  const auto run = kesu::testing::run_program("/usr/bin/python3", args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<Json> out;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    out.push_back(parsed_json(std::string(rest.substr(0, end))));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  EXPECT_EQ(out.size(), paths.size()) << run.out;
  return out;
}

std::size_t leading_tag_size(const Bytes& bytes) {
  const auto size = tags::read_id3v2_tag_size(bytes);
  EXPECT_TRUE(size.ok()) << (size.ok() ? "" : size.error());
  return size.ok() ? *size : 0;
}

// The whole first frame `id` of the leading tag.
Bytes frame_bytes(const Bytes& file, std::string_view id) {
  auto tag = tags::parse_id3v2_tag(file);
  EXPECT_TRUE(tag.ok()) << (tag.ok() ? "" : tag.error());
  if (!tag.ok()) return {};
  for (const tags::Id3Frame& frame : tag->frames)
    if (frame.id() == id) return Bytes(frame.raw().begin(), frame.raw().end());
  ADD_FAILURE() << "no " << id;
  return {};
}

enum class TagKind { kId3, kVorbis };

// A quirky file and the kind of tag it carries, which decides what else its
// report must show beside mutagen's fields.
struct ReportCase {
  const char* name;
  TagKind kind;
};

// One file's report against what mutagen reads from it.
void expect_report_matches_mutagen(const ReportCase& c) {
  SCOPED_TRACE(c.name);
  const Json& want = expected(c.name);
  const Json report = inspect(c.name);
  ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
  for (const auto& [field, value] : want.get("fields")->as_object())
    EXPECT_EQ(*report.get("fields")->get(field), value) << field;
  if (c.kind == TagKind::kVorbis) {
    Json::Array custom;
    for (const Json& entry : report.get("custom")->as_array()) custom.push_back(*entry.get("key"));
    EXPECT_EQ(Json(custom), *want.get("custom"));
    // Every name mutagen finds is either a custom item or reserved, never
    // both: a name the report reads as a field is one a host must not use.
    const Json::Array& reserved = report.get("reservedCustomNames")->as_array();
    const auto listed = [](const Json::Array& list, const std::string& key) {
      return std::ranges::any_of(
          list, [&](const Json& n) { return ascii_names_equal(n.as_string(), key); });
    };
    for (const Json& found : want.get("names")->as_array()) {
      const std::string& key = found.as_string();
      EXPECT_NE(listed(custom, key), listed(reserved, key)) << key;
    }
    return;
  }
  for (const auto& [field, values] : want.get("multiple")->as_object())
    EXPECT_EQ(*report.get("multiple")->get(field), values) << field;
  // Two members of one report never disagree: a field shown in "fields"
  // has its value first in "multiple".
  for (const auto& [field, value] : report.get("fields")->as_object()) {
    if (value.as_string().empty() || field == "track" || field == "disc") continue;
    const Json& list = *report.get("multiple")->get(field);
    ASSERT_FALSE(list.as_array().empty()) << field;
    EXPECT_EQ(list.as_array().front(), value) << field;
  }
  const bool read_only = want.get("readOnly") != nullptr;
  EXPECT_EQ(report.get("writableFields")->as_array().size(), read_only ? 0u : 22u);
  EXPECT_EQ(count_of(*report.get("warnings"), Json(SECOND_TAG_WARNING)),
            std::string(c.name) == "two_tags.mp3" ? 1u : 0u);
}

// The Vorbis files carry names mutagen reads under aliases: those the report
// takes as fields are reserved.
TEST(PackageQuirksFiles, ReportsMatchMutagen) {
  ASSERT_TRUE(files().expected.is_object());
  const ReportCase cases[] = {
      {"two_tags.mp3", TagKind::kId3},    {"comm_bomless.mp3", TagKind::kId3},
      {"tyer_ffmpeg.mp3", TagKind::kId3}, {"v1_year.mp3", TagKind::kId3},
      {"tye_v22.mp3", TagKind::kId3},     {"id3_only.flac", TagKind::kId3},
      {"aliases.ogg", TagKind::kVorbis},  {"aliases.flac", TagKind::kVorbis},
  };
  for (const ReportCase& c : cases) expect_report_matches_mutagen(c);

  // The BOM-less description reads as written: the comment and the lyrics
  // are text, and nothing about the tag is odd.
  const Json bomless = inspect("comm_bomless.mp3");
  EXPECT_EQ(*bomless.get("warnings"), Json::array());
  std::vector<std::string> raw_values;
  for (const Json& record : bomless.get("raw")->as_array())
    if (*record.get("key") == Json("Comment") || *record.get("key") == Json("UnsyncLyrics"))
      raw_values.push_back(record.get("key")->as_string() + "=" + record.get("value")->as_string());
  std::ranges::sort(raw_values);
  const Json& bomless_want = expected("comm_bomless.mp3");
  EXPECT_EQ(raw_values,
            (std::vector<std::string>{
                "Comment=" + bomless_want.get("fields")->get("comment")->as_string(),
                "UnsyncLyrics=" + bomless_want.get("lyrics")->as_array().front().as_string()}));
  EXPECT_EQ(*bomless.get("artworkWritable"), Json(true));

  // The second tag is skipped whole: its frames show nowhere.
  const Json two = inspect("two_tags.mp3");
  EXPECT_EQ(platform::to_compact_json(two).find("Old "), std::string::npos);
}

TEST(PackageQuirksFiles, EditsOfTwoTagsChangeTheLeadingTagOnly) {
  const Json& want = expected("two_tags.mp3");
  const Json& second = *want.get("secondTag");
  const auto second_at = static_cast<std::size_t>(second.get("offset")->as_unsigned());
  const Bytes before = read_whole_file(files().folder / "two_tags.mp3");
  ASSERT_EQ(leading_tag_size(before), second_at);
  const std::vector<std::string> plans = {
      R"({"title":"Edited Title"})",
      // A tag that outgrows its padding moves the second one, unchanged.
      R"({"comment":")" + std::string(3000, 'c') + R"("})",
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i);
    MemoryStream host(before, true);
    const Json report = parsed_json(media::testing::run_adapter_request(host, plans[i]));
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    EXPECT_EQ(count_of(*report.get("warnings"), Json(SECOND_TAG_WARNING)), 1u);
    // As for every other tag an edit leaves as it was.
    EXPECT_EQ(count_of(*report.get("warnings"), Json(SECOND_TAG_KEPT_WARNING)), 1u);
    const Bytes after = host.bytes();
    const std::size_t leading = leading_tag_size(after);
    // Everything from the second tag on is the old bytes.
    ASSERT_EQ(after.size() - leading, before.size() - second_at);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(second_at), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(leading)));
    paths.push_back((files().folder / ("edited_two_tags_" + std::to_string(i) + ".mp3")).string());
    write_whole_file(paths.back(), after);
    // Read again, the edited file still reports the leading tag.
    MemoryStream again(after, false);
    const Json reread = parsed_json(media::testing::run_adapter_request(again, std::nullopt));
    EXPECT_EQ(*reread.get("fields"), *report.get("fields"));
    EXPECT_EQ(count_of(*reread.get("warnings"), Json(SECOND_TAG_KEPT_WARNING)), 0u);
  }
  // mutagen reads the edit in the leading tag; the second tag is the old one.
  MemoryStream first(before, true);
  const Json edited = parsed_json(media::testing::run_adapter_request(first, plans[0]));
  const std::vector<Json> read = mutagen_read({paths[0]}, leading_tag_size(first.bytes()));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(*read[0].get("title"), Json("Edited Title"));
  EXPECT_EQ(*read[0].get("artist"), *want.get("fields")->get("artist"));
  EXPECT_EQ(*read[0].get("second")->get("title"), *second.get("title"));
  EXPECT_EQ(*edited.get("fields")->get("title"), Json("Edited Title"));
}

TEST(PackageQuirksFiles, BomlessDescriptionKeepsTheTagWritable) {
  const Bytes before = read_whole_file(files().folder / "comm_bomless.mp3");
  const Json& want = expected("comm_bomless.mp3");
  struct Case {
    std::string plan;
    const char* title;
    const char* comment;
  } cases[] = {
      {R"({"title":"Edited Title"})", "Edited Title", "Bomless comment"},
      {R"({"comment":"Edited comment"})", "Bomless Title", "Edited comment"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    MemoryStream host(before, true);
    const Json report = parsed_json(media::testing::run_adapter_request(host, c.plan));
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    EXPECT_EQ(*report.get("fields")->get("comment"), Json(c.comment));
    paths.push_back((files().folder / ("edited_" + std::to_string(paths.size()) + "_bomless.mp3"))
                        .string());
    write_whole_file(paths.back(), host.bytes());
  }
  // An edit elsewhere keeps the frames as written, byte for byte.
  const Bytes edited = read_whole_file(paths[0]);
  for (std::string_view id : {"COMM", "USLT"})
    EXPECT_EQ(frame_bytes(edited, id), frame_bytes(before, id)) << id;
  const std::vector<Json> read = mutagen_read(paths);
  ASSERT_EQ(read.size(), 2u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(cases[i].plan);
    EXPECT_EQ(*read[i].get("title"), Json(cases[i].title));
    ASSERT_EQ(read[i].get("comments")->as_array().size(), 1u);
    EXPECT_EQ(read[i].get("comments")->as_array().front(), Json(cases[i].comment));
    EXPECT_EQ(*read[i].get("lyrics"), *want.get("lyrics"));
  }
}

}  // namespace
}  // namespace kesu::media
