/*
 * Decides whether chapter records form a graph that may be written. The first pass checks the IDs
 * and maps each to its position, the second resolves TOC children to positions and stores them as
 * flat edge lists, and the third walks those edges for cycles. The order matters: edges need the
 * finished ID map, and the walk needs edges that all point at existing records. It changes nothing
 * in the records and stops at the first broken rule.
 */
#include "tags/chapter_graph.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kesu::tags {

using platform::Bytes;
using platform::fail;
using platform::Json;
using platform::Result;

namespace {

constexpr char MSG_LATIN1[] = "Chapter IDs must use Latin-1 bytes";
constexpr char MSG_ID_LENGTH[] = "Chapter IDs need 1\u2013255 non-NUL bytes";
constexpr char MSG_OPAQUE[] = "Opaque chapter identities prevent graph editing";
constexpr char MSG_UNIQUE[] = "Chapter and TOC IDs must be unique";
constexpr char MSG_TOP_LEVEL[] = "Only one top-level TOC is allowed";
constexpr char MSG_CHILDREN_ARRAY[] = "TOC children must be an array";
constexpr char MSG_CHILD_COUNT[] = "Each TOC needs 1\u2013255 children";
constexpr char MSG_CHILD_TYPE[] = "TOC children must be IDs";
constexpr char MSG_REPEATED_CHILD[] = "Repeated child or top-level TOC used as a child";
constexpr char MSG_MISSING_CHILD[] = "TOC references a missing chapter/TOC";
constexpr char MSG_CYCLE[] = "TOC graph contains a cycle";

// A record with a missing or non-string `kind` counts as no TOC, so it is treated as a leaf and
// its `children` are not looked at.
bool is_toc(const Json& record) {
  const Json* kind = record.get("kind");
  return kind != nullptr && kind->is_string() && kind->as_string() == "toc";
}

bool is_top_level_toc(const Json& record) {
  if (!is_toc(record)) return false;
  const Json* top = record.get("topLevel");
  return top != nullptr && top->is_bool() && top->as_bool();
}

// kOnPath marks records now on the stack, so reaching one again closes a cycle. kDone marks
// records whose children are fully explored; reaching one again only means that two TOCs share a
// child, which is allowed.
enum class Visit : std::uint8_t { kNew, kOnPath, kDone };

}  // namespace

Result<Bytes> check_chapter_id(std::string_view text) {
  if (!platform::is_valid_utf8(text)) return fail(MSG_LATIN1);
  auto bytes = platform::encode_latin1(text);
  if (!bytes) return fail(MSG_LATIN1);
  // Length is counted after the conversion: "é" takes two bytes in UTF-8 but one here, so 255 of
  // them still pass.
  if (bytes->empty() || bytes->size() > MAX_CHAPTER_ID_BYTES) return fail(MSG_ID_LENGTH);
  for (std::uint8_t b : *bytes)
    if (b == 0) return fail(MSG_ID_LENGTH);
  return std::move(*bytes);
}

Result<void> validate_chapter_graph(std::span<const Json> records) {
  const std::size_t n = records.size();

  // Identities. The views point into `records`, which outlive this call.
  std::unordered_map<std::string_view, std::size_t> position_of;
  position_of.reserve(n);
  const std::string* top_level_id = nullptr;
  for (const Json& record : records) {
    const Json* id = record.get("elementId");
    if (id == nullptr || !id->is_string()) return fail(MSG_OPAQUE);
    KESU_RETURN_IF_ERROR(check_chapter_id(id->as_string()));
    // The size is read before the insertion, and a failed insertion returns at once, so the stored
    // number equals the record's index in `records`.
    if (!position_of.emplace(id->as_string(), position_of.size()).second) return fail(MSG_UNIQUE);
    if (is_top_level_toc(record)) {
      if (top_level_id != nullptr) return fail(MSG_TOP_LEVEL);
      top_level_id = &id->as_string();
    }
  }

  // References; every record has a unique string ID from here on. The edges
  // of record r are targets[first_edge[r] .. first_edge[r + 1]).
  std::vector<std::size_t> first_edge(n + 1, 0);
  std::vector<std::size_t> targets;
  std::unordered_set<std::string_view> seen_children;
  for (std::size_t r = 0; r < n; ++r) {
    // Set before the TOC test so that other records get an empty edge range. A TOC at 0 listing
    // records 1 and 2 gives targets {1, 2} and first_edge {0, 2, 2, 2}.
    first_edge[r] = targets.size();
    if (!is_toc(records[r])) continue;
    const Json* children = records[r].get("children");
    if (children == nullptr || !children->is_array()) return fail(MSG_CHILDREN_ARRAY);
    const Json::Array& list = children->as_array();
    if (list.empty() || list.size() > MAX_TOC_CHILDREN) return fail(MSG_CHILD_COUNT);
    seen_children.clear();
    for (const Json& child : list) {
      const std::string* id = child.if_string();
      if (id == nullptr) return fail(MSG_CHILD_TYPE);
      if (!seen_children.insert(*id).second || (top_level_id != nullptr && *id == *top_level_id))
        return fail(MSG_REPEATED_CHILD);
      const auto target = position_of.find(*id);
      if (target == position_of.end()) return fail(MSG_MISSING_CHILD);
      targets.push_back(target->second);
    }
  }
  // Closes the range of the last record, since the walk reads first_edge[node + 1] for every node.
  first_edge[n] = targets.size();

  // Cycles: depth-first with an explicit stack of (record, next edge index).
  std::vector<Visit> state(n, Visit::kNew);
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  // Each record is tried as a start because a cycle may lie among TOCs that no top-level TOC
  // reaches. Finished records are skipped, so each edge is followed once.
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != Visit::kNew) continue;
    state[start] = Visit::kOnPath;
    stack.emplace_back(start, first_edge[start]);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == first_edge[node + 1]) {
        state[node] = Visit::kDone;
        stack.pop_back();
        continue;
      }
      // The increment goes through the reference into the stack entry, so when this record is on
      // top again it continues with its following child. It must happen before the push below,
      // which can move the entries.
      const std::size_t child = targets[next++];
      // If A lists B and B lists A, A is still on the path when B's edge is followed. A TOC that
      // lists itself is caught in the same way.
      if (state[child] == Visit::kOnPath) return fail(MSG_CYCLE);
      if (state[child] == Visit::kNew) {
        state[child] = Visit::kOnPath;
        stack.emplace_back(child, first_edge[child]);  // `node`, `next` are stale from here
      }
    }
  }
  return {};
}

}  // namespace kesu::tags
