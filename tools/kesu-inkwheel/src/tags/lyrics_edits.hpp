// The "__lyrics" member of an edit plan turned into the lyrics frames a
// rewrite drops and writes. The member is the complete desired list in the
// record shapes of the lyrics inspection: a record sent back unchanged keeps
// its frame byte for byte, a changed record replaces its frame (the new one is
// written at the end of the tag), a record without `sourceIndex` adds a frame
// and a current record left out is removed. Read-only records (protected,
// MPEG-timed, duplicates) can only be kept, and no two written records share
// a (kind, language, description) identity.
#pragma once

#include <string_view>

#include "tags/frame_rewrite.hpp"
#include "tags/id3v2.hpp"
#include "json.hpp"
#include "tags/lyrics.hpp"
#include "result.hpp"

namespace kesu::tags {

// Frames to drop and new USLT/SYLT frames (complete bodies) in edit order.
using LyricsRewrite = FrameRewrite;

// At most this many records may be sent when the list is not the unchanged
// inspection.
inline constexpr std::size_t MAX_LYRICS_EDITS = MAX_LYRICS_RECORDS;

// Judges `edits` (the value of "__lyrics") against inspect_lyrics(tag). The
// unchanged inspection list gives an empty rewrite, even for a tag of more
// than 64 lyrics frames. New bodies: version 4 writes encoding 3 (UTF-8) and
// one-byte terminators, version 3 encoding 1 (UTF-16 with FF FE) and two-byte
// ones; SYLT timestamps are milliseconds. Pure; the first failure ends the
// call. Messages, in the order checked: "__lyrics must be an array", "At most
// 64 lyrics records may be edited; original preserved", "Invalid lyric source
// index", "Repeated lyric source index", "Unknown lyric source index",
// "Duplicate lyric language/description", "Protected lyric record cannot be
// edited", "Opaque lyric records prevent adding or renaming records; their
// identities cannot be verified", "Lyrics records must be objects", those of
// require_lyrics_string, "Unknown lyrics kind", "Unknown or protected lyrics
// record properties", "Use a three-letter language code, or XXX for unknown",
// the check_lyrics_text messages, "New or edited lyrics require millisecond
// timestamps", "Invalid lyrics content type", "Lyrics cues must be an array",
// "At most 4096 lyrics cues are supported", "Each cue requires only time and
// text", "Lyrics time must be a 32-bit unsigned integer", "Lyrics cues must be
// chronological", "Lyrics exceed 65536 text bytes", "Protected lyric record
// cannot be removed".
Result<LyricsRewrite> apply_lyrics_edits(const Id3Tag& tag, const platform::Json& edits);

// The text of member `key` of `record` (borrowed from it). Message: "Lyrics "
// + key + " must be a string" when it is missing or not a string (a
// non-object has no members).
Result<std::string_view> require_lyrics_string(const platform::Json& record, std::string_view key);

}  // namespace kesu::tags
