// Random plans against small valid ASF streams in the in-memory host. The
// first input bytes choose which metadata objects the stream starts with
// (Padding objects at the top and in the Header Extension among them, and
// then the padding's size), the rest spell a plan of fields, value lists and custom
// items. Every edit that succeeds must leave a stream that parses to the
// returned report, with a correct File Size and the planned values, the audio
// bytes unchanged and the Padding objects as they were.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/kesu-inkwheel/tests/asf_builder.hpp"
#include "../tools/kesu-inkwheel/tests/caller_stream_harness.hpp"
#include "containers/asf/asf_editor.hpp"
#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_report.hpp"
#include "fuzz_tags.hpp"

using namespace kesu::containers;
using namespace kesu::containers::testing;
using kesu::fuzz::require;
using kesu::platform::Json;

namespace {

// Input bytes are spent in a fixed order: the stream's shape, a padding size if the shape asks for
// one, a member count, then the plan's members. The starting stream built from them is parsed once
// for its header size and Padding objects and handed to edit_asf in a second host. The edited
// bytes are parsed afresh and compared with the returned report, with the old stream and with the
// values and custom maps, which serve as both plan and expected answer.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  // Past the end this yields 0, so the generators need no length checks: a truncated input still
  // gives a whole stream, with empty texts and lists.
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The escapes are UTF-8; the second one lies beyond U+FFFF and takes a surrogate pair in UTF-16.
const char* const TEXTS[] = {
    "",         "a",   "Title", "07", "7", "Rock", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\xA4",
    " spaced ", "x\ty"};
// Some names differ only in case, also from the "mood" that stream_of may store.
const char* const CUSTOM_NAMES[] = {"Rating", "rating", "Mood", "MOOD", "WM/Track", "X"};

std::string text(Input& in) {
  const std::uint8_t pick = in.next();
  // 240 is a multiple of the ten entries, so each is equally likely. Picks from 240 up read one
  // more byte: 240 then 3 gives 120 letters.
  if (pick < 240) return TEXTS[pick % std::size(TEXTS)];
  return std::string(static_cast<std::size_t>(in.next()) * 40, 'L');  // up to ~10 KB
}

Json value_list(Input& in) {
  Json list = Json::array();
  // Up to three texts are drawn, but empty ones are dropped, so a count byte of 7 may give fewer
  // than three values. The final checks compare lists whole.
  for (unsigned n = in.next() % 4; n > 0; --n) {
    std::string value = text(in);
    if (!value.empty()) list.as_array().emplace_back(std::move(value));
  }
  return list;
}

Bytes stream_of(Input& in) {
  const std::uint8_t shape = in.next();
  StreamShape s{.data = data_object(3, {0x01, 0x01}, 64)};
  if (shape & 1)
    s.children.push_back(content_description({utf16z("Old"), {}, {}, {}, utf16z("3")}));
  // With bits 2 and 4 both set, WM/Genre is stored twice, as "Pop" here and "Jazz" in the Metadata
  // Library.
  if (shape & 2)
    s.children.push_back(attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID,
                                        {descriptor(utf16z("WM/TrackNumber"), ASF_DWORD, le(7, 4)),
                                         descriptor(utf16z("WM/Genre"), ASF_UNICODE, utf16z("Pop")),
                                         descriptor(utf16z("mood"), ASF_UNICODE, utf16z("calm"))}));
  // The size byte is read only when bit 8 or 16 is set; otherwise it goes to the plan. Sizes run
  // from 0 to 1020 in steps of 4.
  Bytes padding((shape & 24) != 0 ? static_cast<std::size_t>(in.next()) * 4 : 0);
  // A varying pattern makes shifted or overwritten padding show up in the comparison.
  for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<std::uint8_t>(i ^ 0x3C);
  std::vector<Bytes> extension;
  if (shape & 4)
    extension.push_back(attribute_list(ASF_METADATA_LIBRARY_GUID,
                                       {record(utf16z("WM/Genre"), ASF_UNICODE, utf16z("Jazz")),
                                        record(utf16z("title"), ASF_UNICODE, utf16z("Second"))}));
  if (shape & 16) extension.push_back(object(ASF_PADDING_GUID, padding));
  if (!extension.empty()) s.children.push_back(header_extension(extension));
  if (shape & 8) s.children.push_back(object(ASF_PADDING_GUID, padding));
  return asf_stream(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const Bytes before = stream_of(in);
  Json plan = Json::object();
  Json values = Json::object();
  Json custom = Json::object();
  // Stopping at the end of input keeps the zeros of an exhausted reader from adding members.
  for (unsigned members = in.next() % 8; members > 0 && !in.empty(); --members) {
    const std::uint8_t kind = in.next();
    const AsfFieldRow& row = ASF_FIELD_TABLE[in.next() % ASF_FIELD_TABLE.size()];
    if (kind % 3 == 0) {
      // A kind of 1 modulo 3 on a row that is not multi_writable falls through to a custom item.
      plan.as_object().set(std::string(row.field), text(in));
    } else if (kind % 3 == 1 && row.multi_writable) {
      values.as_object().set(std::string(row.field), value_list(in));
    } else {
      custom.as_object().set(CUSTOM_NAMES[in.next() % std::size(CUSTOM_NAMES)], value_list(in));
    }
  }
  if (!values.as_object().empty()) plan.as_object().set("__values", values);
  if (!custom.as_object().empty()) plan.as_object().set("__custom", custom);

  kesu::media::testing::MemoryStream original(before, false);
  const auto parsed_before = parse_asf(original.stream());
  require(parsed_before.ok());
  const std::size_t old_header = parsed_before->header_bytes.size();
  kesu::media::testing::MemoryStream host(before);
  const auto result = edit_asf(host.stream(), &plan);
  if (!result.ok()) {
    require(host.holds(before));  // every failure here comes before the write
    return 0;
  }
  const Bytes after = host.bytes();
  kesu::media::testing::MemoryStream reread(after, false);
  const auto layout = parse_asf(reread.stream());
  require(layout.ok());
  require(layout->warnings.empty());
  const auto report = build_asf_report(*layout);
  require(report.ok() && *report == *result);
  // Sizes are compared first because std::equal takes no end for its second range. A header
  // growing from 1200 to 1500 bytes must lengthen the stream by exactly 300.
  require(after.size() - layout->header_bytes.size() == before.size() - old_header);
  require(std::equal(after.begin() + static_cast<std::ptrdiff_t>(layout->header_bytes.size()),
                     after.end(), before.begin() + static_cast<std::ptrdiff_t>(old_header)));
  // Padding objects are written back as they were; none is made.
  require(padding_payloads(layout->objects) == padding_payloads(parsed_before->objects));
  for (const AsfFieldRow& row : ASF_FIELD_TABLE) {
    const Json* listed = values.get(row.field);
    const Json& shown = *report->get("multiple")->get(row.field);
    // A field may be planned both ways; the list then decides and the single text is not checked.
    if (listed != nullptr) {
      require(shown == *listed);
    } else if (const Json* single = plan.get(row.field)) {
      require(report->get("fields")->get(row.field)->as_string() == single->as_string());
    }
  }
  for (const auto& [name, list] : custom.as_object()) {
    // The last argument is the numeric flag, which fields take from their row; custom items have
    // no row. An empty planned list must read back empty.
    const auto current = read_asf_value_list(layout->objects, name, false);
    require(current.ok());
    Json shown = Json::array();
    for (const std::string& value : *current) shown.as_array().emplace_back(value);
    require(shown == list);
  }
  return 0;
}
