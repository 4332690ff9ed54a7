/*
 * Evaluates an ID3v1 plan against a file's tail and returns a report together with the trailer the
 * plan leads to, without writing anything. apply_id3v1_plan reviews the tail, checks the plan's
 * keys and action, and answers preserve and remove at once. For sync it passes one trailer buffer
 * through synchronise_id3v1_field in field order, gathering changes and issues, and sync_report
 * turns the outcome into JSON. A malformed plan is an error, whereas an unresolved field yields a
 * normal report with "ready" false and no trailer.
 */
#include "review/id3v1_plan.hpp"

#include <string>

#include "review/id3v1_sync.hpp"
#include "tags/rich_values.hpp"

namespace kesu::review {

namespace {

constexpr char UNKNOWN_KEY[] = "Unknown ID3v1 request key: ";
constexpr char ACTION_KIND[] = "Action must be a string";
constexpr char ACTION_VALUE[] = "ID3v1 action must be preserve, sync or remove";
constexpr char ONLY_ACTION[] = "Preserve/remove accepts only its action";
constexpr char VERSION_KIND[] = "Version must be a string";
constexpr char VERSION_VALUE[] = "ID3v1 version must be 1.0 or 1.1";
constexpr char FIELDS_REQUIRED[] = "Sync requires fields";
constexpr char UNKNOWN_FIELD[] = "Unknown ID3v1 field";
constexpr char ALL_SEVEN[] =
    "Sync requires all seven fields; omitted values must not silently clear trailers";

constexpr std::string_view KEY_ACTION = "action";
constexpr std::string_view KEY_VERSION = "version";
constexpr std::string_view KEY_FIELDS = "fields";
constexpr std::string_view KEY_OVERRIDES = "overrides";
constexpr std::string_view KEY_RESOLUTIONS = "resolutions";

constexpr std::string_view ACTION_PRESERVE = "preserve";
constexpr std::string_view ACTION_SYNC = "sync";
constexpr std::string_view ACTION_REMOVE = "remove";

// The comparison is exact and case-sensitive.
bool is_field_name(std::string_view key) {
  for (std::string_view name : ID3V1_FIELD_NAMES)
    if (key == name) return true;
  return false;
}

// A null pointer stands for a member the plan leaves out and has no names to check.
Result<void> check_field_names(const JsonObject* object) {
  if (object == nullptr) return platform::ok_result();
  for (const auto& [key, value] : *object)
    if (!is_field_name(key)) return platform::fail(UNKNOWN_FIELD);
  return platform::ok_result();
}

// An absent `trailer` means that issues remain, and "ready" is derived from that.
Id3v1PlanResult sync_report(Json original, std::uint64_t removed_bytes, std::string_view version,
                            std::optional<Bytes> trailer, Json::Array issues, Json::Array changes) {
  Json target;
  // The target is read back from the finished trailer, so it shows the values as stored, with
  // whatever the format cut or changed. Without a trailer it stays a default Json.
  if (trailer) target = review_id3v1_tail(*trailer).value();
  // Counted before `issues` is moved into the report; afterwards the size could no longer be
  // relied on.
  const std::size_t unresolved = issues.size();
  JsonObject report;
  report.set("ok", true);
  report.set("ready", trailer.has_value());
  report.set("action", ACTION_SYNC);
  report.set("requestedVersion", version);
  report.set("original", std::move(original));
  report.set("target", std::move(target));
  report.set("removedBytes", removed_bytes);
  report.set("issues", Json(std::move(issues)));
  report.set("unresolved", unresolved);
  report.set("changes", Json(std::move(changes)));
  return {Json(std::move(report)), std::move(trailer)};
}

}  // namespace

Result<Id3v1PlanResult> apply_id3v1_plan(ByteSpan tail, const JsonObject& plan) {
  KESU_ASSIGN_OR_RETURN(Json original, review_id3v1_tail(tail));
  // Runs before the action is read, so a misspelled key is reported by name and is not taken for a
  // missing one.
  for (const auto& [key, value] : plan) {
    if (key != KEY_ACTION && key != KEY_VERSION && key != KEY_FIELDS && key != KEY_OVERRIDES &&
        key != KEY_RESOLUTIONS)
      return platform::fail(UNKNOWN_KEY + key);
  }

  // An empty plan therefore means preserve.
  std::string_view action = ACTION_PRESERVE;
  if (const Json* member = plan.find(KEY_ACTION)) {
    if (!member->is_string()) return platform::fail(ACTION_KIND);
    action = member->as_string();
    if (action != ACTION_PRESERVE && action != ACTION_SYNC && action != ACTION_REMOVE)
      return platform::fail(ACTION_VALUE);
  }
  const bool present = original.get("present")->as_bool();
  const std::uint64_t file_trailer_bytes = present ? ID3V1_BYTES : 0;

  if (action != ACTION_SYNC) {
    // Keys are unique, so the size shows whether something other than the action is present: {}
    // needs 0 and {"action":"remove"} needs 1. {"version":"1.1"} has size 1 where 0 is expected
    // and is refused.
    if (plan.size() != (plan.contains(KEY_ACTION) ? 1u : 0u)) return platform::fail(ONLY_ACTION);
    const bool remove = action == ACTION_REMOVE;
    std::optional<Bytes> trailer;
    // Here an empty optional means that the file will have no trailer, not that something is
    // unresolved; "ready" is true either way.
    if (present && !remove) trailer = Bytes(tail.begin(), tail.end());
    // Removal is shown as the review of an empty tail. `original` is copied here and must be,
    // because it is moved into the report further down.
    Json target = remove ? review_id3v1_tail({}).value() : original;
    JsonObject report;
    report.set("ok", true);
    report.set("ready", true);
    report.set("action", action);
    report.set("original", std::move(original));
    report.set("target", std::move(target));
    // Removing from a file without a trailer reports 0 bytes.
    report.set("removedBytes", remove ? file_trailer_bytes : 0);
    report.set("unresolved", 0);
    report.set("changes", Json::array());
    return Id3v1PlanResult{Json(std::move(report)), std::move(trailer)};
  }

  std::string_view version = ID3V1_VERSION_11;
  if (const Json* member = plan.find(KEY_VERSION)) {
    if (!member->is_string()) return platform::fail(VERSION_KIND);
    // The version is a string, so a JSON number 1.1 fails the check above.
    version = member->as_string();
    if (version != ID3V1_VERSION_10 && version != ID3V1_VERSION_11)
      return platform::fail(VERSION_VALUE);
  }
  if (!plan.contains(KEY_FIELDS)) return platform::fail(FIELDS_REQUIRED);
  KESU_ASSIGN_OR_RETURN(const JsonObject* fields, tags::optional_object_member(plan, KEY_FIELDS));
  KESU_ASSIGN_OR_RETURN(const JsonObject* overrides,
                        tags::optional_object_member(plan, KEY_OVERRIDES));
  KESU_ASSIGN_OR_RETURN(const JsonObject* resolutions,
                        tags::optional_object_member(plan, KEY_RESOLUTIONS));
  // Names are checked before the count, so a misspelled field is reported as unknown and not as
  // one of seven missing.
  KESU_RETURN_IF_ERROR(check_field_names(fields));
  KESU_RETURN_IF_ERROR(check_field_names(overrides));
  KESU_RETURN_IF_ERROR(check_field_names(resolutions));
  // Keys are unique and all known, so seven of them are all seven.
  if (fields->size() != ID3V1_FIELD_NAMES.size()) return platform::fail(ALL_SEVEN);

  const bool v11 = version == ID3V1_VERSION_11;
  Bytes trailer = start_id3v1_trailer();
  Json::Array issues;
  Json::Array changes;
  // The fixed name order, not the plan's, decides the order of the report. An issue does not stop
  // the loop, so one run lists the open choices of all fields; a failed call ends the whole
  // evaluation.
  for (std::string_view field : ID3V1_FIELD_NAMES) {
    KESU_ASSIGN_OR_RETURN(Id3v1FieldSync sync, synchronise_id3v1_field(field, *fields, overrides,
                                                                       resolutions, v11, trailer));
    changes.push_back(std::move(sync.change));
    if (sync.issue) issues.push_back(std::move(*sync.issue));
  }
  std::optional<Bytes> target;
  // One issue is enough to drop the partly filled trailer.
  if (issues.empty()) target = std::move(trailer);
  return sync_report(std::move(original), file_trailer_bytes, version, std::move(target),
                     std::move(issues), std::move(changes));
}

}  // namespace kesu::review
