// The APEv2 tag as bytes: a strict reader of the tag that ends at a given
// offset of a caller stream, and the encoder of a whole tag (header, items,
// footer). Both follow one rule set, so that every encoded tag reads back.
#pragma once

#include <cstdint>

#include "media/ape_items.hpp"
#include "media/caller_stream.hpp"
#include "media/stream_reader.hpp"
#include "result.hpp"
#include "tags/ape_footer.hpp"

namespace kesu::containers {

// The footer's layout and rules live with the ID3v1 trailer rule below.
using tags::APE_FLAG_HAS_HEADER;
using tags::APE_FLAG_IS_HEADER;
using tags::APE_FLAG_READ_ONLY;
using tags::APE_FOOTER_BYTES;
using tags::APE_VERSION;
using tags::ends_in_ape_footer;
using tags::is_id3v1_trailer_at_end;
using tags::MAX_APE_ITEMS;
using tags::MAX_APE_TAG_BYTES;
using tags::MSG_APE_FOOTER;

// Largest single read of tag or metadata bytes.
inline constexpr std::uint64_t MAX_APE_SPAN_READ = 16 * 1024 * 1024;

inline constexpr char MSG_SPAN_TOO_LARGE[] = "TAK metadata exceeds 16 MiB";
inline constexpr char MSG_APE_MISSING_HEADER[] = "Missing APEv2 header";
inline constexpr char MSG_APE_HEADER_MISMATCH[] = "APEv2 header/footer mismatch";
inline constexpr char MSG_APE_TRUNCATED_ITEM[] = "Truncated APEv2 item";
inline constexpr char MSG_APE_ITEM_FLAGS[] = "Unsupported APEv2 item flags";
inline constexpr char MSG_APE_KEY_TERMINATOR[] = "Missing APEv2 key terminator";
inline constexpr char MSG_APE_KEY_LENGTH[] = "Invalid APEv2 key length";
inline constexpr char MSG_APE_KEY[] = "Invalid APEv2 key";
inline constexpr char MSG_APE_AMBIGUOUS_ITEM[] = "Ambiguous/truncated APEv2 item";
inline constexpr char MSG_APE_UTF8[] = "Invalid APEv2 UTF-8";
inline constexpr char MSG_APE_LOCATOR[] = "Invalid APEv2 locator";
inline constexpr char MSG_APE_TRAILING_BYTES[] = "Unexpected bytes inside APEv2 span";
inline constexpr char MSG_APE_TOO_LARGE[] = "APE metadata exceeds 16 MiB";
inline constexpr char MSG_APE_TOO_MANY_ITEMS[] = "Too many APEv2 items";
inline constexpr char MSG_APE_DUPLICATE_KEY[] = "Duplicate APEv2 item key";

// Exactly `length` bytes at `offset`: a seek from the start, then an exact
// read. A length above 16 MiB fails with MSG_SPAN_TOO_LARGE before any call;
// the stream's messages pass through.
Result<Bytes> read_stream_span(const media::CallerStream& stream, std::uint64_t offset,
                               std::uint64_t length);

// A tag found in a stream: the tag, its first byte (the header when there is
// one) and its whole length. Without a tag: the empty tag at `end`, size 0.
struct ApeTagSpan {
  ApeTag tag;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The tag whose footer ends at `end`: none unless the 32 bytes before `end`
// begin with "APETAGEX". The footer, the header it announces and every item
// are checked strictly (the MSG_APE_* reader messages, and new_ape_item's).
Result<ApeTagSpan> read_ape_tag_ending_at(const media::CallerStream& stream, std::uint64_t end);

// The same through a package reader (the media package's tail tags).
// `read_failed` is set when the failure is the stream's, not a refusal of
// the tag's bytes: a host that failed is no sign of a broken tag.
Result<ApeTagSpan> read_ape_tag_ending_at(media::SeekableReader& reader, std::uint64_t end,
                                          bool& read_failed);

// The tag held by `bytes`, footer last, with the rules of
// read_ape_tag_ending_at; no tag when there is no footer.
Result<ApeTagSpan> parse_ape_tag_bytes(ByteSpan bytes);

// The whole tag as bytes: header, items in tag order, footer, the tag's
// read-only flag in both. No items give no bytes. Messages: MSG_APE_TOO_LARGE
// (more than 16 MiB in all), MSG_APE_TOO_MANY_ITEMS, MSG_APE_KEY_LENGTH,
// MSG_APE_DUPLICATE_KEY (keys equal ignoring ASCII case).
Result<Bytes> encode_ape_tag(const ApeTag& tag);

}  // namespace kesu::containers
