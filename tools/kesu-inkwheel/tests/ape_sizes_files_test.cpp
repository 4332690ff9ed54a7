// APEv2 tags of every size from 100 to 200 bytes, header included, that
// mutagen wrote over an MP3 and over each APEv2 container (Monkey's Audio,
// WavPack, Musepack, TAK with and without a known audio end), with and without an ID3v1 trailer
// behind them (ape_sizes_files.py). At 131 bytes the "TAG" of the header's "APETAGEX" stands where
// a trailer would begin, and belongs to the tag. Each file is read through run_media_adapter and
// kesu-inkwheel id3v1 and edited, and mutagen reads the edit; the passes per container go to the
// output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "adapter/media_adapter.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::has_warning;
using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/ape_sizes_files.py";
const std::string INKWHEEL = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";
const char EDITED_TITLE[] = "Edited title";
const char KEPT_ID3V1[] = "Secondary tag kept unedited and may now disagree: ID3v1";
const std::vector<std::string> FIELDS = {"title", "artist", "album",  "year",
                                         "track", "genre",  "comment"};

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made =
      kesu::testing::make_script_files(SCRIPT, "kesu_ape_sizes_");
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup("kesu_ape_sizes_"));

Json run_adapter(const MemoryStream& host, const std::string* plan) {
  return media::testing::parsed_json(media::testing::run_adapter_request(
      host, plan != nullptr ? std::optional<std::string>(*plan) : std::nullopt));
}

// The seven fields of a report, as mutagen's fields are given: absent when
// empty.
Json shown_fields(const Json& report) {
  Json out = Json::object();
  const Json* fields = report.get("fields");
  for (const std::string& field : FIELDS) {
    const Json* value = fields ? fields->get(field) : nullptr;
    if (value && value->is_string() && !value->as_string().empty())
      out.as_object().set(field, *value);
  }
  return out;
}

// Mutagen's fields in the order of FIELDS, so that objects compare.
Json in_order(const Json& fields) {
  Json out = Json::object();
  for (const std::string& field : FIELDS)
    if (const Json* value = fields.get(field)) out.as_object().set(field, *value);
  return out;
}

struct Case {
  std::string name;
  std::string kind;  // the name's first part
  bool v1 = false;
  Json fields;   // mutagen's reading of the APEv2 tag
  Json trailer;  // of the ID3v1 trailer, or null
  bool passed = true;
};

TEST(ApeSizesFiles, EverySizeOverEveryContainerReadsAndEditsAsMutagenReadsIt) {
  ASSERT_TRUE(files().expected.is_object());
  std::vector<Case> cases;
  for (const auto& [name, want] : files().expected.as_object()) {
    Case c;
    c.name = name;
    c.kind = name.substr(0, name.find('_'));
    c.trailer = *want.get("v1");
    c.v1 = !c.trailer.is_null();
    c.fields = in_order(*want.get("fields"));
    cases.push_back(std::move(c));
  }
  ASSERT_EQ(cases.size(), 6u * 2u * 101u);

  const std::string plan = std::string(R"({"title":")") + EDITED_TITLE + "\"}";
  std::string edited_paths;
  for (Case& c : cases) {
    const std::filesystem::path path = files().folder / c.name;
    const Bytes before = read_whole_file(path);
    MemoryStream reader(before, false);
    const Json report = run_adapter(reader, nullptr);
    const bool read_right = *report.get("ok") == Json(true) && shown_fields(report) == c.fields &&
                            !has_warning(report, "APEv2 tag is left out: Unsupported APEv2 footer");
    EXPECT_TRUE(read_right) << c.name << ": " << platform::to_compact_json(report);

    MemoryStream host(before, true);
    const Json edited = run_adapter(host, &plan);
    bool edit_right = *edited.get("ok") == Json(true);
    EXPECT_TRUE(edit_right) << c.name << ": " << platform::to_compact_json(edited);
    const Bytes after = host.bytes();
    if (c.kind == "mp3") {
      // A new leading ID3v2 tag; the rest of the file byte for byte, and a
      // kept trailer only where there is one.
      edit_right = edit_right && after.size() > before.size() &&
                   std::equal(before.begin(), before.end(), after.end() - before.size()) &&
                   has_warning(edited, KEPT_ID3V1) == c.v1;
    } else if (c.v1) {
      edit_right = edit_right && after.size() >= 128 &&
                   std::equal(before.end() - 128, before.end(), after.end() - 128);
    }
    EXPECT_TRUE(edit_right) << c.name << ": " << platform::to_compact_json(edited);
    c.passed = read_right && edit_right;
    const std::filesystem::path out = files().folder / ("edited_" + c.name);
    write_whole_file(out, after);
    edited_paths += out.string() + "\n";
  }

  const auto read = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "read"}, edited_paths);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const Json readings = media::testing::parsed_json(read.out);
  ASSERT_TRUE(readings.is_array());
  ASSERT_EQ(readings.as_array().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    const Json& got = readings.as_array()[i];
    Json now = c.fields;
    now.as_object().set("title", Json(EDITED_TITLE));
    // An MP3's edit goes to a new ID3v2 tag that starts from the APEv2
    // tag's values; the APEv2 tag stays. Elsewhere the APEv2 tag is edited.
    const Json& want_ape = c.kind == "mp3" ? c.fields : now;
    const Json want_id3 = c.kind == "mp3" ? now : Json::object();
    const bool agrees = in_order(*got.get("ape")) == want_ape &&
                        in_order(*got.get("id3")) == want_id3 && *got.get("v1") == c.trailer;
    EXPECT_TRUE(agrees) << c.name << ": mutagen reads " << platform::to_compact_json(got);
    c.passed = c.passed && agrees;
  }

  // The review tool's trailer is mutagen's: none inside the APEv2 tag.
  for (Case& c : cases) {
    if (c.kind != "mp3") continue;
    const auto run =
        kesu::testing::run_program(INKWHEEL, {"id3v1", (files().folder / c.name).string()});
    const Json review = media::testing::parsed_json(run.out);
    bool right = run.exit_code == 0 && *review.get("present") == Json(c.v1);
    if (right && c.v1)
      right = *review.get("fields")->get("title") == *c.trailer.get("title") &&
              *review.get("fields")->get("artist") == *c.trailer.get("artist");
    EXPECT_TRUE(right) << c.name << ": " << run.out << run.err;
    c.passed = c.passed && right;
  }

  std::map<std::pair<std::string, bool>, std::pair<int, int>> table;
  for (const Case& c : cases) {
    auto& [passed, total] = table[{c.kind, c.v1}];
    passed += c.passed ? 1 : 0;
    ++total;
  }
  for (const auto& [row, counts] : table)
    std::cout << row.first << (row.second ? " with ID3v1" : " without ID3v1") << ": "
              << counts.first << " of " << counts.second << " sizes pass\n";
}

}  // namespace
}  // namespace kesu::media
