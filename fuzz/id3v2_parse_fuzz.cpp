// Whatever parses is the header, its frames byte for byte and zero padding;
// the text readers built on the parser run over every frame without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tags/id3v2.hpp"
#include "tags/rich_values.hpp"

using namespace kesu::tags;

// Parses the input, then walks the reported frames in order against the raw bytes, so a gap, an
// overlap or an altered byte between frames aborts the run. Refused input ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan input(data, size);
  auto tag = parse_id3v2_tag(input);
  if (!tag.ok()) return 0;
  // Reads the size from at most ten bytes, so a shorter input is not overrun, and it must agree
  // with the full parse.
  auto header_size = read_id3v2_tag_size(input.first(size < 10 ? size : 10));
  if (!header_size.ok() || *header_size != tag->size) std::abort();
  if (tag->size == 0) {
    if (!tag->frames.empty() || !tag->fields.empty() || tag->version != 4) std::abort();
    return 0;
  }
  if (tag->frames.size() > MAX_TAG_FRAMES || tag->fields.size() > 7) std::abort();

  std::size_t pos = ID3_HEADER_BYTES;
  for (const Id3Frame& frame : tag->frames) {
    const ByteSpan raw = frame.raw();
    // Bounds are checked before the memcmp reads. A frame of header alone is rejected too, which
    // is what lets body[0] and subspan(1) below go without a length test.
    if (raw.size() <= ID3_HEADER_BYTES || pos + raw.size() > tag->size) std::abort();
    if (std::memcmp(raw.data(), data + pos, raw.size()) != 0) std::abort();
    if (frame.body().size() != raw.size() - ID3_HEADER_BYTES) std::abort();
    pos += raw.size();

    const ByteSpan body = frame.body();
    if (frame.id() == "TXXX") {
      if (auto text = parse_txxx_frame(frame)) split_nul_joined(text->value);
    } else if (frame.id() == "COMM") {
      if (auto parts = split_comment_body(body)) {
        (void)decode_text_value(parts->descriptor, body[0], parts->descriptor);
        (void)decode_value_list(parts->text, body[0], parts->descriptor);
      }
    } else {
      (void)decode_text_list(body.subspan(1), body[0]);
    }
    (void)frame_matches_field(frame, "catalog", "CATALOGNUMBER");
  }
  // pos now stands just past the last frame, so the rest of the tag is padding.
  for (; pos < tag->size; ++pos)
    if (data[pos] != 0) std::abort();
  return 0;
}
