// The review of older or unusual leading tags: ID3v2.2, whole-tag and
// per-frame unsynchronisation, extended headers with CRC or restrictions,
// v2.4 footers, grouped and length-indicated frames. Such a tag is normalised
// into an ordinary v2.3 or v2.4 target tag, every change is noted, and the
// target's inspection is returned read-only with facts about the source.
// Nothing here writes: editing such a tag needs a conversion first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::tags {

// Entries of `sourceFrameIds` and `frameNormalization` in a review; the target
// keeps every frame.
inline constexpr std::size_t MAX_LEGACY_FRAME_ENTRIES = 512;

// A normalised leading tag, owned by the caller.
struct LegacyNormalization {
  // Frames one per source frame in source order; `fields` holds at most
  // "comment"; `size` is the source tag's total size (header, body, footer);
  // `version` is 3 for a v2.2 source, else the source's major version.
  Id3Tag target;
  // Each frame's ID exactly as in the source (3 characters for v2.2).
  std::vector<std::string> source_frame_ids;
  // Parallel to `source_frame_ids`: the notes of each frame (often none).
  std::vector<std::vector<std::string>> frame_normalization;
  // Tag-level notes in the order they arose.
  std::vector<std::string> normalization_notes;
  // The unchanged source tag: the first `target.size` bytes of the input.
  Bytes source_bytes;
  std::uint8_t source_version = 0;
  std::uint8_t source_flags = 0;  // the header flags byte
  // With `skip_empty_frames`: the source IDs of the frames of size zero that
  // were passed over, in source order (they have no target frame).
  std::vector<std::string> skipped_empty_frames;
};

// How parse_legacy_id3_tag treats what the review refuses but a reader may
// pass over.
struct LegacyParseOptions {
  // A frame of size zero is passed over (its ID listed) instead of failing
  // the parse; found after the whole-tag unsynchronisation is undone, so the
  // frames after it keep their places and any CRC still covers it.
  bool skip_empty_frames = false;
};

// The inspection of the target with, after its own members: sourceVersion,
// sourceFlags, normalizationNotes, requiresConversion (true), artworkWritable
// (false), sourceFrameIds and frameNormalization (the first 512 of each). The
// writability lists are empty, customWritable false and every picture
// read-only; lyricsWritable, chaptersWritable and the custom records' readOnly
// stay as the inspection gave them.
using LegacyReview = platform::Json;

// The total size of the leading ID3v2.2, v2.3 or v2.4 tag of `bytes` (body
// + 10, and 10 more for a v2.4 footer), or 0 when `bytes` does not begin with
// "ID3". Messages: "Truncated ID3 header", "Unsupported ID3 version/revision",
// "Reserved ID3 header flags", "ID3v2.2 compression has no standardized
// scheme", "Invalid ID3 syncsafe size", "ID3 tag exceeds 16 MiB".
Result<std::size_t> read_legacy_id3_tag_size(ByteSpan bytes);

// Normalises the tag that begins `bytes` (bytes after it are ignored). The
// messages of read_legacy_id3_tag_size and remove_unsynchronization, "Legacy
// review requires a leading ID3 tag", "Truncated ID3 container", "ID3 footer
// does not match the header", "Truncated extended header", "Invalid v2.3
// extended header size", "Invalid v2.3 extended flags/CRC", "Invalid v2.4
// extended header", "Invalid extended flag data", "Invalid syncsafe CRC",
// "Unexpected extended-header data", "Update tags require complete multi-tag
// resolution before conversion", "Nonzero ID3 padding", "Truncated frame
// header", "Invalid frame identifier", "Invalid ID3 syncsafe size",
// "Invalid/truncated legacy frame", "Reserved frame flags", "Missing grouping
// identity", "Missing data length indicator", "Data length indicator
// mismatch", "Truncated v2.2 picture header", "Too many ID3 frames",
// "Extended-header padding mismatch", "Footer tags cannot contain padding",
// "Extended-header CRC mismatch". The first failure ends the parse.
Result<LegacyNormalization> parse_legacy_id3_tag(ByteSpan bytes,
                                                 const LegacyParseOptions& options = {});

// parse_legacy_id3_tag, then the target inspected into a LegacyReview. The
// parser's messages are returned unchanged.
Result<LegacyReview> review_legacy_id3_tag(ByteSpan bytes);

// Undoes unsynchronisation: FF 00 becomes FF; after such a dropped 00 the
// next byte (if any) must be 00 or at least E0. A trailing FF, or FF 00 at
// the end, is accepted. Messages: "Ambiguous unsynchronization escape" (FF 00
// then a byte 01-DF), "Unescaped synchronization in flagged ID3 data" (FF
// then a byte E0 or above).
Result<Bytes> remove_unsynchronization(ByteSpan bytes);

// The v2.3 frame ID of a v2.2 ID by the 62-row table, or none.
std::optional<std::string_view> map_v22_frame_id(std::string_view id);

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, result inverted).
std::uint32_t compute_crc32(ByteSpan bytes);

}  // namespace kesu::tags
