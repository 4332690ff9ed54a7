// The CAF editor: applies an edit plan to the entries of the Information
// chunk, writes the rebuilt chunk into the caller's stream as one replaced
// span (in place, or inserted before the audio when the file has none), reads
// the whole layout back and reports the state after the edit.
#pragma once

#include <cstdint>
#include <optional>

#include "containers/caf/caf_layout.hpp"
#include "json.hpp"
#include "media/caller_stream.hpp"

namespace kesu::containers {

using platform::Json;

// Largest rebuilt Information payload: the chunk with its header is then
// 16 MiB.
inline constexpr std::uint64_t MAX_CAF_INFO_PAYLOAD_BYTES = 16 * 1024 * 1024 - 12;
inline constexpr std::size_t MAX_CAF_CUSTOM_EDITS = 128;
inline constexpr std::size_t MAX_CAF_FIELD_BYTES = 65536;

inline constexpr char MSG_CAF_EDITS_OBJECT[] = "Edits must be an object";
inline constexpr char MSG_CAF_UNKNOWN_FIELD[] = "Unknown CAF edit field";
inline constexpr char MSG_CAF_NO_PICTURES[] = "CAF has no standard embedded-picture field";
inline constexpr char MSG_CAF_UNKNOWN_MULTI_FIELD[] = "Unknown CAF multiple-value field";
inline constexpr char MSG_CAF_FIELD_STRING[] = "CAF fields must be strings";
inline constexpr char MSG_CAF_INVALID_FIELD[] = "Invalid CAF field";
inline constexpr char MSG_CAF_SOURCE_READ_ONLY[] = "CAF source is read only";
inline constexpr char MSG_CAF_CUSTOM_EDITS[] = "At most 128 CAF custom edits";
inline constexpr char MSG_CAF_INFO_COUNT[] = "CAF Information count exceeds bounds";
inline constexpr char MSG_CAF_READBACK[] = "Complete CAF metadata readback failed";

// Inspects (no plan) or edits the stream and returns the report of the state
// after the edit. The plan holds the 22 field names with strings (at most
// 65,536 bytes, no NUL; "" removes), "__values" (multi-valued fields to value
// lists), "__custom" (at most 128 custom names to value lists) and
// "__artwork" (only []). An edit equal to the current state writes nothing,
// also on a read-only file. The new chunk replaces the first Information
// chunk alone through replace_staged_span; no other chunk is merged, split or
// resized, so a free chunk beside it is neither used up nor grown, no free
// chunk is made, and a chunk of another size moves the rest of the stream by
// the difference (one that ends the stream is written before the length
// changes). Messages: the MSG_CAF_* texts, those of parse_caf, the key/value
// rules, check_value_list and the staged span writer.
Result<Json> edit_caf(const media::CallerStream& stream, const std::optional<Json>& plan);

// Whether both layouts hold byte-equal entries in the same order and
// byte-equal trailing bytes.
bool same_caf_info(const CafLayout& a, const CafLayout& b);

// The Information chunk of `layout`: "info", the payload size (64-bit), the
// entry count, each key and value ended by a zero byte, the trailing bytes.
// Messages: MSG_CAF_INFO_COUNT (over 65,536 entries), MSG_CAF_INFO_TOTAL
// (payload over MAX_CAF_INFO_PAYLOAD_BYTES).
Result<Bytes> build_caf_info_chunk(const CafLayout& layout);

}  // namespace kesu::containers
