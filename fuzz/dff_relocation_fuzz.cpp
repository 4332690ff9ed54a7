// The chapter offset relocation over arbitrary tags, sound chunks and
// changes. The input is a count byte (low 2 bits: sound chunks, next 3 bits:
// changes), then each chunk as start and size and each change as position,
// old length and new length, every number 8 bytes little-endian whose top
// bit, when set, makes it a small value near 2^32 (the bit cleared, then
// added to FF FF FF 00) so that boundaries are met; the rest is the tag.
//
// A refusal leaves the tag byte for byte; a success changes only the offset
// fields of CHAP frames, to values a plain exact sum gives, and the tag still
// parses into the same frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tags/chapters.hpp"
#include "tags/dff_relocation.hpp"
#include "fuzz_tags.hpp"
#include "tags/id3v2.hpp"

using namespace kesu::tags;
using kesu::fuzz::require;

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  std::uint64_t number() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
      v |= std::uint64_t{pos < size ? data[pos++] : std::uint8_t{0}} << (8 * k);
    if (v >> 63) v = 0xFFFFFF00ull + (v & 0x1FF);
    return v;
  }
};

std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The exact relocated value of `offset`, as a signed count that cannot wrap
// for the few changes an input holds.
__int128 expected_offset(std::uint32_t offset, const std::vector<DffSpanChange>& changes) {
  __int128 value = offset;
  for (const DffSpanChange& c : changes)
    if (static_cast<__int128>(c.position) + c.old_length <= offset)
      value += static_cast<__int128>(c.new_length) - c.old_length;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Reader in{data, size, 1};
  std::vector<DffPayloadSpan> spans(data[0] & 3);
  std::vector<DffSpanChange> changes((data[0] >> 2) & 7);
  for (auto& s : spans) s = {in.number(), in.number()};
  for (auto& c : changes) c = {in.number(), in.number(), in.number()};
  if (in.pos > size) return 0;
  const Bytes original(data + in.pos, data + size);
  Bytes tag = original;

  auto done = relocate_dff_chapter_offsets(tag, spans, changes);
  if (!done.ok()) {
    require(tag == original);
    return 0;
  }
  auto before = parse_id3v2_tag(original);
  auto after = parse_id3v2_tag(tag);
  require(before.ok() && after.ok());
  require(tag.size() == original.size());
  require(after->frames.size() == before->frames.size());

  // Every changed byte lies in an offset field, whose new value is the sum.
  std::vector<bool> field(tag.size(), false);
  std::size_t start = ID3_HEADER_BYTES;
  for (const Id3Frame& frame : before->frames) {
    if (frame.id() == "CHAP") {
      ByteCursor cursor{frame.body()};
      require(read_chapter_id(cursor).ok());
      const std::size_t timing = start + ID3_HEADER_BYTES + cursor.pos;
      for (const std::size_t at : {timing + 8, timing + 12}) {
        const std::uint32_t old_value = be32_at(original, at);
        const std::uint32_t new_value = be32_at(tag, at);
        if (old_value == NO_CHAPTER_OFFSET) {
          require(new_value == old_value);
        } else {
          require(static_cast<__int128>(new_value) == expected_offset(old_value, changes));
          require(new_value != NO_CHAPTER_OFFSET);
        }
        for (std::size_t k = 0; k < 4; ++k) field[at + k] = true;
      }
    }
    start += frame.raw().size();
  }
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (!field[i]) require(tag[i] == original[i]);
  return 0;
}
