// One field of a rebuilt ID3v1 trailer: the value a sync plan gives it (from
// its sources, override and resolution choices), tested and fitted into its
// fixed-width slot, with the reasons that still need a choice. A reason never
// fails; malformed plan members do.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "review/id3v1_review.hpp"

namespace kesu::review {

// The field names in the order a trailer is synchronised and reported.
inline constexpr std::array<std::string_view, 7> ID3V1_FIELD_NAMES = {
    "title", "artist", "album", "year", "track", "genre", "comment"};

// Bounds of a source or override text, in Unicode scalar values.
inline constexpr std::size_t MAX_ID3V1_SOURCE_CHARS = 65536;
inline constexpr std::size_t MAX_ID3V1_SOURCES = 64;

// What synchronising one field gives: its change record ("field", "source",
// "override", "choices") and, when it collected reasons, its issue record
// ("field", "reasons").
struct Id3v1FieldSync {
  Json change;
  std::optional<Json> issue;
};

// A new trailer: 128 zero bytes but "TAG" at the start and 255 (no genre) at
// the end.
Bytes start_id3v1_trailer();

// Synchronises `field` (one of ID3V1_FIELD_NAMES) from the plan's "fields"
// and, when given, "overrides" and "resolutions" objects, for version 1.1 or
// 1.0, writing the slot into `trailer` (128 bytes) when the field has no
// reason. Messages: "Fields must be strings or lists of at most 64 strings",
// "Field lists must contain strings", "ID3v1 source values exceed review
// bounds or contain NUL", "Overrides must be strings", "Invalid override
// value", "Resolution must be an array of choices", "Resolution choices must
// be strings", "Unknown or duplicate ID3v1 resolution", "Resolution does not
// apply to this field".
Result<Id3v1FieldSync> synchronise_id3v1_field(std::string_view field, const JsonObject& fields,
                                               const JsonObject* overrides,
                                               const JsonObject* resolutions, bool v11,
                                               Bytes& trailer);

}  // namespace kesu::review
