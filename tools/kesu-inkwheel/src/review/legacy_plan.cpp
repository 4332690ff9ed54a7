/*
 * Evaluates a plan for a legacy tag in layers. The source is first parsed into a normalised tag,
 * two members are taken out of a copy of the plan, and the rest runs as a compatibility plan on
 * that tag. The resulting report is then extended in place, and later steps read members back from
 * it, such as "page", "ready" and "targetVersion". The two structural decisions can withdraw
 * readiness but never grant it, and the source archive is appended only after that gate.
 */
#include "review/legacy_plan.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tags/legacy.hpp"
#include "review/archive_frames.hpp"
#include "tags/rich.hpp"

namespace kesu::review {

namespace {

// As the report pages its issues.
constexpr std::size_t LEGACY_PAGE_SIZE = 512;
constexpr std::uint16_t SOURCE_ARCHIVE_FLAGS = 0;

// Takes an optional boolean member out of the plan copy.
Result<std::optional<bool>> take_boolean(JsonObject& plan, std::string_view key,
                                         const char* message) {
  // Absence gives an empty optional, which the caller can tell from false. A present value of
  // another type fails.
  const Json* value = plan.find(key);
  if (!value) return std::optional<bool>();
  if (!value->is_bool()) return platform::fail(message);
  // The value is copied out before the erase, since the pointer refers to the member being
  // removed.
  const bool decided = value->as_bool();
  plan.erase(key);
  return std::optional<bool>(decided);
}

Json text_array(const std::vector<std::string>& texts) {
  Json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return Json(std::move(out));
}

// A member that is missing or not unsigned reads as 0, so a report without "page" shows the first
// page.
std::uint64_t unsigned_member(const JsonObject& report, std::string_view key) {
  const Json* value = report.find(key);
  return value && value->is_unsigned() ? value->as_unsigned() : 0;
}

// Appends the source facts of each record's frame; an archived frame's note
// says the normalised bytes, not the input bytes, are what it keeps.
void extend_records(JsonObject& report, std::string_view key,
                    const tags::LegacyNormalization& normalized) {
  Json* records = report.find(key);
  if (!records || !records->is_array()) return;
  for (Json& record : records->as_array()) {
    if (!record.is_object()) continue;
    JsonObject& fields = record.as_object();
    const std::uint64_t index = unsigned_member(fields, "index");
    // This one bound covers both lookups below, so source_frame_ids and frame_normalization must
    // have an entry for the same frames. An index beyond them gives null and an empty array, which
    // keeps both members present in the record.
    const bool known = index < normalized.source_frame_ids.size();
    fields.set("sourceFrame", known ? Json(normalized.source_frame_ids[index]) : Json());
    fields.set("normalization",
               known ? text_array(normalized.frame_normalization[index]) : Json::array());
    const Json* action = fields.find("action");
    if (action && action->is_string() && action->as_string() == RESOLUTION_ARCHIVE)
      fields.set("note", Json(NORMALIZED_ARCHIVE_NOTE));
  }
}

Json paged_frame_ids(const std::vector<std::string>& ids, std::uint64_t page) {
  Json::Array out;
  // With 600 ids, page 1 skips 512 and returns the remaining 88, while page 2 skips 1024 and
  // returns an empty array.
  const std::uint64_t skip = page * LEGACY_PAGE_SIZE;
  if (skip < ids.size()) {
    const std::size_t end = std::min<std::size_t>(ids.size(), skip + LEGACY_PAGE_SIZE);
    for (std::size_t i = skip; i < end; ++i) out.emplace_back(ids[i]);
  }
  return Json(std::move(out));
}

// Appends the source-tag archive after the converted tag's last frame and
// rewrites the header's size.
Result<void> append_source_archive(Bytes& tag, ByteSpan source, std::uint8_t version) {
  const Bytes frame =
      serialize_id3_frame("PRIV", build_source_archive_body(source), SOURCE_ARCHIVE_FLAGS, version);
  // The bound counts the frames without the tag header. The tag must already hold that header, or
  // the unsigned subtraction would wrap; the caller ensures this by archiving only when the plan
  // is ready. The test precedes the insert, so a refusal leaves the tag unchanged.
  if (tag.size() - tags::ID3_HEADER_BYTES + frame.size() > MAX_CONVERTED_TAG_BYTES)
    return platform::fail(SOURCE_ARCHIVE_TOO_LARGE);
  tag.insert(tag.end(), frame.begin(), frame.end());
  return finish_id3_tag_bytes(version, tag);
}

}  // namespace

Result<CompatibilityResult> apply_legacy_plan(ByteSpan source_tag, const JsonObject& plan) {
  KESU_ASSIGN_OR_RETURN(const tags::LegacyNormalization normalized,
                        tags::parse_legacy_id3_tag(source_tag));
  // The plan is const and take_boolean erases what it reads, so the work is done on a copy.
  JsonObject remaining = plan;
  KESU_ASSIGN_OR_RETURN(const std::optional<bool> normalize,
                        take_boolean(remaining, LEGACY_NORMALIZE, NORMALIZE_NOT_BOOLEAN));
  KESU_ASSIGN_OR_RETURN(const std::optional<bool> archive_source,
                        take_boolean(remaining, LEGACY_ARCHIVE_SOURCE, ARCHIVE_SOURCE_NOT_BOOLEAN));
  KESU_ASSIGN_OR_RETURN(CompatibilityResult result,
                        apply_compatibility_plan(normalized.target, remaining));

  JsonObject& report = result.report.as_object();
  report.set("sourceVersion", Json(normalized.source_version));
  report.set("sourceFlags", Json(normalized.source_flags));
  report.set("sourceBytes", Json(normalized.source_bytes.size()));
  report.set("normalizationNotes", text_array(normalized.normalization_notes));
  // The page comes from the finished report, not from the plan, so the ids follow the page the
  // report itself states.
  report.set("sourceFrameIds",
             paged_frame_ids(normalized.source_frame_ids, unsigned_member(report, "page")));
  extend_records(report, "changes", normalized);
  extend_records(report, "issues", normalized);

  const bool acknowledged = normalize.value_or(false);
  // A false "normalize" still counts as unresolved, but a false "archiveSource" is a valid
  // decision. An empty plan gives 2, and false for both gives 1.
  const int structural = (acknowledged ? 0 : 1) + (archive_source ? 0 : 1);
  report.set("normalizeAcknowledged", Json(acknowledged));
  report.set("sourceArchiveDecision", archive_source ? Json(*archive_source) : Json());
  report.set("sourceArchiveScope", Json(SOURCE_ARCHIVE_SCOPE));
  report.set("structuralUnresolved", Json(structural));
  if (structural > 0) {
    report.set("ready", Json(false));
    report.set("target", Json());
    result.tag_bytes.clear();
  }

  // Readiness is looked up only now, after the structural gate may have set it to false and
  // cleared the bytes.
  const Json* ready = report.find("ready");
  const bool archived =
      ready && ready->is_bool() && ready->as_bool() && archive_source.value_or(false);
  report.set("sourceArchived", Json(archived));
  if (archived) {
    // The archive frame must match the version of the converted tag, because frame sizes are
    // encoded differently in 2.3 and 2.4.
    const auto version = static_cast<std::uint8_t>(unsigned_member(report, "targetVersion"));
    KESU_RETURN_IF_ERROR(append_source_archive(result.tag_bytes, normalized.source_bytes, version));
    // The target set earlier describes the tag without the archive. Parsing the final bytes again
    // refreshes it, and a tag the parser refuses fails the call.
    KESU_ASSIGN_OR_RETURN(const tags::Id3Tag parsed, tags::parse_id3v2_tag(result.tag_bytes));
    report.set("target", tags::inspect_id3_tag(parsed));
  }
  return result;
}

}  // namespace kesu::review
