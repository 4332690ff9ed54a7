// WM/Picture values: the record layout (type byte, DWORD data length, MIME
// type and description as UTF-16LE with terminators, picture data), the
// artwork list of a report and a new value for a picture edit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "containers/asf/asf_layout.hpp"
#include "json.hpp"
#include "result.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

// More WM/Picture attributes than this fail the whole report.
inline constexpr std::size_t MAX_ASF_PICTURES = 64;

inline constexpr char MSG_ASF_TOO_MANY_PICTURES[] = "ASF exceeds 64 pictures";
inline constexpr char MSG_ASF_PICTURE_RECORD[] = "Invalid ASF picture record";
inline constexpr char MSG_ASF_PICTURE_TYPE[] = "Unknown ASF picture type";
inline constexpr char MSG_ASF_PICTURE_STRING[] = "Truncated ASF picture string";
inline constexpr char MSG_ASF_PICTURE_LENGTH[] = "ASF picture data-length mismatch";

// One string of a picture value starting at `position`: the code units up to
// the first zero unit, counted from `position`; `position` then follows that
// unit. Messages: "Truncated ASF picture string" (no zero unit), "Invalid ASF
// UTF-16".
Result<std::string> read_asf_picture_string(ByteSpan value, std::size_t& position);

// The pictures of a report.
struct AsfArtwork {
  platform::Json records = platform::Json::array();  // PictureRecord objects
  bool writable = false;
  // "WM/Picture: {problem}; retained without editing" per unreadable picture.
  std::vector<std::string> warnings;
};

// The WM/Picture attributes in storage-rank order, each a PictureRecord whose
// "sourceIndex" is its position (unreadable ones count but give a warning and
// no record); scoped pictures are read only. Writable only when the source is
// not read only and every record is editable. Message: "ASF exceeds 64
// pictures".
Result<AsfArtwork> build_asf_artwork(const std::vector<AsfObject>& objects, bool read_only);

// The stored WM/Picture value of `picture`.
Bytes build_asf_picture_value(const tags::PictureEdit& picture);

}  // namespace kesu::containers
