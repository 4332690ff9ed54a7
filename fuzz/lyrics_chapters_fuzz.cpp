// Lyrics and chapter inspection over tags of arbitrary frame bodies. Input:
// one byte whose low bit picks the version (3 or 4), then frames, each a kind
// byte (USLT, SYLT, CHAP, CTOC, TIT2, TXXX by value mod 6), a flag byte (bit 7
// sets a status flag, bit 6 a format flag), a 2-byte big-endian body length
// (cut to what is left) and the body.
//
// Both inspections keep their shapes and counts, every text they report is
// UTF-8, the chapter reason agrees with the graph rules, and the opaque bytes
// of a chapter read again as themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "tags/chapter_graph.hpp"
#include "tags/chapters.hpp"
#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tags/lyrics.hpp"

using namespace kesu::tags;
using kesu::platform::Json;
using kesu::fuzz::require;

namespace {

constexpr std::string_view KINDS[] = {"USLT", "SYLT", "CHAP", "CTOC", "TIT2", "TXXX"};

// The member names of an object, in order.
std::vector<std::string_view> keys(const Json& value) {
  std::vector<std::string_view> out;
  for (const auto& member : value.as_object()) out.push_back(member.first);
  return out;
}

// What the compact writer makes of `value` reads back to an equal value (so
// every string is UTF-8).
void require_round_trip(const Json& value) {
  auto again = kesu::platform::parse_json(kesu::platform::to_compact_json(value));
  require(again.ok() && *again == value);
}

void check_lyrics(const Id3Tag& tag) {
  const Json inspection = inspect_lyrics(tag);
  require(keys(inspection) ==
          std::vector<std::string_view>{"records", "writable", "limited", "recordCount"});
  std::size_t count = 0;
  for (const Id3Frame& frame : tag.frames) count += frame.id() == "USLT" || frame.id() == "SYLT";
  const auto& records = inspection.get("records")->as_array();
  require(inspection.get("recordCount")->as_unsigned() == count);
  require(records.size() == std::min<std::size_t>(count, MAX_LYRICS_RECORDS));
  require(inspection.get("writable")->as_bool() == (count <= MAX_LYRICS_RECORDS));
  require(inspection.get("limited")->as_bool() == (count > MAX_LYRICS_RECORDS));
  for (const Json& record : records) {
    const std::uint64_t index = record.get("sourceIndex")->as_unsigned();
    require(index < tag.frames.size());
    const bool synced = tag.frames[index].id() == "SYLT";
    require(*record.get("kind") == Json(synced ? "synchronized" : "plain"));
    const Json* reason = record.get("reason");
    require(record.get("readOnly")->as_bool() == (reason != nullptr));
    if (!lyrics_identity(record)) {
      require(keys(record) ==
              std::vector<std::string_view>{"sourceIndex", "kind", "readOnly", "reason"});
      continue;
    }
    require(check_lyric_language(record.get("language")->as_string()).ok());
    require(check_lyrics_text(record.get("description")->as_string(), MAX_LYRICS_DESCRIPTION_BYTES)
                .ok());
    if (!synced) {
      require(check_lyrics_text(record.get("text")->as_string(), MAX_LYRICS_TEXT_BYTES).ok());
      continue;
    }
    const auto& cues = record.get("cues")->as_array();
    require(cues.size() <= MAX_LYRICS_CUES);
    std::uint64_t previous = 0;
    for (const Json& cue : cues) {
      const std::uint64_t time = cue.get("time")->as_unsigned();
      require(time >= previous && time <= 0xFFFFFFFF);
      previous = time;
    }
  }
  require_round_trip(inspection);
}

void check_chapters(const Id3Tag& tag) {
  const Json inspection = inspect_chapters(tag);
  require(keys(inspection) ==
          std::vector<std::string_view>{"records", "writable", "limited", "recordCount", "reason"});
  std::size_t count = 0;
  for (const Id3Frame& frame : tag.frames) count += frame.id() == "CHAP" || frame.id() == "CTOC";
  const auto& records = inspection.get("records")->as_array();
  require(inspection.get("recordCount")->as_unsigned() == count);
  require(records.size() == std::min<std::size_t>(count, MAX_CHAPTER_RECORDS));
  const auto graph = validate_chapter_graph(records);
  require(*inspection.get("reason") == Json(graph.ok() ? "" : graph.error()));
  require(inspection.get("writable")->as_bool() == (graph.ok() && count <= MAX_CHAPTER_RECORDS));
  for (const Json& record : records) {
    const std::uint64_t index = record.get("sourceIndex")->as_unsigned();
    require(index < tag.frames.size());
    const bool chapter = tag.frames[index].id() == "CHAP";
    require(*record.get("kind") == Json(chapter ? "chapter" : "toc"));
    if (record.get("readOnly")->as_bool()) {
      require(keys(record) ==
              std::vector<std::string_view>{"sourceIndex", "kind", "readOnly", "reason"});
      continue;
    }
    require(check_chapter_id(record.get("elementId")->as_string()).ok());
    auto opaque = kesu::platform::decode_base64(record.get("extraFrames")->as_string());
    require(opaque.has_value());
    auto again = parse_chapter_subframes(*opaque, tag.version);
    require(again.ok() && !again->title_present && again->opaque == *opaque);
  }
  require_round_trip(inspection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Id3Tag tag = kesu::fuzz::tag_from_bytes(data, size, KINDS);
  check_lyrics(tag);
  check_chapters(tag);
  return 0;
}
