// Archive frames and tag assembly of a version conversion: every output frame
// is serialized here, a frame the target cannot hold is kept whole in a
// private PRIV frame ("KTQ1" payload) and given back when a later conversion
// targets the version it came from, and converted frames get their tag header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tags/id3v2.hpp"
#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// The owner, zero byte and "KTQ1" that begin an original-frame archive body;
// the source version byte and the complete original frame follow.
inline constexpr std::string_view ORIGINAL_ARCHIVE_PREFIX =
    std::string_view("org.kesu.tonequarry.id3.original\0KTQ1", 37);
// The owner, zero byte and "KTQ1" that begin a source-tag archive body; the
// complete original leading tag follows (no version byte).
inline constexpr std::string_view SOURCE_ARCHIVE_PREFIX =
    std::string_view("org.kesu.tonequarry.id3.source\0KTQ1", 35);
// The bound on the frame bytes of an assembled tag, inclusive.
inline constexpr std::size_t MAX_CONVERTED_TAG_BYTES = 16 * 1024 * 1024;
inline constexpr char CONVERTED_TAG_TOO_LARGE[] = "Converted ID3 tag exceeds 16 MiB";

// One output frame: `id`, the body length (syncsafe for version 4, bits above
// bit 27 dropped; 32-bit big-endian for version 3), `flags` low byte first,
// then `body`. Never fails.
Bytes serialize_id3_frame(std::string_view id, ByteSpan body, std::uint16_t flags,
                          std::uint8_t version);

// Whether `frame` is an original-frame archive as written: ID "PRIV", flags
// zero, a body longer than the prefix that begins with it.
bool is_original_frame_archive(const tags::Id3Frame& frame);

// The PRIV frame (in `target_version`) that keeps `frame` of a tag of
// `source_version`: its complete bytes after the prefix and the version byte.
// An archive is carried over with its body unchanged, whatever version byte it
// holds. Never fails.
Bytes archive_original_frame(const tags::Id3Frame& frame, std::uint8_t source_version,
                             std::uint8_t target_version);

// The frame an original-frame archive holds, when its flags are zero, its
// version byte equals `target_version` and its payload parses as a tag of that
// version holding exactly one frame; the frame's bytes are the archived bytes.
// Otherwise none (never an error). Callers pass PRIV frames only.
std::optional<tags::Id3Frame> restore_archived_frame(const tags::Id3Frame& frame,
                                                     std::uint8_t target_version);

// "ID3", `version`, revision 0, flags 0, the syncsafe length of
// `frame_bytes`, then the bytes unchanged (no padding). Message: "Converted ID3
// tag exceeds 16 MiB" for more than 16,777,216 frame bytes.
Result<Bytes> build_id3_tag_bytes(std::uint8_t version, ByteSpan frame_bytes);

// build_id3_tag_bytes in place, for a caller that gathers frames after 10
// placeholder bytes: writes the header over them. Precondition: `tag` holds at
// least 10 bytes. Message: "Converted ID3 tag exceeds 16 MiB".
Result<void> finish_id3_tag_bytes(std::uint8_t version, Bytes& tag);

// The body of the PRIV frame that keeps a complete original leading tag:
// SOURCE_ARCHIVE_PREFIX, then `source_tag` as read. Never fails; the caller
// checks the bound of the tag it goes into.
Bytes build_source_archive_body(ByteSpan source_tag);

}  // namespace kesu::review
