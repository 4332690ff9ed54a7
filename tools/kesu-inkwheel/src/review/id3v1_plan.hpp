// The ID3v1 plan: what should become of a file's ID3v1 trailer (preserve,
// remove, or sync from seven field values), checked and evaluated without
// writing anything. The report shows both trailers and every choice the plan
// still has to make.
#pragma once

#include <optional>

#include "review/id3v1_review.hpp"

namespace kesu::review {

// The plan report, members in this order: "ok" (true), "ready", "action",
// "requestedVersion" (sync only), "original" (review of the file's tail),
// "target" (preserve: the original review; remove: the review of a missing
// trailer; sync: the review of the rebuilt trailer, or null when not ready),
// "removedBytes", "issues" (sync only; "field", "reasons"), "unresolved",
// "changes" (sync: seven records "field", "source", "override", "choices").
using Id3v1PlanReport = Json;

// The report and the trailer that the plan would leave at the end of the file:
// preserve: the file's 128 trailer bytes; sync: the rebuilt 128 bytes when
// ready; otherwise none.
struct Id3v1PlanResult {
  Id3v1PlanReport report;
  std::optional<Bytes> trailer;
};

// Evaluates `plan` against the tail bytes of a file (at most 128). Members:
// "action" ("preserve" when absent), and for sync "version" ("1.1" when
// absent), "fields" (all seven), "overrides", "resolutions". Messages:
// review_id3v1_tail's, "Unknown ID3v1 request key: " and the key, "Action must
// be a string", "ID3v1 action must be preserve, sync or remove",
// "Preserve/remove accepts only its action", "Version must be a string",
// "ID3v1 version must be 1.0 or 1.1", "Sync requires fields", "fields must be
// an object" (also "overrides", "resolutions"), "Unknown ID3v1 field", "Sync
// requires all seven fields; omitted values must not silently clear
// trailers", and the field messages of synchronise_id3v1_field.
Result<Id3v1PlanResult> apply_id3v1_plan(ByteSpan tail, const JsonObject& plan);

}  // namespace kesu::review
