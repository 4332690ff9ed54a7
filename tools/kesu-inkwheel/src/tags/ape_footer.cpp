/*
 * Checks the fields of a 32-byte APEv2 footer and uses the result to settle whether a closing
 * "TAG" is an ID3v1 trailer. The preamble test and the field test are separate: ends_in_ape_footer
 * joins them, and is_id3v1_trailer_at_end refuses a trailer when both hold.
 */
#include "tags/ape_footer.hpp"

#include <algorithm>
#include <cstring>

#include "tags/id3v1_trailer.hpp"

namespace kesu::tags {

namespace {

// Bit 29 is APE_FLAG_IS_HEADER, so a block marked as a header is refused as a footer. Bits 0, 30
// and 31 may be set.
constexpr std::uint32_t FOOTER_RESERVED_FLAGS = 0x3FFFFFFE;  // bits 1 to 29

// Needs four bytes from `at` on and does not check for them. The bytes D0 07 00 00 give 0x07D0,
// which is 2000.
std::uint32_t le32(platform::ByteSpan bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

bool has_ape_preamble(platform::ByteSpan bytes) {
  return bytes.size() >= APE_PREAMBLE.size() &&
         std::memcmp(bytes.data(), APE_PREAMBLE.data(), APE_PREAMBLE.size()) == 0;
}

platform::Result<ApeFooter> check_ape_footer(platform::ByteSpan footer, std::uint64_t end) {
  // The fields follow the 8-byte preamble: version at 8, size at 12, item count at 16, flags at
  // 20, then reserved bytes from 24 to the end.
  ApeFooter out{le32(footer, 12), le32(footer, 16), le32(footer, 20)};
  const bool reserved_zero =
      std::all_of(footer.begin() + 24, footer.end(), [](std::uint8_t b) { return b == 0; });
  if (le32(footer, 8) != APE_VERSION || out.tag_size > end || out.tag_size < APE_FOOTER_BYTES ||
      out.tag_size > MAX_APE_TAG_BYTES || out.item_count > MAX_APE_ITEMS ||
      (out.flags & FOOTER_RESERVED_FLAGS) != 0 || !reserved_zero)
    return platform::fail(MSG_APE_FOOTER);
  return out;
}

bool ends_in_ape_footer(platform::ByteSpan tail, std::uint64_t length) {
  if (tail.size() < APE_FOOTER_BYTES) return false;
  const platform::ByteSpan footer = tail.last(APE_FOOTER_BYTES);
  return has_ape_preamble(footer) && check_ape_footer(footer, length).ok();
}

bool is_id3v1_trailer_at_end(platform::ByteSpan tail, std::uint64_t length) {
  return is_id3v1_trailer(tail) && !ends_in_ape_footer(tail, length);
}

}  // namespace kesu::tags
