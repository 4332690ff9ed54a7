// The ASF editor: inspects an ASF stream, or applies an edit plan to its
// header model and, only when the model changed, replaces the whole Header
// Object through the staged span writer (the Data Object and everything after
// it move as a whole), reads it back and reports the new state.
#pragma once

#include <cstddef>

#include "json.hpp"
#include "media/caller_stream.hpp"
#include "media/media_report.hpp"
#include "result.hpp"

namespace kesu::containers {

inline constexpr char MSG_ASF_UNKNOWN_MEMBER[] = "Unknown ASF edit field";
inline constexpr char MSG_ASF_UNKNOWN_MULTIPLE[] = "Unknown ASF multiple-value field";
inline constexpr char MSG_ASF_FIELD_NOT_STRING[] = "Fields must be strings";
inline constexpr char MSG_ASF_INVALID_FIELD[] = "Invalid ASF field";
inline constexpr char MSG_ASF_FIELDS_READ_ONLY[] = "Protected/unmodeled ASF is read only";
inline constexpr char MSG_ASF_TOO_MANY_CUSTOM[] = "At most 128 custom edits are supported";
inline constexpr char MSG_ASF_CUSTOM_NAME[] = "Reserved/duplicate ASF custom name";
inline constexpr char MSG_ASF_CUSTOM_READ_ONLY[] = "ASF is read only";
inline constexpr char MSG_ASF_ARTWORK_READ_ONLY[] = "ASF native artwork is read only";
inline constexpr char MSG_ASF_ARTWORK_NOT_ARRAY[] = "Artwork must be an array";
inline constexpr char MSG_ASF_TOO_MANY_ARTWORK[] = "At most 64 pictures are supported";
inline constexpr char MSG_ASF_EDITED_TOO_LARGE[] = "Edited ASF exceeds 4 GiB";
inline constexpr char MSG_ASF_READBACK[] =
    "Complete ASF header readback mismatch; do not publish staging";

// Largest plain field value in bytes.
inline constexpr std::size_t MAX_ASF_FIELD_BYTES = 65536;
inline constexpr std::size_t MAX_ASF_CUSTOM_EDITS = 128;

// Without `plan` (nullptr) the report of the stream as it is. With one: the 22
// field names (a string each; "" removes), "__values" (field -> value list,
// the 12 multi-writable fields), "__custom" (name -> value list) and
// "__artwork" (picture edits replacing every picture) are validated and
// applied to the header model; edits equal to the current state are skipped,
// and nothing is written unless the model changed. Objects the model keeps
// as they are, Padding objects among them, are written back byte for byte:
// no padding is used up, grown or made, so a header of another size moves the
// Data object and everything after it by the difference. A write patches the
// File Size, replaces the header through replace_staged_span, parses the
// stream again and compares the header bytes. Messages: the constants above,
// "Edits must be an object", "__values must be an object", "__custom must be
// an object", and those of the reader, the report, the value and picture
// rules, the writer and the staged span writer, unchanged. Every failure
// before the staged write leaves the stream untouched.
platform::Result<platform::Json> edit_asf(const media::CallerStream& stream,
                                          const media::EditPlan* plan);

}  // namespace kesu::containers
