// The APEv2 footer: the 32 bytes that end an APEv2 tag, checked as the strict
// tag reader checks them. A stream that ends in such a footer owns its last
// 128 bytes, so the ID3v1 trailer rule asks here first; the review tool and
// the media package both need that answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

// Footer and header size, the largest tag (items plus footer) and item count.
inline constexpr std::uint64_t APE_FOOTER_BYTES = 32;
inline constexpr std::uint64_t MAX_APE_TAG_BYTES = 16 * 1024 * 1024;
inline constexpr std::uint32_t MAX_APE_ITEMS = 65536;

inline constexpr std::string_view APE_PREAMBLE = "APETAGEX";
inline constexpr std::uint32_t APE_VERSION = 2000;
inline constexpr std::uint32_t APE_FLAG_READ_ONLY = 1;
inline constexpr std::uint32_t APE_FLAG_IS_HEADER = 0x20000000;
inline constexpr std::uint32_t APE_FLAG_HAS_HEADER = 0x80000000;

inline constexpr char MSG_APE_FOOTER[] = "Unsupported APEv2 footer";

// The fields of a footer.
struct ApeFooter {
  std::uint32_t tag_size = 0;  // items plus footer, without the header
  std::uint32_t item_count = 0;
  std::uint32_t flags = 0;
};

// Whether `bytes` begins with "APETAGEX".
bool has_ape_preamble(platform::ByteSpan bytes);

// The fields of `footer` (32 bytes with the preamble) of a tag ending at
// `end`: version 2000, a tag size from 32 bytes to 16 MiB and no larger
// than `end`, at most 65,536 items, no reserved flag and zero reserved
// bytes; else MSG_APE_FOOTER.
platform::Result<ApeFooter> check_ape_footer(platform::ByteSpan footer, std::uint64_t end);

// Whether `tail`, the last bytes (at least 32) of a stream of `length` bytes,
// ends in an APEv2 footer the strict reader takes. Such a tag owns the last
// 128 bytes: a "TAG" there (the one in its header's "APETAGEX", when the tag
// is 131 bytes long) is no ID3v1 trailer, so readers look for it first.
bool ends_in_ape_footer(platform::ByteSpan tail, std::uint64_t length);

// Whether `tail`, the last 128 bytes of a stream of `length` bytes, is an
// ID3v1 trailer: it begins with "TAG" and does not end in an APEv2 footer.
bool is_id3v1_trailer_at_end(platform::ByteSpan tail, std::uint64_t length);

}  // namespace kesu::tags
