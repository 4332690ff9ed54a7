// The package's ID3v2 tag renderer: the frames of an edited generic tag. A
// frame of the original tag whose items and picture stand unchanged in the
// edited tag is kept byte for byte in its place; every other item and
// picture is rendered anew with the tag model's frame writer, after the kept
// frames, in the version of `original`.
#pragma once

#include <cstdint>

#include "tags/id3v2.hpp"
#include "media/generic_tag.hpp"
#include "result.hpp"

namespace kesu::media {

using platform::Result;

inline constexpr char MSG_ID3_TAG_TOO_LARGE[] = "ID3 tag exceeds the 16 MiB limit";

// The frames (without header or padding) of `edited` over `original` (the
// tag as it stands in the file; an empty tag for a new one).
// Message: MSG_ID3_TAG_TOO_LARGE when the frames pass the 16 MiB body bound.
Result<Bytes> render_id3v2_frames(const tags::Id3Tag& original, const GenericTag& edited);

// A whole tag: the 10-byte header of `version` (no flags), `frames`, then
// zero padding up to `total` bytes. Precondition: total >= frames + 10 and
// total - 10 < 2^28.
Bytes id3v2_tag_bytes(ByteSpan frames, std::uint8_t version, std::uint64_t total);

}  // namespace kesu::media
