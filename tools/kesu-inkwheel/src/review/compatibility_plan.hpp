// The compatibility plan: convert every frame of a parsed leading tag to
// ID3v2.3 or ID3v2.4 under the plan's per-frame resolutions, merge the
// version-2.3 date frames, archive, drop or restore frames, report what cannot
// be settled with the resolutions that would settle it, and assemble and
// inspect the converted tag. Nothing is written anywhere.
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
#include "review/conversion_types.hpp"

namespace kesu::review {

using platform::Json;
using platform::JsonObject;

// The plan's resolution names besides those the frame conversion acts on.
inline constexpr std::string_view RESOLUTION_ARCHIVE = "archive";
inline constexpr std::string_view RESOLUTION_DROP = "drop";

// The bound on the accumulated output frames, inclusive.
inline constexpr std::size_t MAX_COMPATIBILITY_OUTPUT_BYTES = 16 * 1024 * 1024;

// The report and the bytes of the converted tag (empty when not ready).
struct CompatibilityResult {
  Json report;
  Bytes tag_bytes;
};

// Evaluates `plan` ({"version": 3|4, "encoding", "page", "resolutions"})
// against `tag`, whose version is the source version. Plan messages, checked
// in this order: "Unknown compatibility option", "Choose ID3v2.3 or ID3v2.4",
// "Encoding must be a string", "Page must be an integer from 0 to 128",
// "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4",
// "Resolutions must be an object", "Invalid frame resolution" (a key that is
// not canonical decimal below the frame count, or a value that is not one of
// first, split, reduce, archive, literal, drop). Then "Converted ID3 tag
// exceeds 16 MiB; choose a smaller representation or review individual
// archives" as soon as the output passes 16 MiB, and the parser's message
// when the converted tag does not parse. Frame-level problems are issues of
// the report, never failures.
Result<CompatibilityResult> apply_compatibility_plan(const tags::Id3Tag& tag,
                                                     const JsonObject& plan);

// A single text frame found by ID: its position and its text.
struct SingleTextFrame {
  std::size_t index = 0;
  std::string text;
};

// The one frame of `frames` with ID `id`, its body's first byte the encoding
// and the rest decoded (trailing U+0000 dropped). None when no frame or several
// carry the ID, the body is empty or does not decode.
std::optional<SingleTextFrame> find_single_text_frame(const std::vector<tags::Id3Frame>& frames,
                                                      std::string_view id);

// What two text frames of one tag must not share, from a complete serialized
// frame: "TXXX:" and the description for TXXX (none when the frame is under 11
// bytes, has no terminator or an undecodable description), the ID for any
// other ID beginning with "T" and for IPLS; none for every other frame.
std::optional<std::string> text_frame_identity(ByteSpan frame_bytes);

}  // namespace kesu::review
