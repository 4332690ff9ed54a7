// The legacy plan: normalise an older or unusual leading tag (v2.2, extended
// header, CRC, footer, unsynchronisation, frame flags), have the plan
// acknowledge that and decide whether the complete source tag is kept in a
// private archive, and evaluate the rest as a compatibility plan on the
// normalised tag. Nothing is written anywhere.
#pragma once

#include "json.hpp"
#include "result.hpp"
#include "review/compatibility_plan.hpp"

namespace kesu::review {

// The plan members the legacy plan takes before the compatibility plan sees it.
inline constexpr char LEGACY_NORMALIZE[] = "normalize";
inline constexpr char LEGACY_ARCHIVE_SOURCE[] = "archiveSource";

inline constexpr char NORMALIZE_NOT_BOOLEAN[] = "Normalize must be a boolean";
inline constexpr char ARCHIVE_SOURCE_NOT_BOOLEAN[] = "ArchiveSource must be a boolean";
inline constexpr char SOURCE_ARCHIVE_TOO_LARGE[] =
    "Original-tag archive would exceed the 16 MiB target bound; explicitly omit the archive or "
    "reduce other output";
// The note an archived change carries in place of the compatibility note.
inline constexpr char NORMALIZED_ARCHIVE_NOTE[] =
    "Normalized frame archived privately; exact input bytes require the complete source archive";
inline constexpr char SOURCE_ARCHIVE_SCOPE[] =
    "Complete original leading tag bytes only; audio/trailers are not included. Private archive "
    "is not player-readable.";

// Evaluates `plan` ({"normalize", "archiveSource"} and the compatibility plan's
// members) against `source_tag`, the leading tag exactly as read. The report is
// the compatibility report with "sourceVersion" the source's, then
// "sourceFlags", "sourceBytes", "normalizationNotes", "sourceFrameIds" (paged),
// "normalizeAcknowledged", "sourceArchiveDecision", "sourceArchiveScope",
// "structuralUnresolved" and "sourceArchived"; each record gains "sourceFrame"
// and "normalization". While "normalize" is not true or "archiveSource" is
// absent, "ready" is false, "target" null and the bytes empty. When ready with
// "archiveSource" true, the bytes end with the source-tag PRIV archive and
// "target" inspects them. Messages, in this order: those of
// parse_legacy_id3_tag, "Normalize must be a boolean", "ArchiveSource must be
// a boolean", those of apply_compatibility_plan, "Original-tag archive would
// exceed the 16 MiB target bound; ..." and the parser's for the archived tag.
Result<CompatibilityResult> apply_legacy_plan(ByteSpan source_tag, const JsonObject& plan);

}  // namespace kesu::review
