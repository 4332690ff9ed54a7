/*
 * Computes a repaired chapter set and turns it into a frame rewrite once it equals the approved
 * one. compute_chapter_repair splits the records into retained and removed, can replace the old
 * TOCs with generated ones, and validates the resulting graph. apply_chapter_repair inspects the
 * tag again, requires the plan's source to match, repeats that computation and compares the
 * records with the approved list. Generated TOCs carry no `sourceIndex`, and that absence is how
 * the last step finds the frames to write.
 */
#include "tags/chapter_repair.hpp"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "tags/chapter_graph.hpp"
#include "tags/chapters.hpp"

namespace kesu::tags {

using platform::fail;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr char MSG_NOT_OBJECT[] = "Chapter repair must be an object";
constexpr char MSG_APPROVAL[] =
    "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval";
constexpr char MSG_SOURCE_CHANGED[] =
    "Chapter repair source is incomplete or changed; review again";
constexpr char MSG_REBUILD_CHOICE[] = "Rebuild choice must be boolean";
constexpr char MSG_NOT_APPROVED[] = "Chapter repair differs from the approved complete target";
constexpr char MSG_RECORD_LIMIT[] =
    "Repair requires all chapter records within the 512-record limit";
constexpr char MSG_ORDINAL[] = "Invalid inspected chapter ordinal";
constexpr char MSG_SOURCE[] = "Invalid inspected repair source";
constexpr char MSG_REMOVALS[] = "Repair removals must be an array of at most 512 source ordinals";
constexpr char MSG_REMOVAL_ORDINAL[] = "Repair removals must be source ordinals";
constexpr char MSG_REMOVAL_UNKNOWN[] = "Unknown or repeated repair removal ordinal";
constexpr char MSG_PROTECTED[] =
    "Remove or resolve protected chapter records before rebuilding contents";
constexpr char MSG_DUPLICATE_ID[] =
    "Choose which duplicate chapter ID to retain before rebuilding contents";
constexpr char MSG_REBUILT_LIMIT[] = "Rebuilt contents would exceed the 512-record limit";

constexpr char CAUSE_EXPLICIT[] = "Explicit removal";
constexpr char CAUSE_REBUILD[] =
    "Contents reconstruction replaces the complete old TOC, including its nested metadata";
constexpr char CONTENTS_TITLE[] = "Contents";

// The record must have a `sourceIndex`, which is dereferenced without a test;
// compute_chapter_repair checks this for all records before it calls here.
Json removed_entry(const Json& record, const char* cause) {
  JsonObject entry;
  entry.set("sourceIndex", *record.get("sourceIndex"));
  entry.set("record", record);
  entry.set("cause", Json(cause));
  return Json(std::move(entry));
}

// Whether member `key` of `record` is present and equal to `value`.
bool member_is(const Json& record, std::string_view key, const Json& value) {
  const Json* member = record.get(key);
  return member != nullptr && *member == value;
}

bool is_plain_chapter(const Json& record) {
  return member_is(record, "kind", Json("chapter")) && member_is(record, "readOnly", Json(false));
}

// The retained chapters in start-time order (stable) followed by the
// generated TOCs. `retained` holds only editable chapters.
Result<void> rebuild_contents(std::vector<Json>& retained) {
  // Runs before the members are read, so a protected record gets the protection message and not
  // one about its ID or times. A missing `readOnly` does not count as false here.
  if (!std::all_of(retained.begin(), retained.end(), is_plain_chapter)) return fail(MSG_PROTECTED);
  std::set<std::string> used;
  std::vector<std::uint32_t> starts;
  starts.reserve(retained.size());
  for (const Json& record : retained) {
    KESU_ASSIGN_OR_RETURN(const std::string_view id, require_chapter_string(record, "elementId"));
    KESU_RETURN_IF_ERROR(check_chapter_id(id));
    // The set has a second use: next_contents_id draws on it later, so generated TOC IDs cannot
    // collide with retained chapters.
    if (!used.emplace(id).second) return fail(MSG_DUPLICATE_ID);
    KESU_ASSIGN_OR_RETURN(const std::uint32_t start, require_chapter_u32(record, "startTime"));
    // Only the type and range of the end time matter here; the value itself takes no part in the
    // ordering.
    KESU_RETURN_IF_ERROR(require_chapter_u32(record, "endTime"));
    starts.push_back(start);
  }

  std::vector<std::size_t> order(retained.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions are sorted instead of records, and equal start times keep their list order. Starts
  // of 500, 0 and 500 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
  std::vector<Json> sorted;
  // The spare room covers the generated TOCs: 512 chapters need three groups of up to 255 and one
  // top-level TOC.
  sorted.reserve(retained.size() + 4);
  std::vector<std::string> ids;
  ids.reserve(retained.size());
  for (std::size_t k : order) {
    // The ID is copied before the next line moves the record away.
    ids.push_back(retained[k].get("elementId")->as_string());
    sorted.push_back(std::move(retained[k]));
  }
  retained = std::move(sorted);
  // A TOC needs at least one child, so with no chapters left no contents are generated.
  if (ids.empty()) return {};

  std::uint64_t counter = 0;
  std::vector<std::string> top_children;
  // A TOC holds at most 255 children, so longer lists get a middle layer. With 300 chapters, two
  // TOCs take 255 and 45 of them and the top-level TOC lists those two; with 255 chapters the
  // top-level TOC lists them directly.
  if (ids.size() > MAX_TOC_CHILDREN) {
    for (std::size_t first = 0; first < ids.size(); first += MAX_TOC_CHILDREN) {
      const std::size_t count = std::min(MAX_TOC_CHILDREN, ids.size() - first);
      std::string id = next_contents_id(counter, used);
      retained.push_back(
          build_contents_toc(id, false, std::span<const std::string>(ids).subspan(first, count)));
      top_children.push_back(std::move(id));
    }
  } else {
    top_children = std::move(ids);
  }
  const std::string id = next_contents_id(counter, used);
  retained.push_back(build_contents_toc(id, true, top_children));
  return {};
}

}  // namespace

// Counts upward until an ID is free and records it in `used`. If a chapter already has the prefix
// followed by 1, the first generated ID ends in 2. The caller keeps the counter, so later calls go
// on from there and do not retry old numbers.
std::string next_contents_id(std::uint64_t& counter, std::set<std::string>& used) {
  for (;;) {
    ++counter;
    std::string candidate = std::string(CONTENTS_ID_PREFIX) + std::to_string(counter);
    if (used.insert(candidate).second) return candidate;
  }
}

// Builds a record in the form build_chapter_frame accepts for a new TOC. The children keep the
// order given, and `ordered` is true because the caller has sorted them by start time.
Json build_contents_toc(std::string_view element_id, bool top_level,
                        std::span<const std::string> children) {
  Json::Array list;
  list.reserve(children.size());
  for (const std::string& child : children) list.emplace_back(child);
  JsonObject record;
  record.set("kind", Json("toc"));
  record.set("elementId", Json(element_id));
  record.set("title", Json(CONTENTS_TITLE));
  record.set("titlePresent", Json(true));
  record.set("extraFrames", Json(""));
  record.set("topLevel", Json(top_level));
  record.set("ordered", Json(true));
  record.set("children", Json(std::move(list)));
  return Json(std::move(record));
}

Result<ChapterRepairTarget> compute_chapter_repair(std::span<const Json> records,
                                                   const Json& remove, bool rebuild) {
  if (records.size() > MAX_CHAPTER_RECORDS) return fail(MSG_RECORD_LIMIT);
  // Removals name records by this ordinal, so it has to be present and unique; with a repeat, one
  // removal would take out two records.
  std::set<std::uint64_t> sources;
  for (const Json& record : records) {
    const Json* index = record.get("sourceIndex");
    if (index == nullptr || !index->is_unsigned() || index->as_unsigned() > MAX_REPAIR_SOURCE_INDEX)
      return fail(MSG_ORDINAL);
    const Json* read_only = record.get("readOnly");
    if (!sources.insert(index->as_unsigned()).second || read_only == nullptr ||
        !read_only->is_bool())
      return fail(MSG_SOURCE);
  }

  // A value that is not an array, including the null passed for an absent `remove`, fails here. An
  // empty array is valid and removes nothing by choice.
  const Json::Array* removals = remove.if_array();
  if (removals == nullptr || removals->size() > MAX_REPAIR_REMOVALS) return fail(MSG_REMOVALS);
  std::set<std::uint64_t> chosen;
  for (const Json& entry : *removals) {
    if (!entry.is_unsigned()) return fail(MSG_REMOVAL_ORDINAL);
    // The lookup catches ordinals that no record has, and the insertion catches repeats: [3, 3]
    // fails at its second entry.
    if (!sources.contains(entry.as_unsigned()) || !chosen.insert(entry.as_unsigned()).second)
      return fail(MSG_REMOVAL_UNKNOWN);
  }

  std::vector<Json> retained;
  Json::Array removed;
  for (const Json& record : records) {
    // An explicit choice is tested first, so a TOC that is both chosen and due for rebuilding is
    // listed once, with the explicit cause.
    if (chosen.contains(record.get("sourceIndex")->as_unsigned())) {
      removed.push_back(removed_entry(record, CAUSE_EXPLICIT));
    } else if (rebuild && member_is(record, "kind", Json("toc"))) {
      removed.push_back(removed_entry(record, CAUSE_REBUILD));
    } else {
      retained.push_back(record);
    }
  }
  if (rebuild) KESU_RETURN_IF_ERROR(rebuild_contents(retained));
  // Rebuilding can add more records than it removes. With 509 chapters, two groups and the
  // top-level TOC make 512 and pass; 510 chapters come to 513 and fail.
  if (retained.size() > MAX_CHAPTER_RECORDS) return fail(MSG_REBUILT_LIMIT);
  // Also needed without a rebuild: removing a chapter that a retained TOC still lists leaves a
  // missing reference, and the repair fails here.
  KESU_RETURN_IF_ERROR(validate_chapter_graph(retained));

  JsonObject target;
  target.set("records", Json(Json::Array(std::make_move_iterator(retained.begin()),
                                         std::make_move_iterator(retained.end()))));
  target.set("removed", Json(std::move(removed)));
  target.set("rebuildContents", Json(rebuild));
  return Json(std::move(target));
}

Result<ChapterRewrite> apply_chapter_repair(const Json& repair, const Id3Tag& tag,
                                            const Json& approved) {
  const JsonObject* members = repair.if_object();
  if (members == nullptr) return fail(MSG_NOT_OBJECT);
  const Json* reviewed = members->find("reviewed");
  // The count of four together with the later lookups of `source`, `rebuildContents` and `remove`
  // rules out extra members: an unknown key would have to take the place of a required one.
  if (members->size() != 4 || reviewed == nullptr || *reviewed != Json(true))
    return fail(MSG_APPROVAL);

  const Json inspection = inspect_chapters(tag);
  const Json& current = *inspection.get("records");
  const Json* source = members->find("source");
  // The whole record list is compared, so a plan made before the tag's chapters changed is
  // refused. A limited inspection is refused even when it matches.
  if (inspection.get("limited")->as_bool() || source == nullptr || *source != current)
    return fail(MSG_SOURCE_CHANGED);
  const Json* rebuild = members->find("rebuildContents");
  if (rebuild == nullptr || !rebuild->is_bool()) return fail(MSG_REBUILD_CHOICE);
  const Json* remove = members->find("remove");
  KESU_ASSIGN_OR_RETURN(
      const Json target,
      compute_chapter_repair(current.as_array(), remove ? *remove : Json(), rebuild->as_bool()));
  // The target is computed anew from the tag and the approved list serves only for comparison.
  // What gets written therefore comes from this computation.
  if (*target.get("records") != approved) return fail(MSG_NOT_APPROVED);

  ChapterRewrite rewrite;
  for (const Json& entry : target.get("removed")->as_array())
    rewrite.dropped.insert(entry.get("sourceIndex")->as_unsigned());
  for (const Json& record : target.get("records")->as_array()) {
    // A record with a `sourceIndex` is already in the tag, so its frame is neither dropped nor
    // built again. Sorting by start time thus affects the child order of the new TOCs, not the
    // retained frames.
    if (record.get("sourceIndex") != nullptr) continue;
    KESU_ASSIGN_OR_RETURN(ChapterFrame frame, build_chapter_frame(record, nullptr, tag.version));
    rewrite.frames.push_back(std::move(frame));
  }
  return rewrite;
}

}  // namespace kesu::tags
