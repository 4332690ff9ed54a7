/*
 * Reads an APEv2 tag backwards from its end and writes a whole tag forwards. The three public
 * readers differ in where bytes come from; each passes a read function to read_tag, which checks
 * the footer, uses its size to locate the items, compares the header if one is announced, and then
 * lets parse_items walk the items. encode_ape_tag validates and measures the items before it
 * writes, because the header in front already needs the total size and count. Sizes and flags are
 * 32-bit little-endian on both sides.
 */
#include "media/ape_tag_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "media/package_input.hpp"
#include "text.hpp"

namespace kesu::containers {

namespace {

using tags::APE_PREAMBLE;
// Exclusive bound: bit 0 is the read-only flag and bits 1-2 the value kind, so the largest value
// that fits in these bits is 7.
constexpr std::uint32_t MAX_ITEM_FLAGS = 8;
constexpr std::uint64_t ITEM_HEADER_BYTES = 8;

// The caller must ensure that four bytes exist at `at`. The casts come before the shifts because a
// byte promoted to int could be shifted into the sign bit.
std::uint32_t le32(ByteSpan bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Lowest byte first: 300 is written as 2C 01 00 00.
void put_le32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Keys compare without ASCII letter case, as ape_keys_match does.
std::string fold_ascii_case(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Bytes 0-19 hold the preamble, version, size and count, which header and footer share. Bytes
// 20-23 are the flags, which differ by the header bit, and bytes 24-31 must be zero.
Result<void> check_header(ByteSpan header, ByteSpan footer, std::uint32_t flags) {
  const bool same_start = std::equal(header.begin(), header.begin() + 20, footer.begin());
  const bool zero_end =
      std::all_of(header.begin() + 24, header.end(), [](std::uint8_t b) { return b == 0; });
  if (!same_start || le32(header, 20) != flags + APE_FLAG_IS_HEADER || !zero_end)
    return platform::fail(MSG_APE_HEADER_MISMATCH);
  return {};
}

// Walks `count` items that must fill `area` exactly. An item is its value size, its flags, the
// key, a 0x00 and the value; "Year" with "1999" takes 8 + 4 + 1 + 4 = 17 bytes.
Result<std::vector<ApeItem>> parse_items(ByteSpan area, std::uint32_t count) {
  std::vector<ApeItem> items;
  // Holds folded keys, so "YEAR" after "Year" counts as a duplicate without comparing each new key
  // with all earlier ones.
  std::unordered_set<std::string> folded_keys;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes area.size(), which keeps this unsigned subtraction from wrapping. The
    // later checks keep that true before `at` moves on.
    if (area.size() - at < ITEM_HEADER_BYTES) return platform::fail(MSG_APE_TRUNCATED_ITEM);
    const std::uint32_t value_size = le32(area, at);
    const std::uint32_t flags = le32(area, at + 4);
    const auto kind = static_cast<ApeValueKind>((flags >> 1) & 3);
    // Kind 3 has no ApeValueKind enumerator, so it is refused before the kind is used.
    if (flags >= MAX_ITEM_FLAGS || ((flags >> 1) & 3) == 3)
      return platform::fail(MSG_APE_ITEM_FLAGS);
    at += ITEM_HEADER_BYTES;
    const auto key_end = std::find(area.begin() + at, area.end(), std::uint8_t{0});
    if (at == area.size() || key_end == area.end()) return platform::fail(MSG_APE_KEY_TERMINATOR);
    const std::string_view key =
        platform::as_text(area.subspan(at, static_cast<std::size_t>(key_end - area.begin()) - at));
    if (key.size() < MIN_APE_KEY_BYTES || key.size() > MAX_APE_KEY_BYTES)
      return platform::fail(MSG_APE_KEY_LENGTH);
    if (!platform::is_valid_utf8(key)) return platform::fail(MSG_APE_KEY);
    at += key.size() + 1;
    // Comparing with the bytes left, instead of adding value_size to `at`, avoids overflow for a
    // huge size. A repeated key and a value that runs past the area share one message.
    if (!folded_keys.insert(fold_ascii_case(key)).second || value_size > area.size() - at)
      return platform::fail(MSG_APE_AMBIGUOUS_ITEM);
    ByteSpan value_bytes = area.subspan(at, value_size);
    at += value_size;
    ApeValue value;
    if (kind == ApeValueKind::kBinary) {
      value = ApeValue::binary(Bytes(value_bytes.begin(), value_bytes.end()));
    } else {
      const std::string_view text = platform::as_text(value_bytes);
      if (!platform::is_valid_utf8(text))
        return platform::fail(kind == ApeValueKind::kText ? MSG_APE_UTF8 : MSG_APE_LOCATOR);
      value = kind == ApeValueKind::kText ? ApeValue::text(text) : ApeValue::locator(text);
    }
    // Applies the rules for new items to stored ones too, so forbidden keys and keys with bytes
    // outside 0x20-0x7E are refused even when they are valid UTF-8.
    KESU_ASSIGN_OR_RETURN(ApeItem item, new_ape_item(key, std::move(value)));
    item.read_only = (flags & APE_FLAG_READ_ONLY) != 0;
    items.push_back(std::move(item));
  }
  // Bytes left after the last counted item mean that the count and the size disagree.
  if (at != area.size()) return platform::fail(MSG_APE_TRAILING_BYTES);
  return items;
}

// The tag ending at `end`, reading through `read(offset, length)`.
template <class Read>
Result<ApeTagSpan> read_tag(std::uint64_t end, Read read) {
  ApeTagSpan span;
  span.offset = end;
  // Too few bytes for a footer means no tag, not an error, and the same goes for a missing
  // preamble below.
  if (end < APE_FOOTER_BYTES) return span;
  KESU_ASSIGN_OR_RETURN(Bytes footer, read(end - APE_FOOTER_BYTES, APE_FOOTER_BYTES));
  if (!tags::has_ape_preamble(footer)) return span;
  KESU_ASSIGN_OR_RETURN(tags::ApeFooter fields, tags::check_ape_footer(footer, end));
  // tag_size covers the items and the footer but not the header. With end 1000 and tag_size 49,
  // the items start at 951 and take 17 bytes; a header would start at 919, making the span 81
  // bytes long.
  const std::uint64_t items_offset = end - fields.tag_size;
  KESU_ASSIGN_OR_RETURN(Bytes area, read(items_offset, fields.tag_size - APE_FOOTER_BYTES));
  span.offset = items_offset;
  span.size = fields.tag_size;
  if ((fields.flags & APE_FLAG_HAS_HEADER) != 0) {
    // The header needs 32 bytes in front of the items; without this test the offset below would
    // wrap.
    if (items_offset < APE_FOOTER_BYTES) return platform::fail(MSG_APE_MISSING_HEADER);
    KESU_ASSIGN_OR_RETURN(Bytes header, read(items_offset - APE_FOOTER_BYTES, APE_FOOTER_BYTES));
    KESU_RETURN_IF_ERROR(check_header(header, footer, fields.flags));
    span.offset -= APE_FOOTER_BYTES;
    span.size += APE_FOOTER_BYTES;
  }
  KESU_ASSIGN_OR_RETURN(span.tag.items, parse_items(area, fields.item_count));
  span.tag.read_only = (fields.flags & APE_FLAG_READ_ONLY) != 0;
  return span;
}

// The inverse of the flag decoding in parse_items: a read-only locator gives 2 << 1 | 1 = 5.
std::uint32_t item_flags(const ApeItem& item) {
  return (static_cast<std::uint32_t>(item.value.kind) << 1) |
         (item.read_only ? APE_FLAG_READ_ONLY : 0);
}

void put_header_or_footer(Bytes& out, std::uint32_t tag_size, std::uint32_t count,
                          std::uint32_t flags) {
  out.insert(out.end(), APE_PREAMBLE.begin(), APE_PREAMBLE.end());
  put_le32(out, APE_VERSION);
  put_le32(out, tag_size);
  put_le32(out, count);
  put_le32(out, flags);
  out.insert(out.end(), 8, 0);
}

}  // namespace

Result<Bytes> read_stream_span(const media::CallerStream& stream, std::uint64_t offset,
                               std::uint64_t length) {
  // Refused before the buffer is allocated, so the length asked for cannot force a huge
  // allocation.
  if (length > MAX_APE_SPAN_READ) return platform::fail(MSG_SPAN_TOO_LARGE);
  KESU_RETURN_IF_ERROR(media::seek_caller_stream(stream, media::SeekFrom::from_start(offset)));
  Bytes out(static_cast<std::size_t>(length));
  KESU_RETURN_IF_ERROR(media::read_exact_caller_stream(stream, out));
  return out;
}

Result<ApeTagSpan> read_ape_tag_ending_at(const media::CallerStream& stream, std::uint64_t end) {
  return read_tag(end, [&stream](std::uint64_t offset, std::uint64_t length) {
    return read_stream_span(stream, offset, length);
  });
}

Result<ApeTagSpan> read_ape_tag_ending_at(media::SeekableReader& reader, std::uint64_t end,
                                          bool& read_failed) {
  read_failed = false;
  return read_tag(end, [&reader, &read_failed](std::uint64_t offset, std::uint64_t length) {
    Result<Bytes> bytes = media::read_block_at(reader, offset, length, MAX_APE_SPAN_READ);
    // Set only here, so a refusal by the footer, header or item checks leaves it false and the
    // caller can tell the two apart.
    if (!bytes.ok()) read_failed = true;
    return bytes;
  });
}

Result<ApeTagSpan> parse_ape_tag_bytes(ByteSpan bytes) {
  return read_tag(
      bytes.size(), [bytes](std::uint64_t offset, std::uint64_t length) -> Result<Bytes> {
        // subspan does no bounds check of its own, so this relies on read_tag asking for ranges
        // that lie before bytes.size().
        ByteSpan part =
            bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return Bytes(part.begin(), part.end());
      });
}

Result<Bytes> encode_ape_tag(const ApeTag& tag) {
  if (tag.items.empty()) return Bytes{};
  if (tag.items.size() > MAX_APE_ITEMS) return platform::fail(MSG_APE_TOO_MANY_ITEMS);
  std::uint64_t items_bytes = 0;
  std::unordered_set<std::string> folded_keys;
  for (const ApeItem& item : tag.items) {
    if (item.key.size() < MIN_APE_KEY_BYTES || item.key.size() > MAX_APE_KEY_BYTES)
      return platform::fail(MSG_APE_KEY_LENGTH);
    if (!folded_keys.insert(fold_ascii_case(item.key)).second)
      return platform::fail(MSG_APE_DUPLICATE_KEY);
    items_bytes += ITEM_HEADER_BYTES + item.key.size() + 1 + item.value.bytes.size();
    // Both header and footer count towards the limit, and a total equal to it still passes.
    // Testing after each item stops the sum early and keeps the later 32-bit casts from losing
    // bits.
    if (items_bytes + 2 * APE_FOOTER_BYTES > MAX_APE_TAG_BYTES)
      return platform::fail(MSG_APE_TOO_LARGE);
  }
  // As read_tag expects, the stored size leaves out the header: one 17-byte item gives 49, while
  // 81 bytes are written.
  const auto tag_size = static_cast<std::uint32_t>(items_bytes + APE_FOOTER_BYTES);
  const auto count = static_cast<std::uint32_t>(tag.items.size());
  const std::uint32_t flags = APE_FLAG_HAS_HEADER | (tag.read_only ? APE_FLAG_READ_ONLY : 0);
  Bytes out;
  out.reserve(static_cast<std::size_t>(items_bytes + 2 * APE_FOOTER_BYTES));
  // Header and footer differ only in the header bit, which is what check_header demands when the
  // tag is read back.
  put_header_or_footer(out, tag_size, count, flags + APE_FLAG_IS_HEADER);
  for (const ApeItem& item : tag.items) {
    put_le32(out, static_cast<std::uint32_t>(item.value.bytes.size()));
    put_le32(out, item_flags(item));
    out.insert(out.end(), item.key.begin(), item.key.end());
    out.push_back(0);
    out.insert(out.end(), item.value.bytes.begin(), item.value.bytes.end());
  }
  put_header_or_footer(out, tag_size, count, flags);
  return out;
}

}  // namespace kesu::containers
