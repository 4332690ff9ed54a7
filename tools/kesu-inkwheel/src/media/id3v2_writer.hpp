// The package's ID3v2 writer: puts an edited tag back where the file holds
// it, every byte through the caller stream: the leading tag of a stream, or
// the "id3 "/"ID3 " chunk of a WAV (RIFF) or AIFF (FORM) file, with the
// container size and the pad byte. A tag that fits the old tag's size with
// padding the padding rule keeps is written over it and nothing else moves;
// a grown, new or over-padded tag goes through the staged span writer with
// fresh padding. When the bytes would not change, nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/caller_stream.hpp"
#include "media/generic_tag.hpp"

namespace kesu::media {

inline constexpr char MSG_CONTAINER_TOO_LARGE[] = "Container size exceeds 4 GiB";
inline constexpr char MSG_NO_TAG_PLACE[] = "No place for the ID3v2 tag";

// The package's save settings: the version of a new ID3v2 tag. Padding
// follows the padding rule.
struct PackageSaveSettings {
  std::uint8_t id3v2_version = 4;
};

inline constexpr PackageSaveSettings SAVE_SETTINGS{};

// Writes `tag`, the `ordinal`-th ID3v2 tag of a file of `type` (AAC, MPEG:
// the leading tag; WAV, AIFF: a leading tag, then the ID3 chunks in file
// order; one past the last is a new tag). An empty tag is not added to a
// file without one. Messages: stream errors, the staged span writer's, the
// tag parser's, MSG_ID3_TAG_TOO_LARGE, MSG_CONTAINER_TOO_LARGE,
// MSG_NO_TAG_PLACE (an ordinal past the new tag, or no such container).
Result<void> write_id3v2_tag(const CallerStream& stream, FileType type, std::size_t ordinal,
                             const GenericTag& tag,
                             const PackageSaveSettings& settings = SAVE_SETTINGS);

}  // namespace kesu::media
