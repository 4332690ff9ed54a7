// One table of tail layouts around Lyrics3 blocks (lyrics3_files.py): the
// APEv2 tag alone, before an ID3v1 trailer, before a Lyrics3v2 block of
// lyrics lengths and block sizes up to the 6-digit limit, after such a block,
// no tag before a block, blocks whose size is off by one or no number,
// Lyrics3v1 blocks of 0 to 5,101 bytes of lyrics, Lyrics3v1 blocks whose
// start is not certain, two blocks one after another, blocks with no trailer
// after them, and (MP3 and AAC) a leading ID3v2 tag before good and damaged
// blocks, over MP3 and ADTS AAC (mutagen's tag over ffmpeg's audio), WavPack
// (ffmpeg), Musepack (mpcenc), Monkey's Audio and TAK streams with and
// without a known audio end. Each file is read and edited through
// run_media_adapter, mutagen reads the edit, and the review tool reads the
// MP3's trailer; the passes per kind and layout go to the output.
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
#include "containers/ape/ape_store.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/package_edits.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "tags/lyrics3_block.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;
using media::testing::has_warning;
using media::testing::kept_warnings;
using media::testing::MemoryStream;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/lyrics3_files.py";
const std::string INKWHEEL = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";
const std::string PLAN = R"({"title":"Edited title"})";
const std::string TRAILER_TITLE = "Trailer title";
const std::string TRAILER_ARTIST = "Trailer artist";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made =
      kesu::testing::make_script_files(SCRIPT, "kesu_lyrics3_");
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup("kesu_lyrics3_"));

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Json texts(const std::vector<std::string>& values) {
  Json::Array out;
  for (const std::string& value : values) out.emplace_back(value);
  return Json(std::move(out));
}

// The values of mutagen's item `key` ({key: [kind, hex]}), split at NUL.
Json item_values(const Json& items, const std::string& key) {
  const Json* item = items.get(key);
  if (item == nullptr) return texts({});
  const Bytes bytes = from_hex(item->as_array()[1].as_string());
  std::vector<std::string> values(1);
  for (const std::uint8_t b : bytes) {
    if (b == 0)
      values.emplace_back();
    else
      values.back().push_back(static_cast<char>(b));
  }
  return texts(values);
}

std::size_t count_of(const Bytes& bytes, std::string_view text) {
  std::size_t n = 0;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), text.begin(), text.end())) != bytes.end(); ++at)
    ++n;
  return n;
}

bool ends_with(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// The ID3v2 tag's size from its header, 0 without one.
std::size_t id3v2_size(const Bytes& bytes) {
  if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) size = size * 128 + bytes[i];
  return size + 10;
}

struct Case {
  std::string name;
  std::string kind;
  std::string layout;
  Json ape;  // mutagen's items of the tag as written, or null
  Json id3;  // the leading ID3v2 tag's title and artist, or null
  Json v1;   // the trailer's title, or null
  Bytes tail;
  bool package = false;  // MP3 and AAC: the edit goes to a new ID3v2 tag
  bool passed = true;
};

// Why the blocks of a damaged layout do not check out, or nothing.
std::string_view damage(const Case& c) {
  if (c.layout == "bad" || c.layout == "id3bad")
    return c.name.find("unsure") != std::string::npos ? tags::LYRICS3_V1_UNCERTAIN
                                                      : tags::LYRICS3_V2_SIZE;
  if (c.layout == "lyr1long") return tags::LYRICS3_V1_START;
  if (c.layout == "unsure") return tags::LYRICS3_V1_UNCERTAIN;
  return {};
}

// What a layout must give: the read-only reason, or none. A leading ID3v2
// tag stays writable whatever the blocks hide.
std::string read_only_reason(const Case& c) {
  if (!damage(c).empty() && c.id3.is_null()) return tags::lyrics3_warning(damage(c), true);
  if (c.layout == "lyr1only" && !c.package) return containers::WARN_LYRICS3_V1_NO_PLACE;
  return {};
}

bool refused_layout(const Case& c) {
  // A block between the known end of a TAK stream's audio and its tag.
  return c.kind == "tak" && c.layout == "lyr2first";
}

