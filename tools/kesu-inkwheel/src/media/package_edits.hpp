// The edit step of the package path: applies an edit plan to the primary tag
// of a file the package read, saves it through the caller's stream, and
// leaves `read` holding the file (and native comment list) the report must be
// built from.
#pragma once

#include "media/caller_stream.hpp"
#include "media/id3v2_writer.hpp"
#include "media/media_report.hpp"
#include "media/package_reader.hpp"

namespace kesu::media {

inline constexpr char MSG_UNKNOWN_FIELD[] = "Unknown metadata field";
inline constexpr char MSG_PRIMARY_TAG_UNAVAILABLE[] = "Primary tag unavailable";
inline constexpr char MSG_VALUES_UNAVAILABLE[] =
    "Multiple-value editing unavailable for this container";
inline constexpr char MSG_CUSTOM_UNAVAILABLE[] = "Custom editing unavailable for this container";
inline constexpr char MSG_FIELDS_NOT_STRINGS[] = "Fields must be strings";
inline constexpr char MSG_INVALID_FIELD[] = "Invalid metadata field";
inline constexpr char MSG_NOT_WRITABLE_SUFFIX[] = " is not writable in this format";
inline constexpr char MSG_TOTAL_NOT_WRITABLE[] = "Track total is not writable";
inline constexpr char MSG_UNKNOWN_VALUES_FIELD[] = "Unknown multiple-value field";
inline constexpr char MSG_VALUES_FIELD_UNAVAILABLE[] = "Multiple-value field is unavailable";
inline constexpr char MSG_ARTWORK_NOT_ARRAY[] = "Artwork must be an array";
inline constexpr char MSG_TOO_MANY_PICTURES[] = "At most 64 pictures are supported";
inline constexpr char MSG_ARTWORK_TOO_LARGE[] = "Artwork exceeds 16 MiB";
inline constexpr char MSG_VORBIS_TOO_LARGE[] = "Vorbis metadata exceeds 16 MiB";
// A warning of an edit's report, followed by the name of a tag that the edit
// left byte for byte beside the edited one.
inline constexpr char WARN_SECONDARY_TAG_KEPT[] =
    "Secondary tag kept unedited and may now disagree: ";
inline constexpr char MSG_PACKAGE_READBACK[] =
    "Saved tag readback mismatch; staged stream must not be published";

// A field text is at most this many bytes.
inline constexpr std::size_t MAX_FIELD_TEXT_BYTES = 65536;
// New picture bytes of one plan together.
inline constexpr std::uint64_t MAX_NEW_ARTWORK_BYTES = 16 * 1024 * 1024;

// Applies `plan` (decoded) to `read` and writes the result into `stream`
// (writable). A new ID3v2 tag starts from the fields and pictures of the tag
// the report showed; when it would only repeat them it is not added. An edit
// that changed the primary tag warns (WARN_SECONDARY_TAG_KEPT) once for each
// other tag of the file, which keeps its bytes. A file read only as a whole
// (its read_only_reason) is refused with that reason. Every check of the plan runs
// before the first write; a failure
// during the save leaves the stream as far as it was written. ID3v2 files
// keep the edited file in `read` once a fresh read of the stream reports the
// same (else MSG_PACKAGE_READBACK); Vorbis-comment files are read again from
// the stream after the save. Messages: MSG_EDITS_NOT_OBJECT and the texts
// above, those of optional_object_member, check_value_list,
// parse_picture_edit and apply_vorbis_custom_edits, and of the writers and
// readers.
Result<void> apply_package_edits(PackageRead& read, const CallerStream& stream,
                                 const EditPlan& plan);

// Writes every tag of `file` that the package writes for its type, in file
// order, each after a seek to offset 0 (MSG_STREAM_FAILED when it fails).
Result<void> save_tag_to_stream(const PackageFile& file, const CallerStream& stream,
                                const PackageSaveSettings& settings = SAVE_SETTINGS);

}  // namespace kesu::media
