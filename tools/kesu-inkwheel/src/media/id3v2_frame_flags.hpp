// The format flags of ID3v2.3 and ID3v2.4 frames as the package reads them:
// the grouping byte and the data length indicator come off, a frame
// unsynchronised on its own is resynchronised. A frame whose body cannot be
// read (compressed, encrypted, or flags its bytes do not bear out) is left out
// with a warning; the writer keeps it byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/generic_tag.hpp"
#include "tags/id3v2.hpp"

namespace kesu::media {

using platform::Result;

inline constexpr char WARN_FRAME_PREFIX[] = "Frame ";
inline constexpr char WARN_FRAME_COMPRESSED[] = " is compressed";
inline constexpr char WARN_FRAME_ENCRYPTED[] = " is encrypted";
inline constexpr char WARN_FRAME_UNSYNC[] = " is flagged unsynchronised, but its bytes are not";
inline constexpr char WARN_FRAME_SHORT[] = " is shorter than its flags declare";
inline constexpr char WARN_FRAME_LENGTH[] =
    " has a data length indicator that disagrees with its body";
inline constexpr char WARN_FRAME_LEFT_OUT[] = "; it is left out and kept as it is";

// The frame of a tag of major `version` (3 or 4) as readers take it: `frame`
// itself when its format flags change nothing, else a frame of the same ID
// and status byte over the plain body, without format flags. A frame that
// cannot be read fails with its warning: WARN_FRAME_PREFIX, the ID, one of
// the reasons above, WARN_FRAME_LEFT_OUT.
Result<tags::Id3Frame> readable_frame(const tags::Id3Frame& frame, std::uint8_t version);

// Whether an edit replaces an unread frame `id`: a text frame that a tag
// holds once (a T frame other than TXXX) whose items in `edited` are new,
// that is, there are some and they differ from those of `before` (the items
// the tag's frames gave). Then the new frame stands in its place; two would
// read as one frame of both values.
bool replaces_unread_frame(std::string_view id, std::span<const GenericItem> before,
                           std::span<const GenericItem> edited);

}  // namespace kesu::media
