// WAV, AIFF and AIFC files as ffmpeg and sox write them (header_cut_files.py),
// cut at every length across their header and around every later chunk
// boundary, through run_media_adapter: a copy without a whole format chunk
// is refused as a read cut short, as mutagen and ffprobe refuse it; after a
// whole one the text items wholly before the cut are read, read only where
// a chunk runs past the cut, and a plan is refused before any write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_writer.hpp"
#include "media/riff_reader.hpp"
#include "media_files.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using media::testing::MemoryStream;
using media::testing::parsed_json;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/header_cut_files.py";
const char PREFIX[] = "kesu_header_cut_";
const char PLAN[] = R"({"title":"New"})";
const char MSG_UNRECOGNISED[] = "Unrecognised audio file type";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

std::uint64_t number(const Json& value) { return value.as_unsigned(); }

struct Chunk {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  std::uint64_t data_end() const { return offset + 8 + size; }
};

// The source as the script describes it.
struct Source {
  std::string name;
  Bytes bytes;
  std::vector<Chunk> chunks;
  std::uint64_t format_data = 0;  // where the format chunk's data begins
  std::uint64_t format_end = 0;
  bool little = true;
  std::vector<std::uint64_t> item_ends;
  std::optional<Chunk> id3;
};

Source source_of(const std::string& name, const Json& info) {
  Source out;
  out.name = name;
  out.bytes = kesu::testing::read_whole_file(files().folder / name);
  out.little = info.get("little")->as_bool();
  for (const Json& c : info.get("chunks")->as_array()) {
    const auto& row = c.as_array();
    out.chunks.push_back({row[0].as_string(), number(row[1]), number(row[2])});
    if (out.chunks.back().id == "ID3 " || out.chunks.back().id == "id3 ")
      out.id3 = out.chunks.back();
  }
  out.format_end = number(*info.get("format_end"));
  for (const Chunk& c : out.chunks)
    if (c.data_end() == out.format_end) out.format_data = c.offset + 8;
  for (const Json& end : info.get("item_ends")->as_array()) out.item_ends.push_back(number(end));
  return out;
}

Bytes cut(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

std::string error_of(const Json& report) {
  const Json* error = report.get("error");
  return error != nullptr && error->is_string() ? error->as_string() : "";
}

bool wrote_any(const MemoryStream& host) {
  return std::ranges::any_of(host.calls(), [](const media::testing::Call& call) {
    return call.op == CallerStreamOp::Write || call.op == CallerStreamOp::SetLength;
  });
}

TEST(HeaderCutFiles, EveryCutAcrossTheHeaderAndAroundEachChunk) {
  ASSERT_FALSE(files().expected.as_object().empty());
  std::size_t total = 0, refused = 0, read_only = 0;
  for (const auto& [name, info] : files().expected.as_object()) {
    SCOPED_TRACE(name);
    const Source s = source_of(name, info);
    ASSERT_GT(s.format_end, 12u);
    // The items every cut's report lists a prefix of: those of a copy that
    // ends where the ID3 chunk begins, whose text tag is then the one shown.
    const Json whole = parsed_json(
        media::testing::run_adapter_request(MemoryStream(s.bytes, false), std::nullopt));
    ASSERT_TRUE(whole.get("ok")->as_bool()) << error_of(whole);
    const Json text = parsed_json(media::testing::run_adapter_request(
        MemoryStream(s.id3 ? cut(s.bytes, s.id3->offset) : s.bytes, false), std::nullopt));
    ASSERT_TRUE(text.get("ok")->as_bool()) << error_of(text);
    const Json::Array& text_items = text.get("raw")->as_array();
    ASSERT_EQ(text_items.size(), s.item_ends.size());
    // What mutagen reads of a format chunk: its first 16 (WAV) or 18 (AIFF)
    // bytes; it takes a WAVE_FORMAT_EXTENSIBLE or AIFC chunk cut after them.
    const std::uint64_t mutagen_needs = s.format_data + (s.little ? 16 : 18);
    for (const Json& row_json : info.get("cuts")->as_array()) {
      const auto& row = row_json.as_array();
      const std::uint64_t n = number(row[0]);
      const bool mutagen = row[1].as_bool();
      SCOPED_TRACE("cut at " + std::to_string(n));
      const Bytes bytes = cut(s.bytes, n);
      const Json report = parsed_json(
          media::testing::run_adapter_request(MemoryStream(bytes, false), std::nullopt));
      MemoryStream host(bytes);
      const Json edited = parsed_json(media::testing::run_adapter_request(host, std::string(PLAN)));
      ++total;
      if (!row[2].is_null()) {
        EXPECT_EQ(row[2].as_bool(), n == s.bytes.size()) << "ffprobe";
      }
      if (n < s.format_end) {
        ++refused;
        const std::string expected = n < 12 ? MSG_UNRECOGNISED : MSG_FILL_BUFFER;
        EXPECT_EQ(error_of(report), expected);
        EXPECT_EQ(error_of(edited), expected);
        EXPECT_FALSE(wrote_any(host));
        EXPECT_EQ(mutagen, n >= mutagen_needs && n >= 12) << "mutagen";
        continue;
      }
      ASSERT_TRUE(report.get("ok")->as_bool()) << error_of(report);
      // Read only where a chunk's header or data runs past the cut; a cut at
      // a chunk boundary, or in a pad byte, leaves whole chunks.
      const bool cut_short = std::ranges::any_of(
          s.chunks, [&](const Chunk& c) { return c.offset < n && n < c.data_end(); });
      const bool in_id3 = s.id3 && s.id3->offset < n && n < s.id3->data_end();
      if (!in_id3) {
        EXPECT_TRUE(mutagen) << "mutagen";
      }
      const std::vector<std::string> warnings =
          cut_short ? std::vector<std::string>{MSG_CHUNK_PAST_END} : std::vector<std::string>{};
      std::vector<std::string> got_warnings;
      for (const Json& w : report.get("warnings")->as_array())
        got_warnings.push_back(w.as_string());
      EXPECT_EQ(got_warnings, warnings);
      EXPECT_EQ(report.get("writableFields")->as_array().empty(), cut_short);
      if (s.id3 && n >= s.id3->data_end()) {
        EXPECT_EQ(platform::to_compact_json(*report.get("raw")),
                  platform::to_compact_json(*whole.get("raw")));
      } else {
        const auto whole_items = static_cast<std::size_t>(
            std::ranges::count_if(s.item_ends, [&](std::uint64_t end) { return end <= n; }));
        Json::Array expected(text_items.begin(),
                             text_items.begin() + static_cast<std::ptrdiff_t>(whole_items));
        EXPECT_EQ(platform::to_compact_json(*report.get("raw")),
                  platform::to_compact_json(Json(std::move(expected))));
      }
      if (cut_short) {
        ++read_only;
        EXPECT_EQ(error_of(edited), MSG_CHUNK_PAST_END);
        EXPECT_FALSE(wrote_any(host));
      }
    }
  }
  std::cout << "Cut WAV, AIFF and AIFC files: " << total << " cuts, " << refused << " refused, "
            << read_only << " read only\n";
}

}  // namespace
}  // namespace kesu::media
