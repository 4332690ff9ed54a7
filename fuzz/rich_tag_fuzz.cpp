// The tag inspection over arbitrary tags. Input that begins with "ID3" is
// parsed as a tag (inputs the parser refuses end there); any other input
// builds a tag directly, so that flagged core frames and empty bodies occur
// too: one byte whose low bit picks the version (3 or 4), then frames, each a
// kind byte (one of KINDS by value), a flag byte (bit 7 sets a status flag, bit
// 6 a format flag), a 2-byte big-endian body length (cut to what is left) and
// the body.
//
// The report keeps its shape, bounds and counts, agrees with the frames it
// lists, and reads back equal from its compact JSON text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tags/rich.hpp"

using namespace kesu::tags;
using kesu::platform::Json;
using kesu::fuzz::require;

namespace {

constexpr std::string_view KINDS[] = {"TIT2", "TPE1", "TPE2", "TYER", "TDRC", "COMM",
                                      "TXXX", "TXXX", "APIC", "APIC", "USLT", "SYLT",
                                      "CHAP", "CTOC", "TCOM", "TIT3", "PRIV", "TCON"};

std::vector<std::string_view> keys(const Json& value) {
  std::vector<std::string_view> out;
  for (const auto& member : value.as_object()) out.push_back(member.first);
  return out;
}

bool within_chars(const Json& text, std::size_t max_chars) {
  return kesu::platform::count_code_points(text.as_string()) <= max_chars;
}

void check(const Id3Tag& tag) {
  const Json inspection = inspect_id3_tag(tag);
  require(keys(inspection) ==
          std::vector<std::string_view>(TAG_INSPECTION_KEYS.begin(), TAG_INSPECTION_KEYS.end()));
  require(inspection.get("chaptersVersion")->as_unsigned() == tag.version);
  require(inspection.get("audioOffset")->as_unsigned() == tag.size);
  require(inspection.get("customWritable")->as_bool() == custom_frames_writable(tag));
  require(inspection.get("customMultiple")->as_bool() == (tag.version == 4));

  const Json& fields = *inspection.get("fields");
  const Json& multiple = *inspection.get("multiple");
  require(fields.as_object().size() == ID3_FIELD_TABLE.size());
  require(multiple.as_object().size() == ID3_FIELD_TABLE.size());
  for (std::size_t r = 0; r < ID3_FIELD_TABLE.size(); ++r) {
    const auto& field = fields.as_object().at(r);
    const auto& values = multiple.as_object().at(r);
    require(field.first == ID3_FIELD_TABLE[r].name && values.first == field.first);
    const auto& list = values.second.as_array();
    require(list.size() <= MAX_LIST_VALUES);
    for (const Json& value : list) require(within_chars(value, MAX_VALUE_CHARS));
    // The shown first value is the field's, cut.
    require(list.empty() ? field.second.as_string().empty()
                         : list[0].as_string() == kesu::platform::cut_to_code_points(
                                                      field.second.as_string(), MAX_VALUE_CHARS));
  }

  // Listed in candidate order, none of them on a version 3 tag.
  std::size_t next = 0;
  for (const Json& name : inspection.get("multiWritableFields")->as_array()) {
    while (next < MULTI_VALUE_CANDIDATES.size() && MULTI_VALUE_CANDIDATES[next] != name.as_string())
      ++next;
    require(next < MULTI_VALUE_CANDIDATES.size() && tag.version == 4);
    ++next;
  }

  const auto& raw = inspection.get("raw")->as_array();
  require(raw.size() == std::min(tag.frames.size(), MAX_RAW_RECORDS));
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const Id3Frame& frame = tag.frames[i];
    require(raw[i].get("key")->as_string() == frame.id());
    require(raw[i].get("bytes")->as_unsigned() == frame.body().size());
    const auto& flags = raw[i].get("flags")->as_array();
    require(flags.size() == 2 && flags[0].as_unsigned() == frame.flags()[0] &&
            flags[1].as_unsigned() == frame.flags()[1]);
  }

  const auto& artwork = inspection.get("artwork")->as_array();
  std::size_t pictures = 0;
  for (const Id3Frame& frame : tag.frames) pictures += frame.id() == "APIC";
  require(artwork.size() == pictures);
  for (const Json& picture : artwork) {
    const std::uint64_t index = picture.get("sourceIndex")->as_unsigned();
    require(index < tag.frames.size() && tag.frames[index].id() == "APIC");
    require(picture.as_object().size() == 6);
  }

  const auto& custom = inspection.get("custom")->as_array();
  require(custom.size() <= MAX_CUSTOM_RECORDS);
  for (const Json& record : custom) {
    require(keys(record) == std::vector<std::string_view>{"key", "value", "values", "readOnly"});
    require(within_chars(*record.get("value"), MAX_CUSTOM_VALUE_CHARS));
    const auto& values = record.get("values")->as_array();
    require(!values.empty() && values.size() <= MAX_LIST_VALUES);
    for (const Json& value : values) require(within_chars(value, MAX_VALUE_CHARS));
    if (is_reserved_custom_name(record.get("key")->as_string()))
      require(record.get("readOnly")->as_bool());
  }

  require(inspection.get("warnings")->as_array().size() <= MAX_INSPECTION_WARNINGS);

  auto again = kesu::platform::parse_json(kesu::platform::to_compact_json(inspection));
  require(again.ok() && *again == inspection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan input(data, size);
  if (size >= 3 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') {
    auto tag = parse_id3v2_tag(input);
    if (tag.ok()) check(*tag);
    return 0;
  }
  Id3Tag tag = kesu::fuzz::tag_from_bytes(data, size, KINDS);
  // A core comment for the comment row to show, when the input asks for one.
  if (data[0] & 2) tag.fields.set("comment", Json("core comment"));
  check(tag);
  return 0;
}