// The report's title, artist and album against mutagen's items (or the
// trailer's, or nothing, where the report shows no APEv2 tag).
bool shows(const Json& report, const Case& c, const std::string& title) {
  const Json* multiple = report.get("multiple");
  if (multiple == nullptr) return false;
  Json want_title = texts({});
  Json want_artist = texts({});
  Json want_album = texts({});
  if (!c.id3.is_null()) {
    want_title = texts({title == "Ape Title" ? c.id3.get("title")->as_string() : title});
    want_artist = texts({c.id3.get("artist")->as_string()});
  } else if (!c.ape.is_null() && damage(c).empty() && read_only_reason(c).empty()) {
    want_title = texts({title});
    want_artist = item_values(c.ape, "Artist");
    want_album = item_values(c.ape, "Album");
  } else if (c.package && !c.v1.is_null()) {
    want_title = texts({title == "Ape Title" ? TRAILER_TITLE : title});
    want_artist = texts({TRAILER_ARTIST});
  } else if (title != "Ape Title") {
    want_title = texts({title});
  }
  return *multiple->get("title") == want_title && *multiple->get("artist") == want_artist &&
         *multiple->get("album") == want_album;
}

TEST(Lyrics3Files, EveryLayoutOverEveryContainerReadsAndEditsAsMutagenReadsIt) {
  ASSERT_TRUE(files().expected.is_object());
  std::vector<Case> cases;
  for (const auto& [name, want] : files().expected.as_object()) {
    Case c;
    c.name = name;
    c.kind = want.get("kind")->as_string();
    c.layout = want.get("layout")->as_string();
    c.ape = *want.get("ape");
    c.id3 = *want.get("id3");
    c.v1 = *want.get("v1");
    c.tail = from_hex(want.get("tail")->as_string());
    c.package = c.kind == "mp3" || c.kind == "aac";
    cases.push_back(std::move(c));
  }
  ASSERT_EQ(cases.size(), 5u * 48u + 2u * 58u);

  std::string edited_paths;
  std::vector<Case*> edited_cases;
  for (Case& c : cases) {
    const std::filesystem::path path = files().folder / c.name;
    const Bytes before = read_whole_file(path);
    const std::string reason = read_only_reason(c);
    MemoryStream reader(before, false);
    const Json report =
        media::testing::parsed_json(media::testing::run_adapter_request(reader, std::nullopt));
    MemoryStream host(before, true);
    const Json edited =
        media::testing::parsed_json(media::testing::run_adapter_request(host, PLAN));
    const Bytes after = host.bytes();

    bool right = true;
    if (refused_layout(c)) {
      right = *report.get("error") == Json("TAK audio/tag boundary mismatch") &&
              *edited.get("error") == Json("TAK audio/tag boundary mismatch") && after == before;
    } else if (!reason.empty()) {
      // Read only: shown with the warning, nothing writable, no edit taken.
      right = *report.get("ok") == Json(true) && shows(report, c, "Ape Title") &&
              has_warning(report, reason) && report.get("writableFields")->as_array().empty() &&
              *edited.get("ok") == Json(false) && *edited.get("error") == Json(reason) &&
              after == before;
    } else {
      // Damaged blocks behind a leading ID3v2 tag: its one warning, the
      // tags before them unread. Otherwise at most the APEv2 tag's artists.
      const std::string unread =
          damage(c).empty() ? std::string() : tags::lyrics3_warning(damage(c), false);
      const std::size_t warnings =
          unread.empty() ? (c.ape.is_null() || !c.id3.is_null() ? 0u : 1u) : 1u;
      right = *report.get("ok") == Json(true) && shows(report, c, "Ape Title") &&
              report.get("warnings")->as_array().size() == warnings &&
              (unread.empty() || has_warning(report, unread)) &&
              !report.get("writableFields")->as_array().empty() &&
              *edited.get("ok") == Json(true) && shows(edited, c, "Edited title") &&
              (unread.empty() || has_warning(edited, unread));
      if (c.package) {
        // A new leading ID3v2 tag, or the old one rewritten; everything after
        // it byte for byte.
        std::vector<std::string> kept;
        if (!c.ape.is_null() && unread.empty())
          kept.push_back(std::string(WARN_SECONDARY_TAG_KEPT) + "APEv2");
        if (!c.v1.is_null()) kept.push_back(std::string(WARN_SECONDARY_TAG_KEPT) + "ID3v1");
        const std::size_t old_tag = id3v2_size(before);
        const std::size_t new_tag = id3v2_size(after);
        right = right && new_tag > 0 && (old_tag > 0) == !c.id3.is_null() &&
                std::equal(before.begin() + static_cast<long>(old_tag), before.end(),
                           after.begin() + static_cast<long>(new_tag), after.end()) &&
                kept_warnings(edited) == kept;
      } else {
        // The tag rewritten where it stood, one tag, the tail byte for byte.
        const auto header = std::search(before.begin(), before.end(), std::begin("APETAGEX"),
                                        std::end("APETAGEX") - 1);
        const auto kept = header != before.end() ? static_cast<std::size_t>(header - before.begin())
                                                 : before.size() - c.tail.size();
        right = right && ends_with(after, c.tail) && count_of(after, "APETAGEX") == 2 &&
                std::equal(before.begin(), before.begin() + static_cast<long>(kept), after.begin());
      }
      const std::filesystem::path out = files().folder / ("edited_" + c.name);
      write_whole_file(out, after);
      edited_paths += out.string() + "\n";
      edited_cases.push_back(&c);
    }
    EXPECT_TRUE(right) << c.name << ": " << platform::to_compact_json(report) << " / "
                       << platform::to_compact_json(edited);
    c.passed = right;
  }

  // mutagen reads the edits: the APEv2 tag with the new title (MP3 and AAC:
  // kept as it was, the new ID3v2 tag holding its values), the trailer kept.
  const auto read = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, "read"}, edited_paths);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const Json readings = media::testing::parsed_json(read.out);
  ASSERT_EQ(readings.as_array().size(), edited_cases.size());
  for (std::size_t i = 0; i < edited_cases.size(); ++i) {
    Case& c = *edited_cases[i];
    const Json& got = readings.as_array()[i];
    Json want_ape = c.ape;
    Json want_id3 = Json::object();
    if (c.package) {
      // The artist of the tag the edit went to, or of the one it was made from.
      want_id3.as_object().set("title", texts({"Edited title"}));
      if (!c.id3.is_null())
        want_id3.as_object().set("artist", texts({c.id3.get("artist")->as_string()}));
      else if (!c.ape.is_null())
        want_id3.as_object().set("artist", item_values(c.ape, "Artist"));
      else if (!c.v1.is_null())
        want_id3.as_object().set("artist", texts({TRAILER_ARTIST}));
    } else {
      if (want_ape.is_null()) want_ape = Json::object();
      want_ape.as_object().set("Title", Json(Json::Array{Json(0), Json(to_hex("Edited title"))}));
    }
    const bool agrees =
        *got.get("ape") == want_ape && *got.get("id3") == want_id3 && *got.get("v1") == c.v1;
    EXPECT_TRUE(agrees) << c.name << ": mutagen reads " << platform::to_compact_json(got);
    c.passed = c.passed && agrees;
  }

  // The review tool's trailer is the last 128 bytes, whatever stands before.
  for (Case& c : cases) {
    if (c.kind != "mp3") continue;
    const auto run =
        kesu::testing::run_program(INKWHEEL, {"id3v1", (files().folder / c.name).string()});
    const Json review = media::testing::parsed_json(run.out);
    bool right = run.exit_code == 0 && *review.get("present") == Json(!c.v1.is_null());
    if (right && !c.v1.is_null()) right = *review.get("fields")->get("title") == c.v1;
    EXPECT_TRUE(right) << c.name << ": " << run.out << run.err;
    c.passed = c.passed && right;
  }

  std::map<std::pair<std::string, std::string>, std::pair<int, int>> table;
  for (const Case& c : cases) {
    auto& [passed, total] = table[{c.layout, c.kind}];
    passed += c.passed ? 1 : 0;
    ++total;
  }
  for (const auto& [row, counts] : table)
    std::cout << row.first << " " << row.second << ": " << counts.first << " of " << counts.second
              << " pass\n";
}

}  // namespace
}  // namespace kesu::media
