// Any frame body of any kind, converted to every target version and encoding
// under any resolution: a refusal is a message, and every frame a conversion
// yields is one the tag parser reads back as written. Input: a kind byte (one
// of the frame IDs below), a control byte (bit 0 the source version 3 or 4,
// bits 1-3 the resolution, bits 6-7 the flag bytes as in fuzz_tags.hpp), then
// the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_tags.hpp"
#include "tags/id3v2.hpp"
#include "review/frame_conversion.hpp"
#include "tags/rich_values.hpp"

using namespace kesu;
using namespace kesu::review;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void add_words(std::vector<std::string_view>& out, std::string_view list) {
  for (std::size_t at = 0; at < list.size(); at += 5) out.push_back(list.substr(at, 4));
}

const std::vector<std::string_view>& kinds() {
  static const std::vector<std::string_view> ids = [] {
    std::vector<std::string_view> out;
    for (std::string_view list : {BINARY_FRAME_IDS, URL_FRAME_IDS, STRUCTURED_FRAME_IDS,
                                  V23_TEXT_FRAME_IDS, V24_TEXT_FRAME_IDS})
      add_words(out, list);
    for (std::string_view id : {"TXXX", "IPLS", "TIPL", "TMCL", "RVA2", "CHAP", "XXXX"})
      out.push_back(id);
    return out;
  }();
  return ids;
}

constexpr std::string_view RESOLUTIONS[] = {"auto",   "first",   "split", "literal",
                                            "reduce", "archive", "drop",  "First"};

// Whether the text of `id` passes through with its values unchanged.
bool plain_text(std::string_view id) {
  return id.starts_with('T') && !is_id_in_list(PERSON_LIST_FRAME_IDS, id) &&
         !is_id_in_list("TCON TXXX TIPL TMCL TYER TORY TDRC TDOR", id);
}

void check_output(const tags::Id3Frame& source, const ConversionTarget& target,
                  std::string_view resolution, const std::vector<ConvertedFrame>& frames) {
  check(!frames.empty() && frames.size() <= 3);
  const std::string_view id = source.id();
  const bool verbatim = is_id_in_list(BINARY_FRAME_IDS, id) || is_id_in_list(URL_FRAME_IDS, id);
  tags::Bytes area;
  for (const ConvertedFrame& frame : frames) {
    check(frame.id.size() == 4);
    if (verbatim) {
      check(frames.size() == 1 && frame.id == id &&
            tags::Bytes(source.body().begin(), source.body().end()) == frame.body);
    } else {
      check(!frame.body.empty() && frame.body[0] == target.encoding);
      if (frame.id.starts_with('T') && frame.id != "TXXX" && frame.id != "TMCL" &&
          frame.id != "TIPL")
        check(
            is_id_in_list(target.version == 3 ? V23_TEXT_FRAME_IDS : V24_TEXT_FRAME_IDS, frame.id));
    }
    tags::append_id3_frame(area, frame.id, frame.body, target.version);
  }

  // The frames, in a tag of the target version, parse back as written.
  tags::Bytes tag{'I', 'D', '3', target.version, 0, 0};
  const auto n = static_cast<std::uint32_t>(area.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(std::uint8_t((n >> shift) & 0x7F));
  tag.insert(tag.end(), area.begin(), area.end());
  const auto parsed = tags::parse_id3v2_tag(tag);
  check(parsed.ok() && parsed->frames.size() == frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const tags::Id3Frame& got = parsed->frames[i];
    check(got.id() == frames[i].id && !got.flagged() &&
          tags::Bytes(got.body().begin(), got.body().end()) == frames[i].body);
  }

  // Plain text keeps its values, or with "first" its first one; so does
  // custom text, and its description.
  if (frames.size() != 1 || frames[0].id != id) return;
  const ByteSpan before = source.body().subspan(1);
  const ByteSpan after = ByteSpan(frames[0].body).subspan(1);
  const std::uint8_t encoding = source.body()[0];
  std::vector<std::string> want;
  std::vector<std::string> got;
  if (plain_text(id)) {
    want = tags::decode_text_list(before, encoding).value();
    got = tags::decode_text_list(after, target.encoding).value();
  } else if (id == "TXXX") {
    const auto source_split = tags::split_terminated_text(before, encoding).value();
    const auto output_split = tags::split_terminated_text(after, target.encoding).value();
    want = tags::decode_value_list(source_split.rest, encoding, source_split.text).value();
    got = tags::decode_value_list(output_split.rest, target.encoding, output_split.text).value();
    check(tags::decode_text_value(source_split.text, encoding, source_split.text).value() ==
          tags::decode_text_value(output_split.text, target.encoding, output_split.text).value());
  } else {
    return;
  }
  if (target.version == 3 && want.size() >= 2 && resolution == RESOLUTION_FIRST) want.resize(1);
  check(want == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view id = kinds()[data[0] % kinds().size()];
  const std::uint8_t control = data[1];
  const std::uint8_t source_version = (control & 1) ? 4 : 3;
  const std::string_view resolution = RESOLUTIONS[(control >> 1) & 7];
  // A parsed frame never has an empty body; three bytes give one.
  const tags::ByteSpan body(data + 2, size - 2);
  const tags::Id3Frame frame = fuzz::make_frame(id, body, control, source_version);

  for (const ConversionTarget& target :
       {ConversionTarget{3, 0}, ConversionTarget{3, 1}, ConversionTarget{4, 0},
        ConversionTarget{4, 1}, ConversionTarget{4, 3}}) {
    const auto result = convert_frame_version(frame, source_version, target, resolution);
    // No state between calls: the same call gives the same answer.
    const auto again = convert_frame_version(frame, source_version, target, resolution);
    check(result.ok() == again.ok());
    if (!result.ok()) {
      check(!result.error().empty() && result.error() == again.error());
      continue;
    }
    check(*result == *again);
    check(!frame.flagged());
    check_output(frame, target, resolution, *result);
  }
  return 0;
}
